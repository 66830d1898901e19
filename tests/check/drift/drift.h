/* The drift fixture: one small library in two releases (drift_old.c,
   drift_new.c), each change one that moves a mod author's signature. */
#include <stddef.h>

struct table { int count; int capacity; long *items; const char *name; };
struct record { void *handle; char *buffer; unsigned length; int status; };

int release_handle(void *handle);
void log_status(struct record *r, int status);
void scrub(char *buffer, unsigned length);

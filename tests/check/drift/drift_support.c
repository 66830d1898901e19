/* What the drift fixture's functions call: a separate translation unit, so
   that the compiler cannot inline or specialise the calls. */
#include "drift.h"

static int released;

int release_handle(void *handle) { released += handle != 0; return released; }
void log_status(struct record *r, int status) { r->status = status + 1; }
void scrub(char *buffer, unsigned length) { while (length--) *buffer++ = 0; }

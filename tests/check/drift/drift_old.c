/* The drift fixture's old release. */
#include <stdio.h>
#include <string.h>

#include "drift.h"

/* Unchanged in the new release: its signature still matches there. */
int table_capacity(const struct table *t) {
    return t->capacity > 0 ? t->capacity * 2 + t->count : -t->count * 3;
}

long table_sum_weighted(const struct table *t, long weight) {
    long sum = 0;
    for (int i = 0; i < t->count; ++i) sum += t->items[i] * weight + i;
    return sum;
}

int table_describe(const struct table *t, char *out, size_t size) {
    char line[64];
    snprintf(line, sizeof line, "%s: %d of %d", t->name, t->count, t->capacity);
    strncpy(out, line, size);
    return (int)strlen(line);
}

int table_push(struct table *t, long value) {
    if (t == NULL) return -1;
    if (t->count == t->capacity) return -2;
    t->items[t->count++] = value;
    return t->count;
}

int record_close(struct record *r) {
    int status = release_handle(r->handle);
    r->handle = 0;
    log_status(r, status);
    r->status = status;
    return status;
}

unsigned checksum_block(const unsigned char *p, unsigned n) {
    unsigned a = 1, b = 0;
    while (n--) {
        a = (a + *p++) % 65521u;
        b = (b + a) % 65521u;
    }
    return b << 16 | a;
}

unsigned hash_name(const char *s) {
    unsigned h = 5381;
    while (*s) h = h * 33 ^ (unsigned char)*s++;
    return h;
}

/* Unchanged, and inlined whole into a caller that is unchanged too: the
   caller holds its code in both releases, which tells nothing of a move. */
unsigned block_mix(const unsigned char *p, unsigned n) {
    unsigned h = 0x811C9DC5u;
    while (n--) {
        h ^= *p++;
        h *= 16777619u;
        h ^= h >> 7;
    }
    return h ^ (h >> 16);
}

unsigned block_mix_seeded(const unsigned char *p, unsigned n, unsigned seed) {
    return block_mix(p, n) ^ seed;
}

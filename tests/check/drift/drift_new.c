/* The drift fixture's new release: each function of the old one changed in
   one way (see cases.tsv). */
#include <stdio.h>
#include <string.h>

#include "drift.h"

int table_capacity(const struct table *t) {
    return t->capacity > 0 ? t->capacity * 2 + t->count : -t->count * 3;
}

/* One more value live in the loop: the registers are assigned anew. */
long table_sum_weighted(const struct table *t, long weight) {
    long sum = 0;
    long bias = t->capacity;
    for (int i = 0; i < t->count; ++i) sum += t->items[i] * weight + i + bias;
    return sum ^ bias;
}

/* A larger buffer on the stack: a larger frame. */
int table_describe(const struct table *t, char *out, size_t size) {
    char line[200];
    snprintf(line, sizeof line, "%s: %d of %d", t->name, t->count, t->capacity);
    strncpy(out, line, size);
    return (int)strlen(line);
}

/* The null check at the start is gone. */
int table_push(struct table *t, long value) {
    if (t->count == t->capacity) return -2;
    t->items[t->count++] = value;
    return t->count;
}

/* Two more values kept across the calls: two more registers pushed first,
   and the old signature now matches two bytes into the function. */
int record_close(struct record *r) {
    int status = release_handle(r->handle);
    r->handle = 0;
    char *buffer = r->buffer;
    unsigned length = r->length;
    log_status(r, status);
    scrub(buffer, length);
    r->status = status;
    return status;
}

/* The old body moved into a helper of its own behind a new check: the old
   signature now matches the helper, a sibling. */
unsigned checksum_block_unchecked(const unsigned char *p, unsigned n) {
    unsigned a = 1, b = 0;
    while (n--) {
        a = (a + *p++) % 65521u;
        b = (b + a) % 65521u;
    }
    return b << 16 | a;
}

unsigned checksum_block(const unsigned char *p, unsigned n) {
    if (p == NULL) return 0;
    return checksum_block_unchecked(p, n) ^ n;
}

/* New code before it moves the last function far from where it was. */
#define FILL(n, v)                                                         \
    __attribute__((noinline, used)) static unsigned fill_##n(unsigned x) { \
        x = x * (2 * (v) + 3) + 0x9E37u;                                   \
        x ^= x >> 13;                                                      \
        x = x * 0x5BD1E995u + (v);                                         \
        x ^= x >> 15;                                                      \
        return x + (v) * 7u;                                               \
    }
#define F2(n, v) FILL(n##0, 2 * (v)) FILL(n##1, 2 * (v) + 1)
#define F4(n, v) F2(n##0, 2 * (v)) F2(n##1, 2 * (v) + 1)
#define F16(n, v) F4(n##0, 4 * (v)) F4(n##1, 4 * (v) + 1) F4(n##2, 4 * (v) + 2) F4(n##3, 4 * (v) + 3)
#define F64(n, v) F16(n##0, 4 * (v)) F16(n##1, 4 * (v) + 1) F16(n##2, 4 * (v) + 2) F16(n##3, 4 * (v) + 3)
#define F256(n, v) F64(n##0, 4 * (v)) F64(n##1, 4 * (v) + 1) F64(n##2, 4 * (v) + 2) F64(n##3, 4 * (v) + 3)
#define F1024(n, v) F256(n##0, 4 * (v)) F256(n##1, 4 * (v) + 1) F256(n##2, 4 * (v) + 2) F256(n##3, 4 * (v) + 3)
F1024(f, 0)
F1024(g, 1)

/* Moved far, and its seed changed. */
unsigned hash_name(const char *s) {
    unsigned h = 5387;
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

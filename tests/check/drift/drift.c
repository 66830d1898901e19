/* Functions of a small library in two builds, the second after a change to
   each (built with DRIFT_NEW=1). The check tests find each function of the
   first build in the second. Siblings of the same prologue stand beside them,
   as in real code. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#ifndef DRIFT_NEW
#define DRIFT_NEW 0
#endif

typedef struct {
    char name[64];
    int size;
    int refs;
    void* data;
    long long flags;
} Entry;

/* Register allocation: one more value stays live across the call. */
__declspec(dllexport) int entry_rename(Entry* e, const char* name, int limit) {
    size_t n = strlen(name);
#if DRIFT_NEW
    int old = e->refs;
#endif
    if ((int)n > limit) {
        printf("entry_rename: %s is too long\n", name);
        return -1;
    }
    memcpy(e->name, name, n < 63 ? n : 63);
    e->name[n < 63 ? n : 63] = 0;
    e->flags |= 0x40000;
#if DRIFT_NEW
    e->refs = old + (int)n;
#else
    e->refs += 1;
#endif
    return (int)n;
}

/* Frame size: a larger buffer on the stack. */
__declspec(dllexport) int entry_describe(const Entry* e, char* out, size_t size) {
#if DRIFT_NEW
    char line[600];
#else
    char line[200];
#endif
    int n = snprintf(line, sizeof line, "entry %s: %d bytes, %d refs", e->name, e->size, e->refs);
    if (n < 0 || (size_t)n >= size) return -1;
    memcpy(out, line, (size_t)n + 1);
    OutputDebugStringA(line);
    return n;
}

/* An early check removed. */
__declspec(dllexport) int entry_load(Entry* e, const char* path) {
#if !DRIFT_NEW
    if (e == NULL || path == NULL) return -22;
#endif
    FILE* f = fopen(path, "rb");
    if (f == NULL) {
        printf("entry_load: cannot open %s\n", path);
        return -2;
    }
    fseek(f, 0, SEEK_END);
    e->size = (int)ftell(f);
    fseek(f, 0, SEEK_SET);
    e->data = malloc((size_t)e->size);
    if (e->data != NULL) fread(e->data, 1, (size_t)e->size, f);
    fclose(f);
    e->flags |= 0x2000000;
    return 0;
}

#if DRIFT_NEW
/* New code that pushes what follows far along. */
__declspec(dllexport) unsigned long long entry_checksum(const unsigned char* p, size_t n) {
    unsigned long long h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
        if ((h & 0xFF) == 0x5A) h ^= h >> 17;
        if ((h & 0xFF00) == 0x3C00) h += 0x9E3779B97F4A7C15ull;
        if ((h & 0xFF0000) == 0x7E0000) h = (h << 7) | (h >> 57);
    }
    return h;
}
#define FILLER(k) \
    __declspec(dllexport) int entry_filler##k(int* v, int n) { \
        int s = k; \
        for (int i = 0; i < n; ++i) { s = s * 31 + v[i]; if (s & 1) v[i] ^= s; else v[i] += k * 977; } \
        return s; \
    }
FILLER(1) FILLER(2) FILLER(3) FILLER(4) FILLER(5) FILLER(6) FILLER(7) FILLER(8)
FILLER(9) FILLER(10) FILLER(11) FILLER(12) FILLER(13) FILLER(14) FILLER(15) FILLER(16)
#endif

/* Moved far, and its hash constant changed. */
__declspec(dllexport) unsigned entry_hash(const Entry* e) {
    unsigned h = 2166136261u;
    for (const char* s = e->name; *s; ++s) {
        h ^= (unsigned char)*s;
        h *= 16777619u;
    }
#if DRIFT_NEW
    return h % 1000033u;
#else
    return h % 1000003u;
#endif
}

/* Siblings: the same kind of prologue, other work. */
__declspec(dllexport) int entry_rename_checked(Entry* e, const char* name, int limit) {
    if (name == NULL || *name == 0) return -3;
    size_t n = strlen(name);
    if ((int)n > limit) return -1;
    e->name[0] = name[0];
    e->refs = limit;
    return (int)n;
}

__declspec(dllexport) int entry_print(const Entry* e, char* out, size_t size) {
    char line[200];
    int n = snprintf(line, sizeof line, "%s (%d)", e->name, e->size);
    if (n < 0 || (size_t)n >= size) return -1;
    memcpy(out, line, (size_t)n + 1);
    return n;
}

__declspec(dllexport) int entry_save(Entry* e, const char* path) {
    if (e == NULL || path == NULL) return -22;
    FILE* f = fopen(path, "wb");
    if (f == NULL) return -2;
    fwrite(e->data, 1, (size_t)e->size, f);
    fclose(f);
    e->flags &= ~0x2000000ll;
    return 0;
}

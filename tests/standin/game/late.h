#pragma once
// Entries kept scrambled in the file (late variant) and restored at run time,
// so that their signatures appear only after the plugin has begun searching.

// Restores every scrambled entry: makes its bytes writable, XORs them back,
// restores the protection and flushes the instruction cache.
void restore_scrambled_entries();

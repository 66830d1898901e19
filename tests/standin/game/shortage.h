#pragma once
// A memory shortage near the game's code: every free range within reach of
// a 32-bit jump from the game's main module is reserved, so that no hook's
// trampoline can be placed there, until the shortage is over.

// Reserves the ranges now and starts a thread that frees them after seconds
// and says "shortage over". Says "shortage of <n> ranges for <s> s".
void start_near_shortage(double seconds);

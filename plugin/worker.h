#pragma once
// The plugin's one thread of its own: opens the log, detects the game
// functions once a second until a load method is chosen, installs the hooks.

// Body of the worker thread; runs once per process.
void worker_main();

// Sleeps until one second has passed on the monotonic clock.
void wait_one_second();

// What parked_landing in shapes.S calls and reads, defined once for every
// program that links the shapes.
#include <windows.h>

#include "hook/shapes.h"

extern "C" {
std::uint64_t parked_saved_rsp = 0;
}

std::atomic<std::int64_t> parked_result{-1};

extern "C" void parked_done(std::int64_t result) {
    parked_result = result;
    ExitThread(0);
}

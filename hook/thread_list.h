#pragma once
// The system's own list of this process's threads: the process list of
// NtQuerySystemInformation, which names every thread whatever its security
// descriptor says, read into a buffer made beforehand, so that reading it
// while other threads are held takes no lock of the process's heap.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace thread_list {

// Makes the buffer large enough for the list as it is now, with room to
// spare; a buffer that held the last list read is kept. False when there is
// no memory for it. Allocates: call it before any thread is held.
bool prepare();

enum class Read : std::uint8_t {
    ok,
    too_small,  // the list has grown past the buffer; prepare again
    failed,     // the system gave no list; status says why
};

// This process's threads in the list last read.
struct View {
    const std::uint8_t* first = nullptr;
    std::size_t count = 0;
};

// Reads the list into the buffer and finds this process's threads in it.
// Allocates nothing.
Read read(View& view, LONG& status);

// The id of the i-th thread of view, and whether it has ended already.
DWORD thread_id(const View& view, std::size_t i);
bool terminated(const View& view, std::size_t i);

}  // namespace thread_list

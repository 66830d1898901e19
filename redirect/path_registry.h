#pragma once
// The MHR method's memory of loose files: which path hash belongs to which
// narrow path, for requests that carry only the hash.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "redirect/narrow_path.h"
#include "redirect/rw_spin_lock.h"
#include "scan/game_functions.h"

// A map from path hash to narrow path, safe to use from many threads at once.
// Every operation holds the lock for itself alone; look-ups share it.
class PathRegistry {
public:
    // Inserts the entry of hash, or replaces its narrow path: the last write
    // wins. Recording the path an entry holds already only renews its stamp
    // and allocates nothing.
    void record(PathHash hash, std::string_view narrow_path);

    // A copy of the narrow path stored for hash, or nothing, so that the caller
    // asks the disk without the lock. When stamp is given it receives the
    // entry's stamp, which changes at every record of that hash.
    std::optional<std::string> look_up(PathHash hash, std::uint64_t* stamp = nullptr) const;

    // The same into a buffer of the caller's: false when hash has no entry.
    // Allocates only for a path longer than the buffer's inline room.
    bool look_up(PathHash hash, NarrowPathBuffer& narrow_path, std::uint64_t* stamp = nullptr) const;

    // Erases the entry of hash; nothing happens when there is none.
    void remove(PathHash hash) noexcept;

    // Erases the entry of hash only while it is still the one that look_up
    // stamped, so that a forgotten file cannot erase a newer record of it.
    void remove(PathHash hash, std::uint64_t stamp) noexcept;

    // The number of entries.
    std::size_t size() const noexcept;

private:
    // Tests hold the lock from outside, as a thread killed in the middle of
    // an operation does.
    friend struct PathRegistryLockForTests;

    // An entry's stamp: the entry's generation in the high half, unique to
    // each entry ever made, and its count of records in the low half. Each
    // entry counts on its own, so loads of different files share no counter.
    struct Entry {
        std::string narrow_path;
        std::atomic<std::uint64_t> stamp{0};  // renewed under the shared lock too
    };

    mutable RwSpinLock lock_;
    std::map<PathHash, Entry> entries_;
    std::uint64_t generations_ = 0;  // changed under the exclusive lock only
};

// The one registry of the process, empty at load.
extern PathRegistry path_registry;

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

#include "scan/game_functions.h"

// A map from path hash to narrow path, safe to use from many threads at once.
// Every operation holds the lock for itself alone; look-ups share it.
class PathRegistry {
public:
    // Inserts the entry of hash, or replaces its narrow path: the last write wins.
    void record(PathHash hash, std::string narrow_path);

    // A copy of the narrow path stored for hash, or nothing, so that the caller
    // asks the disk without the lock. When stamp is given it receives the
    // entry's stamp, which changes at every record of that hash.
    std::optional<std::string> look_up(PathHash hash, std::uint64_t* stamp = nullptr) const;

    // Erases the entry of hash; nothing happens when there is none.
    void remove(PathHash hash) noexcept;

    // Erases the entry of hash only while it is still the one that look_up
    // stamped, so that a forgotten file cannot erase a newer record of it.
    void remove(PathHash hash, std::uint64_t stamp) noexcept;

    // The number of entries.
    std::size_t size() const noexcept;

private:
    struct Entry {
        std::string narrow_path;
        std::atomic<std::uint64_t> stamp;  // renewed under the shared lock too
    };

    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::map<PathHash, Entry> entries_;
    std::atomic<std::uint64_t> next_stamp_{0};
};

// The one registry of the process, empty at load.
extern PathRegistry path_registry;

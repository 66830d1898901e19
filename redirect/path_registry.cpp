#include "redirect/path_registry.h"

#include <mutex>
#include <shared_mutex>

PathRegistry path_registry;

void PathRegistry::record(PathHash hash, std::string_view narrow_path) {
    {
        // A file loaded again is the common case: its entry holds the same
        // path already and needs only a new stamp, which readers may share.
        const std::shared_lock guard(lock_);
        const auto entry = entries_.find(hash);
        if (entry != entries_.end() && entry->second.narrow_path == narrow_path) {
            entry->second.stamp.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    const std::lock_guard guard(lock_);
    const auto [entry, made] = entries_.try_emplace(hash);
    if (made) {
        entry->second.stamp.store(++generations_ << 32, std::memory_order_relaxed);
    } else {
        entry->second.stamp.fetch_add(1, std::memory_order_relaxed);
    }
    entry->second.narrow_path.assign(narrow_path);
}

std::optional<std::string> PathRegistry::look_up(PathHash hash, std::uint64_t* stamp) const {
    NarrowPathBuffer narrow_path;
    if (!look_up(hash, narrow_path, stamp)) return std::nullopt;
    return std::string(narrow_path.view());
}

bool PathRegistry::look_up(PathHash hash, NarrowPathBuffer& narrow_path, std::uint64_t* stamp) const {
    const std::shared_lock guard(lock_);
    const auto entry = entries_.find(hash);
    if (entry == entries_.end()) return false;
    if (stamp != nullptr) *stamp = entry->second.stamp.load(std::memory_order_relaxed);
    narrow_path.assign(entry->second.narrow_path);
    return true;
}

void PathRegistry::remove(PathHash hash) noexcept {
    const std::lock_guard guard(lock_);
    entries_.erase(hash);
}

void PathRegistry::remove(PathHash hash, std::uint64_t stamp) noexcept {
    const std::lock_guard guard(lock_);
    const auto entry = entries_.find(hash);
    if (entry != entries_.end() && entry->second.stamp.load(std::memory_order_relaxed) == stamp) entries_.erase(entry);
}

std::size_t PathRegistry::size() const noexcept {
    const std::shared_lock guard(lock_);
    return entries_.size();
}

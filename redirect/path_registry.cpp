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
    // The node and its path are made before the registry is taken, so that
    // no thread waits for it on the heap; whatever is left over (the node
    // when the entry is there already, the path it held) is freed after.
    std::map<PathHash, Entry> made;
    made.try_emplace(hash).first->second.narrow_path.assign(narrow_path);
    auto node = made.extract(made.begin());
    const std::lock_guard guard(lock_);
    const auto entry = entries_.find(hash);
    if (entry == entries_.end()) {
        node.mapped().stamp.store(++generations_ << 32, std::memory_order_relaxed);
        entries_.insert(std::move(node));
        return;
    }
    entry->second.stamp.fetch_add(1, std::memory_order_relaxed);
    entry->second.narrow_path.swap(node.mapped().narrow_path);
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
    decltype(entries_)::node_type gone;  // freed once the registry is let go
    const std::lock_guard guard(lock_);
    gone = entries_.extract(hash);
}

void PathRegistry::remove(PathHash hash, std::uint64_t stamp) noexcept {
    decltype(entries_)::node_type gone;
    const std::lock_guard guard(lock_);
    const auto entry = entries_.find(hash);
    if (entry != entries_.end() && entry->second.stamp.load(std::memory_order_relaxed) == stamp) {
        gone = entries_.extract(entry);
    }
}

std::size_t PathRegistry::size() const noexcept {
    const std::shared_lock guard(lock_);
    return entries_.size();
}

#include "armor/full_set.h"

#include <cstdint>
#include <cstring>

#include "armor/armor_name_table.h"
#include "plugin/hook_plan.h"
#include "plugin/process_end.h"
#include "scan/game_functions.h"

static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);

std::atomic<bool> full_set_active{false};
std::string current_armor_name;
std::mutex current_armor_name_lock;

namespace {

// Serialises the table's build and its look-ups when the game requests
// players on several threads at once.
std::mutex armor_name_table_lock;

template <typename Value>
Value read_at(const void* record, std::size_t offset) {
    Value value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

void note_worn_armor(const void* request) {
    // A request without an armour record says nothing of the armour worn.
    if (request == nullptr) return;
    const void* armor = read_at<const void*>(request, request_armor_offset);
    if (armor == nullptr) return;
    std::int32_t ids[5];
    for (std::size_t piece = 0; piece < 5; ++piece) {
        ids[piece] = read_at<std::int32_t>(armor, armor_id_offsets[piece]);
    }
    const bool full_set = ids[0] == ids[1] && ids[1] == ids[2] && ids[2] == ids[3] && ids[3] == ids[4];
    full_set_active.store(full_set);
    if (!full_set) return;

    std::string name;
    {
        const std::lock_guard<std::mutex> table_guard(armor_name_table_lock);
        build_armor_name_table();
        name = armor_name_lookup(ids[4]);
    }
    // Swapping allocates nothing, so readers wait only for the exchange.
    const std::lock_guard<std::mutex> name_guard(current_armor_name_lock);
    current_armor_name.swap(name);
}

}  // namespace

std::string copy_current_armor_name() {
    const std::lock_guard<std::mutex> guard(current_armor_name_lock);
    return current_armor_name;
}

void* detour_reqPlayer(void* a1, void* a2, void* request) noexcept {
    // At the process's end, the armour's locks may be held by killed threads.
    if (process_is_shutting_down()) return as_function<reqPlayer_fn>(trampoline_reqPlayer)(a1, a2, request);
    try {
        note_worn_armor(request);
    } catch (...) {
        // Out of memory or a failed lock: the game's request goes on regardless.
    }
    return as_function<reqPlayer_fn>(trampoline_reqPlayer)(a1, a2, request);
}

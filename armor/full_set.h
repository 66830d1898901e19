#pragma once
// Whether the player wears a full armour set, and that set's name, as the
// game's player requests show them.
#include <atomic>
#include <mutex>
#include <string>

// True while the latest player request showed five armour pieces of one
// model. One byte, read and written whole.
extern std::atomic<bool> full_set_active;

// The name of the latest full set seen; kept (unused) while none is worn.
// Guarded by current_armor_name_lock: a reader never sees a partial update.
extern std::string current_armor_name;
extern std::mutex current_armor_name_lock;

// A copy of current_armor_name, taken under its lock.
std::string copy_current_armor_name();

// Replacement of the game's reqPlayer: notes whether the request's armour is
// a full set (and its name, reading the name table at the first full set),
// then calls the game's reqPlayer once through trampoline_reqPlayer with the
// arguments unchanged and returns its result. A null request, or one whose
// armour record is null, changes nothing and goes to the game as it came.
// Throws nothing.
void* detour_reqPlayer(void* a1, void* a2, void* request) noexcept;

#pragma once
// The table of armour model ids and the names the game's type database gives
// them, read once from the static fields of "snow.data.DataDef.PlArmorModelId".
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

// Armour model id -> the name of the static field holding that id. Entries
// are only added or renamed, never removed. Touched only by detour_reqPlayer,
// under its lock.
using ArmorNameTable = std::map<std::int32_t, std::string>;
extern ArmorNameTable armor_name_table;

// The name stored under id, writable; an id the table lacks is first added
// with an empty name.
std::string& armor_name_lookup(std::int32_t id);

// How long after a build that read no names the next one may read.
inline constexpr std::chrono::milliseconds name_table_retry_interval{1000};

// Reads every static field of the armour id type into the table, unless the
// table already holds names read by an earlier call. Without SDK access, when
// the database lacks the type, or when the field fetch fails, it stores
// nothing; a later call then reads again, even when look-ups have meanwhile
// added ids with empty names, but only once name_table_retry_interval has
// passed: calls before that return at once. Throws nothing.
void build_armor_name_table() noexcept;

// Empties the table and forgets that names were read or tried, as when the
// library is loaded. Nothing in the plugin calls it; tests start from a fresh
// table.
void reset_armor_name_table();

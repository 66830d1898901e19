#include "armor/armor_name_table.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "armor/sdk.h"
#include "plugin/sdk_access.h"

ArmorNameTable armor_name_table;

namespace {

constexpr const char* armor_id_type = "snow.data.DataDef.PlArmorModelId";

// Set once a build has stored a name read from the database. Entries that
// only a look-up added (an id with an empty name) do not count: they must not
// keep a build that found no SDK yet from reading the names later.
bool names_read = false;

// After a build that read no names (no SDK yet, the type missing, a failed
// fetch), the next is tried no sooner than this: the walk of the database,
// or the caught "API not initialized", is not repeated on every full set.
using steady_clock = std::chrono::steady_clock;
bool retry_pending = false;
steady_clock::time_point retry_at;

void read_armor_names(const reframework::SdkData& data) {
    const sdk::Handle database = sdk::type_database(data);
    const sdk::Handle type = sdk::find_type_by_name(data, database, armor_id_type);
    // An unknown type must never reach the further calls.
    if (type == nullptr) return;

    const std::uint32_t count = sdk::field_count(data, type);
    std::vector<sdk::Handle> fields(count, nullptr);
    const auto size_in_bytes = static_cast<std::uint32_t>(count * sizeof(sdk::Handle));
    if (sdk::fields(data, type, fields.empty() ? nullptr : fields.data(), size_in_bytes) != 0) return;

    for (const sdk::Handle field : fields) {
        if (field == nullptr || !sdk::field_is_static(data, field)) continue;
        // A field the SDK cannot name or give a value for names no armour.
        const char* name = sdk::field_name(data, field);
        const void* value = sdk::static_field_data(data, field);
        if (name == nullptr || value == nullptr) continue;
        std::int32_t id = 0;
        std::memcpy(&id, value, sizeof id);
        armor_name_lookup(id) = name;
        names_read = true;
    }
}

}  // namespace

std::string& armor_name_lookup(std::int32_t id) { return armor_name_table[id]; }

void reset_armor_name_table() {
    armor_name_table.clear();
    names_read = false;
    retry_pending = false;
}

void build_armor_name_table() noexcept {
    if (names_read && !armor_name_table.empty()) return;
    const steady_clock::time_point now = steady_clock::now();
    if (retry_pending && now < retry_at) return;
    try {
        // Throws "API not initialized" until the host's initialise call.
        const reframework::SdkData* data = reframework::API::get()->sdk();
        // A call through a null table or entry would fault, which nothing
        // here can catch: such a record is no SDK access, tried again later.
        if (data != nullptr && sdk::has_every_entry(*data)) read_armor_names(*data);
    } catch (...) {
        // No SDK yet, or out of memory: whatever was stored stays, and a
        // table without names from the database is read again later.
    }
    retry_pending = !names_read;
    if (retry_pending) retry_at = now + name_table_retry_interval;
}

/*
 * Answers the plugin's SDK calls from one global, standin_sdk: a test sets its fields and failure
 * switches first and afterwards reads the marks the calls left. The calls go through function
 * tables found from the initialise parameter: the database, then a type by name, then its fields,
 * then each field's name, static flag and data.
 */
#include "standin_sdk.h"

#include <cstddef>

StandinSdk standin_sdk;

namespace {

using Entry = void (*)();

// Handles the stand-in gives out: addresses of its own objects.
int database_token;
// Only its address is used, as a handle that the other functions can recognise.
int type_token;

void* type_database() {
    ++standin_sdk.database_asked;
    return &database_token;
}

void* find_type_by_name(void* database, const char* name) {
    if (database != &database_token) return nullptr;
    return standin_sdk.type_name == name ? &type_token : nullptr;
}

// Besides answering, it marks any wrong handle, null included, so a test can see that an unchecked
// lookup result was passed on.
bool is_type(void* type) {
    if (type != &type_token) standin_sdk.null_type_handed_on = true;
    return type == &type_token;
}

std::uint32_t field_count(void* type) {
    if (!is_type(type)) return 0;
    return static_cast<std::uint32_t>(standin_sdk.fields.size());
}

std::int32_t fields(void* type, void** out, std::uint32_t size_in_bytes, std::uint32_t* count) {
    // Called for its mark alone; the fetch goes on whatever the answer.
    is_type(type);
    standin_sdk.fetch_seen = true;
    standin_sdk.fetch_size_in_bytes = size_in_bytes;
    standin_sdk.fetch_asked_for_count = count != nullptr;
    // A nonzero result plays a failed fetch and leaves the caller's array unwritten.
    if (standin_sdk.fetch_result != 0) return standin_sdk.fetch_result;
    // The size is in bytes, not entries: 56 bytes hold seven 8-byte pointers, and fields beyond
    // the room are left out.
    const std::size_t room = size_in_bytes / sizeof(void*);
    for (std::size_t i = 0; i < standin_sdk.fields.size() && i < room; ++i) {
        // Handles point into the vector, so assigning new fields makes the old ones invalid.
        out[i] = &standin_sdk.fields[i];
    }
    return 0;
}

StandinField& as_field(void* field) { return *static_cast<StandinField*>(field); }

bool field_is_static(void* field) { return as_field(field).is_static; }
const char* field_name(void* field) { return as_field(field).null_name ? nullptr : as_field(field).name.c_str(); }
void* field_data(void* field, void* object, bool is_value_type) {
    if (object != nullptr || is_value_type) standin_sdk.data_asked_with_object_or_value_type = true;
    return as_field(field).null_data ? nullptr : &as_field(field).value;
}

template <typename Function>
Entry entry(Function function) {
    // The caller must cast back to the function's real signature before calling.
    return reinterpret_cast<Entry>(function);
}

// The host's tables, filled at the positions the plugin calls; every other
// entry stays null so that a wrong position shows at once.
Entry general_table[1] = {entry(&type_database)};
Entry type_database_table[10] = {nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, entry(&find_type_by_name)};
Entry type_definition_table[25];
Entry unused_table[1];
Entry field_table[10];

void fill_tables() {
    type_definition_table[10] = entry(&field_count);
    type_definition_table[24] = entry(&fields);
    field_table[0] = entry(&field_name);
    field_table[6] = entry(&field_is_static);
    field_table[9] = entry(&field_data);
}

// The SDK-data record: the five table pointers, in the host's order.
const Entry* sdk_data_record[5] = {general_table, type_database_table, type_definition_table,
                                   unused_table, field_table};

struct InitializeParam {
    unsigned char host_fields[32];
    const void* sdk_data;
};
static_assert(offsetof(InitializeParam, sdk_data) == 32);

InitializeParam initialize_param;

}  // namespace

const void* standin_sdk_table(std::size_t place) {
    fill_tables();
    // A place past the five tables gives null instead of reading beyond the record.
    return place < standin_sdk_table_count ? sdk_data_record[place] : nullptr;
}

const void* standin_initialize_param() {
    fill_tables();
    initialize_param.sdk_data = sdk_data_record;
    return &initialize_param;
}

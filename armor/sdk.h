#pragma once
// Our small layer over the host's SDK: the SDK-data record, its function
// tables, and typed calls of the seven type-database operations the armour
// name table uses. Only these seven entries are declared, by their position.
#include <cstddef>
#include <cstdint>

#include "plugin/sdk_access.h"

namespace sdk {

// Every handle the SDK hands out is an opaque pointer-sized value.
using Handle = void*;

// One entry of a function table; called only after a cast to its real type.
using TableEntry = void (*)();

// A function table: an array of entries, addressed by position from 0.
using FunctionTable = const TableEntry*;

// Positions of the entries used, in their tables.
namespace position {
inline constexpr std::size_t type_database = 0;        // general functions
inline constexpr std::size_t find_type_by_name = 9;    // type database
inline constexpr std::size_t field_count = 10;         // type definition
inline constexpr std::size_t fields = 24;              // type definition
inline constexpr std::size_t field_is_static = 6;      // field
inline constexpr std::size_t field_name = 0;           // field
inline constexpr std::size_t field_data = 9;           // field
}  // namespace position

}  // namespace sdk

namespace reframework {

// The host's SDK-data record: pointers to its function tables, in this order.
struct SdkData {
    sdk::FunctionTable general;
    sdk::FunctionTable type_database;
    sdk::FunctionTable type_definition;
    sdk::FunctionTable not_used;  // a table the plugin never calls
    sdk::FunctionTable field;
};
static_assert(offsetof(SdkData, field) == 4 * sizeof(void*));

}  // namespace reframework

namespace sdk {

// Whether the record holds every table and every entry that the calls below
// make: a record with a null table, or a null entry where a call is made,
// gives no SDK access at all, as a null record does.
bool has_every_entry(const reframework::SdkData& data);

// The type database of the running game.
Handle type_database(const reframework::SdkData& data);

// The type of that full name, or a null handle when the database lacks it.
Handle find_type_by_name(const reframework::SdkData& data, Handle database, const char* name);

// The number of fields the type declares.
std::uint32_t field_count(const reframework::SdkData& data, Handle type);

// Fills out (size_in_bytes bytes) with the type's field handles; no count is
// asked back. 0 on success, anything else a failure.
std::int32_t fields(const reframework::SdkData& data, Handle type, Handle* out,
                    std::uint32_t size_in_bytes);

// Whether the field is static.
bool field_is_static(const reframework::SdkData& data, Handle field);

// The field's NUL-terminated name, owned by the host.
const char* field_name(const reframework::SdkData& data, Handle field);

// The address of a static field's data (no object, not a value type).
const void* static_field_data(const reframework::SdkData& data, Handle field);

}  // namespace sdk

#include "armor/sdk.h"

namespace sdk {

namespace {

using TypeDatabaseFn = Handle (*)();
using FindTypeByNameFn = Handle (*)(Handle database, const char* name);
using FieldCountFn = std::uint32_t (*)(Handle type);
using FieldsFn = std::int32_t (*)(Handle type, Handle* out, std::uint32_t size_in_bytes,
                                  std::uint32_t* count);
using FieldIsStaticFn = bool (*)(Handle field);
using FieldNameFn = const char* (*)(Handle field);
using FieldDataFn = void* (*)(Handle field, void* object, bool is_value_type);

template <typename Function>
Function entry(FunctionTable table, std::size_t position) {
    return reinterpret_cast<Function>(table[position]);
}

}  // namespace

bool has_every_entry(const reframework::SdkData& data) {
    struct Use {
        FunctionTable table;
        std::size_t position;
    };
    const Use uses[] = {
        {data.general, position::type_database},      {data.type_database, position::find_type_by_name},
        {data.type_definition, position::field_count}, {data.type_definition, position::fields},
        {data.field, position::field_is_static},       {data.field, position::field_name},
        {data.field, position::field_data},
    };
    for (const Use& use : uses) {
        if (use.table == nullptr || use.table[use.position] == nullptr) return false;
    }
    return true;
}

Handle type_database(const reframework::SdkData& data) {
    return entry<TypeDatabaseFn>(data.general, position::type_database)();
}

Handle find_type_by_name(const reframework::SdkData& data, Handle database, const char* name) {
    return entry<FindTypeByNameFn>(data.type_database, position::find_type_by_name)(database, name);
}

std::uint32_t field_count(const reframework::SdkData& data, Handle type) {
    return entry<FieldCountFn>(data.type_definition, position::field_count)(type);
}

std::int32_t fields(const reframework::SdkData& data, Handle type, Handle* out,
                    std::uint32_t size_in_bytes) {
    return entry<FieldsFn>(data.type_definition, position::fields)(type, out, size_in_bytes, nullptr);
}

bool field_is_static(const reframework::SdkData& data, Handle field) {
    return entry<FieldIsStaticFn>(data.field, position::field_is_static)(field);
}

const char* field_name(const reframework::SdkData& data, Handle field) {
    return entry<FieldNameFn>(data.field, position::field_name)(field);
}

const void* static_field_data(const reframework::SdkData& data, Handle field) {
    return entry<FieldDataFn>(data.field, position::field_data)(field, nullptr, false);
}

}  // namespace sdk

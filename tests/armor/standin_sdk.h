#pragma once
// A stand-in for the host's SDK: the seven type-database operations the
// armour name table uses, over a type whose fields the caller chooses. Used
// by the tests and by the stand-in game, which plays the host.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct StandinField {
    std::string name;
    bool is_static;
    std::int32_t value;
    // The SDK may answer a name or data query with a null pointer.
    bool null_name = false;
    bool null_data = false;
};

struct StandinSdk {
    // The database knows exactly this one type.
    std::string type_name = "snow.data.DataDef.PlArmorModelId";
    std::vector<StandinField> fields;
    // Result code of the field fetch; anything but 0 is a failure.
    std::int32_t fetch_result = 0;

    // How often the plugin asked for the type database: once per build that
    // reached the SDK.
    int database_asked = 0;
    // What the plugin handed in, for the checks of the calls themselves.
    bool null_type_handed_on = false;
    bool fetch_seen = false;
    std::uint32_t fetch_size_in_bytes = 0;
    bool fetch_asked_for_count = false;
    bool data_asked_with_object_or_value_type = false;
};

// The stand-in's state; tests set it up and read it back.
extern StandinSdk standin_sdk;

// The stand-in's function tables, in the order of the host's SDK-data
// record (general, type database, type definition, one unused, field).
inline constexpr std::size_t standin_sdk_table_count = 5;
const void* standin_sdk_table(std::size_t place);

// The host's initialise parameter that leads to the stand-in's SDK-data
// record: 32 bytes of the host's own, then the record's address.
const void* standin_initialize_param();

#include "game/armor_sdk.h"

#include "game/host_interface.h"
#include "standin_sdk.h"

void install_armor_sdk() {
    // Names longer, as long as and shorter than "bone"; one id named twice
    // (the later name counts) and one negative id. No field names id 9.
    standin_sdk.fields = {
        {"Leather_Hunter", true, 1}, {"Kamura_Legacy_Set", true, -7}, {"Instance_Count", false, 9},
        {"Rathalos_Old", true, 5},   {"Rathalos_Soul", true, 5},      {"Vaik", true, 3},
        {"ab", true, 4},
    };
    for (std::size_t place = 0; place < standin_sdk_table_count; ++place) {
        host_sdk_data.tables[place] = standin_sdk_table(place);
    }
}

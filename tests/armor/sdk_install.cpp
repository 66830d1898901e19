#include "sdk_install.h"

#include "armor/armor_name_table.h"
#include "plugin/sdk_access.h"
#include "standin_sdk.h"

void install_standin_sdk() {
    remove_sdk_access();
    reframework::API::initialize(
        static_cast<const reframework::PluginInitializeParam*>(standin_initialize_param()));
}

void install_sdk_record(const void* record) {
    // Static, so the block is still there after this function returns.
    static reframework::PluginInitializeParam param{};
    param.sdk = static_cast<const reframework::SdkData*>(record);
    remove_sdk_access();
    reframework::API::initialize(&param);
}

void remove_sdk_access() { sdk_access.reset(); }

void start_with_standin_fields(const std::vector<StandinField>& fields) {
    reset_armor_name_table();
    standin_sdk = StandinSdk{};
    standin_sdk.fields = fields;
    install_standin_sdk();
}

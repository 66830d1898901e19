#include "sdk_install.h"

#include "plugin/sdk_access.h"
#include "standin_sdk.h"

void install_standin_sdk() {
    remove_sdk_access();
    reframework::API::initialize(
        static_cast<const reframework::PluginInitializeParam*>(standin_initialize_param()));
}

void remove_sdk_access() { sdk_access.reset(); }

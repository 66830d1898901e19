#include "plugin/exports.h"

extern "C" void reframework_plugin_required_version(reframework::PluginVersion* version) {
    version->major = 1;
    version->minor = 4;
    version->patch = 0;
}

// The host expects the exceptions of a failed initialise to reach it.
extern "C" bool reframework_plugin_initialize(const reframework::PluginInitializeParam* param) {
    reframework::API::initialize(param);
    return true;
}

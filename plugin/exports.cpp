#include "plugin/exports.h"

extern "C" void reframework_plugin_required_version(reframework::PluginVersion* version) {
    version->major = 1;
    version->minor = 4;
    version->patch = 0;
}

// A failed initialise throws std::runtime_error out of this function. Only a
// caller built with this library's mingw runtime can catch it. An MSVC-built
// host cannot: the exception passes through its frames uncaught and the game
// ends (in the host's crash handler, or in std::terminate). The host calls
// this once with a valid parameter, so neither failure arises in practice.
extern "C" bool reframework_plugin_initialize(const reframework::PluginInitializeParam* param) {
    reframework::API::initialize(param);
    return true;
}

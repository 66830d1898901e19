#pragma once
// The two functions the host calls; the library exports these and nothing else.
#include "plugin/sdk_access.h"

extern "C" {

// Tells the host the plugin-interface version the plugin needs: 1.4.0.
// Writes the 12 bytes of the record and nothing past them.
void reframework_plugin_required_version(reframework::PluginVersion* version);

// Keeps the host's SDK access. Throws std::runtime_error to the host for a
// null parameter ("param is null") or a second call ("API already initialized").
bool reframework_plugin_initialize(const reframework::PluginInitializeParam* param);

}

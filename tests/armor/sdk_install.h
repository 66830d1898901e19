#pragma once
// Hands the plugin's SDK access to the stand-in SDK, or takes it away.

// Gives sdk_access a fresh instance whose SDK-data record is the stand-in's,
// through the plugin's own initialise path.
void install_standin_sdk();

// Leaves the plugin without SDK access, as before the host's initialise call.
void remove_sdk_access();

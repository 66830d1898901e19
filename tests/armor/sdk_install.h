#pragma once
// Hands the plugin's SDK access to the stand-in SDK, or takes it away.
#include <vector>

#include "standin_sdk.h"

// Gives sdk_access a fresh instance whose SDK-data record is the stand-in's,
// through the plugin's own initialise path.
void install_standin_sdk();

// Gives sdk_access a fresh instance whose SDK-data record is record (the
// host's five table pointers), through the plugin's own initialise path.
void install_sdk_record(const void* record);

// Leaves the plugin without SDK access, as before the host's initialise call.
void remove_sdk_access();

// A fresh start for a test: an empty name table that has tried nothing yet,
// and SDK access to a new stand-in SDK whose armour type holds fields.
void start_with_standin_fields(const std::vector<StandinField>& fields);

#pragma once
// The stand-in host's SDK for the plugin's armour names: a type
// "snow.data.DataDef.PlArmorModelId" whose static fields name the game's
// armour model ids (and one instance field that names nothing).

// Fills the host's SDK-data record with the stand-in SDK's tables; call it
// before the plugin's initialise call.
void install_armor_sdk();

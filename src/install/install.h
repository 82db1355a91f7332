// Install and uninstall of the companion program in the node start script, main menu
// choices 2 and 3.
#pragma once

#include "config/config.h"

constexpr const char* kModuleListName = "3RDPARTY.DAT";
constexpr const char* kMasterCopyName = "QURPARTY.DAT";
constexpr const char* kStartScriptName = "START.BAT";
constexpr const char* kOldStartName = "OLDSTART.BAT";

// Saves the settings, makes the master copy QURPARTY.DAT of 3RDPARTY.DAT when it cannot be
// opened, moves START.BAT aside as OLDSTART.BAT (never replacing an earlier one) and writes a
// new START.BAT that runs qurboot.exe before the game's per-node script. Fails when a file it
// must write cannot be written, or START.BAT cannot be moved aside while no backup of it
// exists, with the cause in failure (see failure.h).
bool install_rotation(ConfigRecord record, Failure& failure);

// Puts QURPARTY.DAT back as 3RDPARTY.DAT and OLDSTART.BAT back as START.BAT. A pair whose
// backup is missing is left alone, except a START.BAT that install wrote where there was none.
// Fails, after trying both pairs, when a backup that is there cannot be put back (a read-only
// host file, for one), or a look could not tell whether it is there, with the first cause in
// failure.
bool uninstall_rotation(Failure& failure);

// Whether START.BAT holds exactly what install writes: a probe, which notes nothing.
bool start_script_is_ours();

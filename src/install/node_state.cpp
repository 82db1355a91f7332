#include "install/node_state.h"

#include "install/install.h"
#include "platform/host.h"

namespace {

constexpr const char* kCompanionName = "qurboot.exe";

// Whether the file can be opened for reading; sets *unknown when it is there but cannot be.
bool readable(const char* name, bool* unknown) {
    int file = host_open_read(name);
    if (file >= 0) {
        host_close(file);
        return true;
    }
    if (host_exists(name)) *unknown = true;
    return false;
}

}  // namespace

NodeFacts probe_node() {
    NodeFacts facts = {};
    // QUR.CFG that cannot be opened, for whatever reason, ends every choice in the error.
    bool ignored = false;
    facts.settings = readable(kConfigFileName, &ignored);
    if (readable(kStartScriptName, &facts.unknown)) facts.start_is_ours = start_script_is_ours();
    facts.old_start = host_exists(kOldStartName);
    facts.master_copy = host_exists(kMasterCopyName);
    facts.module_list = host_exists(kModuleListName);
    facts.companion = host_exists(kCompanionName);
    return facts;
}

const char* node_notice(NodeFacts facts) {
    if (facts.unknown) return "IGM rotation setup for multi-node boards";
    if (!facts.settings) return "No QUR.CFG: any choice ends in an error (QURERROR.TXT)";
    if (facts.start_is_ours) {
        return facts.companion ? "Installed: each node runs qurboot.exe first"
                               : "Installed, but qurboot.exe is not in this directory";
    }
    if (facts.old_start || facts.master_copy) {
        return "Backups here, but START.BAT is not the installed one";
    }
    if (!facts.module_list) return "No 3RDPARTY.DAT here: is this the game's directory?";
    return "Not installed: choose 2 to install";
}

#include "install/node_state.h"

#include "install/install.h"
#include "platform/host.h"

namespace {

constexpr const char* kCompanionName = "qurboot.exe";

// The names the state depends on, in the order of probe_node's look at them.
enum Name { kSettings, kStartScript, kOldStart, kMasterCopy, kModuleList, kCompanion, kNames };

// Whether the file can be opened for reading.
bool readable(const char* name, Failure& unread) {
    int file = host_open_read(name, unread);
    if (file < 0) return false;
    host_close(file, unread);
    return true;
}

}  // namespace

NodeFacts probe_node() {
    const char* const names[kNames] = {kConfigFileName, kStartScriptName, kOldStartName,
                                       kMasterCopyName, kModuleListName,  kCompanionName};
    Look looks[kNames];
    // The notice row only says what it sees: what it could not see is no one's failure.
    Failure unread = no_failure();
    host_look_all(names, kNames, looks, unread);
    // A look that could not tell shows as no file.
    bool there[kNames];
    for (int i = 0; i < kNames; ++i) there[i] = looks[i] == Look::kPresent;
    NodeFacts facts = {};
    // QUR.CFG that cannot be opened, for whatever reason, ends every choice in the error.
    facts.settings = there[kSettings] && readable(kConfigFileName, unread);
    if (there[kStartScript]) {
        facts.start_is_ours = start_script_is_ours();
        // A START.BAT that is there but cannot be read leaves the state unknown.
        facts.unknown = !facts.start_is_ours && !readable(kStartScriptName, unread);
    }
    facts.old_start = there[kOldStart];
    facts.master_copy = there[kMasterCopy];
    facts.module_list = there[kModuleList];
    facts.companion = there[kCompanion];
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

#include "install/install.h"

#include <cstring>

#include "install/text_copy.h"
#include "platform/host.h"
#include "text/dos_text.h"

namespace {

// The start script that install writes. The command interpreter fills in %1, the node number.
constexpr char kStartScript[] = "qurboot.exe %1\ncall lss%1.bat %1\n";
// Room for the script as stored, with its line ends as carriage return and line feed.
constexpr size_t kStoredScriptRoom = 2 * sizeof kStartScript;

// The script as stored: each line feed as carriage return and line feed.
size_t stored_script(uint8_t (&out)[kStoredScriptRoom]) {
    return dos_text_encode(reinterpret_cast<const uint8_t*>(kStartScript), sizeof kStartScript - 1,
                           out);
}

// Writes the new start script whole into a temporary file and syncs it, before the old one is
// touched: a full disk then ends in the file error with the node as it was. Returns the
// handle, or -1 when it cannot be written, leaving no temporary file.
int write_start_script() {
    int file = host_create_temp(kStartScriptName, kStartScriptName);
    if (file < 0) return -1;
    uint8_t stored[kStoredScriptRoom];
    if (!host_write(file, stored, stored_script(stored)) || !host_sync(file)) {
        host_discard_temp(file);
        return -1;
    }
    return file;
}

// Keeps the node's own START.BAT as OLDSTART.BAT and puts the new script in its place. Where
// links can be had, OLDSTART.BAT is a second name of START.BAT, and the new script then
// replaces START.BAT in one step, so that START.BAT is never missing or partial. Returns
// false when the new script is not in place; the node's own script is then where it was.
bool put_start_script() {
    int script = write_start_script();
    if (script < 0) return false;
    Kept kept = host_keep_as(kStartScriptName, kOldStartName);
    // Keeping it is refused, as it should be, when an earlier install's backup is there or the
    // node has no start script. Failing otherwise, replacing START.BAT would destroy the only
    // copy of the node's own script.
    if (kept == Kept::kFailed) {
        host_discard_temp(script);
        return false;
    }
    // A node left without the new script must not look installed. A read-only START.BAT is
    // replaced only where it lives on as the OLDSTART.BAT just kept.
    if (kept == Kept::kLinked)
        return host_commit_temp_over_kept(script, kStartScriptName, kOldStartName);
    return host_commit_temp(script, kStartScriptName);
}

// Makes the master copy when there is none, into made whether this install made it.
Failure make_master_copy(bool* made) {
    *made = false;
    int master = host_open_read(kMasterCopyName);
    if (master >= 0) {
        host_close(master);
        return host_outcome(true);
    }
    // A master copy that is there but cannot be read is still the only copy of the list
    // from before the first install: copying the current list over it would lose that. So
    // would a copy made where a look could not tell whether one is there.
    if (host_look(kMasterCopyName) != Look::kAbsent) return host_outcome(false);
    Failure failure = copy_text_file(kModuleListName, kMasterCopyName);
    *made = !failure.failed;
    return failure;
}

enum class Restore { kNoBackup, kDone, kFailed };

// Puts a backup back under its host file's name. Without the backup, deleting the host file
// would leave nothing in its place, so the pair is left alone. A look that could not tell
// whether the backup is there is neither: the pair is not done.
Restore restore(const char* host_file, const char* backup) {
    Look look = host_look(backup);
    if (look == Look::kUnknown) return Restore::kFailed;
    if (look == Look::kAbsent) return Restore::kNoBackup;
    // In one step where the host can: a read-only host file stays, and so does its backup.
    return host_restore(backup, host_file) ? Restore::kDone : Restore::kFailed;
}

// Starts an operation on the node: a crash in the middle of an earlier copy may have left a
// temporary file. One that cannot be removed is not the operation's failure, nor is what the
// menu's look at the directory met: the record starts empty after the sweep.
void begin_node_operation() {
    host_remove_leftovers();
    host_clear_failure();
}

}  // namespace

bool start_script_is_ours() {
    int file = host_open_read(kStartScriptName);
    if (file < 0) return false;
    uint8_t bytes[kStoredScriptRoom];  // more than the script, to tell a longer file
    long n = host_read_up_to(file, bytes, sizeof bytes);
    host_close(file);
    uint8_t ours[kStoredScriptRoom];
    size_t size = stored_script(ours);
    return n == static_cast<long>(size) && memcmp(bytes, ours, size) == 0;
}

Failure install_rotation(ConfigRecord record) {
    begin_node_operation();
    Failure failure = save_config(record);
    if (failure.failed) return failure;
    bool made_master = false;
    failure = make_master_copy(&made_master);
    if (failure.failed) return failure;
    // Its commit syncs the directory: every change is on the disk before the menu comes back.
    failure = host_outcome(put_start_script());
    // A failed install leaves the node as it found it, but for the settings saved first: a
    // master copy that it made goes again. One that was there before is never touched.
    if (failure.failed && made_master) host_take_back(kMasterCopyName);
    return failure;
}

Failure uninstall_rotation() {
    begin_node_operation();
    bool done = restore(kModuleListName, kMasterCopyName) != Restore::kFailed;
    Restore script = restore(kStartScriptName, kOldStartName);
    done = done && script != Restore::kFailed;
    // Without OLDSTART.BAT, a START.BAT that holds just what install writes was written where
    // there was none: removing it brings back the state before.
    if (script == Restore::kNoBackup && start_script_is_ours()) {
        done = host_delete(kStartScriptName) && done;
    }
    done = host_sync_directory() && done;
    // Both pairs have been tried; one that could not be put back must not pass for done.
    return host_outcome(done);
}

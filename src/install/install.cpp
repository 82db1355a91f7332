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
// touched: a full disk then ends in the file error with the node as it was. Its handle is -1
// when it cannot be written, leaving no temporary file.
TempFile write_start_script(Failure& failure) {
    TempFile file = host_create_temp(kStartScriptName, kStartScriptName, failure);
    if (file.handle < 0) return file;
    uint8_t stored[kStoredScriptRoom];
    if (!host_write(file.handle, stored, stored_script(stored), failure) ||
        !host_sync(file.handle, failure)) {
        host_discard_temp(file);
        file.handle = -1;
    }
    return file;
}

// Keeps the node's own START.BAT as OLDSTART.BAT and puts the new script in its place. Where
// links can be had, OLDSTART.BAT is a second name of START.BAT, and the new script then
// replaces START.BAT in one step, so that START.BAT is never missing or partial. Returns
// false when the new script is not in place; the node's own script is then where it was.
bool put_start_script(Failure& failure) {
    TempFile script = write_start_script(failure);
    if (script.handle < 0) return false;
    Kept kept = host_keep_as(kStartScriptName, kOldStartName, failure);
    // Keeping it is refused, as it should be, when an earlier install's backup is there or the
    // node has no start script. Failing otherwise, replacing START.BAT would destroy the only
    // copy of the node's own script.
    if (kept == Kept::kFailed) {
        host_discard_temp(script);
        return false;
    }
    // A node left without the new script must not look installed. A read-only START.BAT is
    // replaced only where it lives on as the OLDSTART.BAT just kept.
    const char* kept_as = kept == Kept::kLinked ? kOldStartName : nullptr;
    return host_commit_temp(script, kStartScriptName, kept_as, failure);
}

// Makes the master copy when there is none, into made whether this install made it.
bool make_master_copy(bool* made, Failure& failure) {
    *made = false;
    // A master copy that is there but cannot be read is still the only copy of the list
    // from before the first install: copying the current list over it would lose that. So
    // would a copy made where a look could not tell whether one is there.
    Look look = host_look(kMasterCopyName, failure);
    if (look == Look::kUnknown) return false;
    if (look == Look::kPresent) {
        int master = host_open_read(kMasterCopyName, failure);
        if (master < 0) return false;
        // Only opened to be sure it can be: nothing to lose at the close.
        Failure unread = no_failure();
        host_close(master, unread);
        return true;
    }
    *made = copy_text_file(kModuleListName, kMasterCopyName, failure);
    return *made;
}

enum class Restore { kNoBackup, kDone, kFailed };

// Puts a backup back under its host file's name. Without the backup, deleting the host file
// would leave nothing in its place, so the pair is left alone. A look that could not tell
// whether the backup is there is neither: the pair is not done.
Restore restore(const char* host_file, const char* backup, Failure& failure) {
    Look look = host_look(backup, failure);
    if (look == Look::kUnknown) return Restore::kFailed;
    if (look == Look::kAbsent) return Restore::kNoBackup;
    // In one step where the host can: a read-only host file stays, and so does its backup.
    return host_restore(backup, host_file, failure) ? Restore::kDone : Restore::kFailed;
}

}  // namespace

bool start_script_is_ours() {
    // A probe: a script that cannot be read is not ours, and no failure of the caller's.
    Failure unread = no_failure();
    int file = host_open_read(kStartScriptName, unread);
    if (file < 0) return false;
    uint8_t bytes[kStoredScriptRoom];  // more than the script, to tell a longer file
    long n = host_read_up_to(file, bytes, sizeof bytes, unread);
    host_close(file, unread);
    uint8_t ours[kStoredScriptRoom];
    size_t size = stored_script(ours);
    return n == static_cast<long>(size) && memcmp(bytes, ours, size) == 0;
}

// Each starts an operation on the node by sweeping what a crash in the middle of an earlier
// copy may have left: a temporary file. One that cannot be removed is no failure of it.

bool install_rotation(ConfigRecord record, Failure& failure) {
    host_remove_leftovers();
    if (!save_config(record, failure)) return false;
    bool made_master = false;
    if (!make_master_copy(&made_master, failure)) return false;
    // Its commit syncs the directory: every change is on the disk before the menu comes back.
    bool done = put_start_script(failure);
    // A failed install leaves the node as it found it, but for the settings saved first: a
    // master copy that it made goes again. One that was there before is never touched.
    if (!done && made_master) host_take_back(kMasterCopyName);
    return done;
}

bool uninstall_rotation(Failure& failure) {
    host_remove_leftovers();
    bool done = restore(kModuleListName, kMasterCopyName, failure) != Restore::kFailed;
    Restore script = restore(kStartScriptName, kOldStartName, failure);
    done = done && script != Restore::kFailed;
    // Without OLDSTART.BAT, a START.BAT that holds just what install writes was written where
    // there was none: removing it brings back the state before.
    if (script == Restore::kNoBackup && start_script_is_ours()) {
        done = host_delete(kStartScriptName, failure) && done;
    }
    done = host_sync_directory(failure) && done;
    // Both pairs have been tried; one that could not be put back must not pass for done.
    return done;
}

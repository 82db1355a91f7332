#include "install/install.h"

#include <cstring>

#include "frontend/console.h"
#include "install/text_copy.h"
#include "platform/dostext.h"
#include "platform/host.h"

namespace {

// The start script that install writes. The command interpreter fills in %1, the node number.
constexpr char kStartScript[] = "qurboot.exe %1\ncall lss%1.bat %1\n";
constexpr size_t kStartScriptStoredSize =
    35;  // with its line ends as carriage return and line feed

void write_start_script() {
    int file = host_open_write(kStartScriptName);
    if (file < 0) report_file_error(kFileError);
    TextWriter writer;
    text_writer_init(&writer, file);
    write_text(&writer, kStartScript, sizeof kStartScript - 1);
    bool written = flush_text(&writer);
    // A node left with a half-written start script must not look installed.
    if (!host_close(file) || !written) report_file_error(kFileError);
}

// Whether START.BAT holds exactly what install writes.
bool start_script_is_ours() {
    int file = host_open_read(kStartScriptName);
    if (file < 0) return false;
    uint8_t bytes[kStartScriptStoredSize + 1];  // one more, to tell a longer file
    size_t n = host_read_up_to(file, bytes, sizeof bytes);
    host_close(file);
    uint8_t ours[2 * sizeof kStartScript];
    size_t size = dos_text_encode(reinterpret_cast<const uint8_t*>(kStartScript),
                                  sizeof kStartScript - 1, ours);
    return n == size && memcmp(bytes, ours, n) == 0;
}

// Puts a backup back under its host file's name. Without the backup, deleting the host file
// would leave nothing in its place, so the pair is left alone. Returns whether there was one.
bool restore(const char* host_file, const char* backup) {
    if (!host_exists(backup)) return false;
    host_delete(host_file);  // a read-only host file stays, and so the rename fails
    host_rename(backup, host_file);
    return true;
}

}  // namespace

void install_rotation(ConfigRecord record) {
    save_config(record);
    int master = host_open_read(kMasterCopyName);
    if (master < 0) {
        copy_text_file(kModuleListName, kMasterCopyName);
    } else {
        host_close(master);
    }
    host_rename(kStartScriptName, kOldStartName);  // fails, harmlessly, after a first install
    write_start_script();
}

void uninstall_rotation() {
    restore(kModuleListName, kMasterCopyName);
    // Without OLDSTART.BAT, a START.BAT that holds just what install writes was written where
    // there was none: removing it brings back the state before.
    if (!restore(kStartScriptName, kOldStartName) && start_script_is_ours()) {
        host_delete(kStartScriptName);
    }
}

/*
 * Builds a shell command that starts the Node runner on a session folder, and starts it again
 * while it fails and attempts remain. Success is judged from the exit line that the shell appends
 * to the log and from the STDOUT.TXT left in the folder.
 */
#include "dosboxx.h"

#include <filesystem>

#include "dosbox.h"
#include "tmux_pane.h"

namespace {

const std::string kModules = QURSETUP_EMULATORS_DIR;
const std::string kRunner = std::string(PEERS_DIR) + "/dosboxx/run.js";

}  // namespace

bool have_dosboxx() {
    return !kModules.empty() && std::filesystem::exists(kModules + "/emulators/dist") &&
           !shell_output("command -v node").empty();
}

DosboxxSession run_dosboxx(const std::string& dir, int seconds, int attempts) {
    DosboxxSession s;
    while (!s.ok && s.attempts < attempts) {
        ++s.attempts;
        // What a dead attempt left goes first, or its STDOUT.TXT could pass for this one's.
        std::filesystem::remove_all(dir + "/BACK");
        std::filesystem::remove(dir + "/STDOUT.TXT");
        // The runner keeps its own deadline; this one is for a runner that hangs itself.
        s.log = shell_output("timeout -k 2 " + std::to_string(seconds + 15) + " node " +
                             shell_quote(kRunner) + " " + shell_quote(kModules) + " " +
                             shell_quote(dir) + " " + std::to_string(seconds) +
                             " </dev/null 2>&1; echo \"exit $?\"");
        // A runner that timeout stops leaves another status in the last line, such as "exit 124".
        s.ok = s.log.size() >= 7 && s.log.compare(s.log.size() - 7, 7, "exit 0\n") == 0 &&
               std::filesystem::exists(dir + "/STDOUT.TXT");
    }
    if (s.ok) s.output = read_bytes(dir + "/STDOUT.TXT");
    return s;
}

// DOSBox-X, a second DOS beside Debian's DOSBox: the WebAssembly build of the npm package
// emulators, run headless under Node by dosboxx/run.js, one session per Node process.
#pragma once

#include <string>

// Whether Node and the package are there (QURSETUP_EMULATORS_DIR names its node_modules).
bool have_dosboxx();

struct DosboxxSession {
    bool ok = false;     // it ran to its end, BACK and STDOUT.TXT hold what it left
    int attempts = 0;    // how many times it was started
    std::string output;  // what it wrote to standard output
    std::string log;     // what the runner said of the last attempt
};

// Runs a session on the folder dir/C mounted as C:, calling C:\RUN.BAT there. Its files are
// read back into dir/BACK. A session that dies (the emulator aborts, or it does not end
// within seconds) is started again from the same files, up to attempts times in all.
DosboxxSession run_dosboxx(const std::string& dir, int seconds = 60, int attempts = 3);

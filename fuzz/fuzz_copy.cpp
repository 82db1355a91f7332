// Fuzzes the text copy over real files against the one-line rule: cut at Ctrl-Z, drop every
// carriage return, write every line feed as carriage return and line feed.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "install/text_copy.h"

namespace {

std::string reference_copy(std::string s) {
    s = s.substr(0, s.find('\x1a'));
    std::string out;
    for (char c : s) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

char g_dir[64];

void remove_scratch() {
    unlink("SOURCE.DAT");
    unlink("COPY.DAT");
    rmdir(g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Work in a scratch directory, in memory where there is one, so that the copy's flush to
    // disk costs nothing.
    char shm[] = "/dev/shm/qursetup-fuzz-XXXXXX";
    char tmp[] = "/tmp/qursetup-fuzz-XXXXXX";
    const char* dir = mkdtemp(shm);
    if (dir == nullptr) dir = mkdtemp(tmp);
    if (dir == nullptr || chdir(dir) != 0) abort();
    snprintf(g_dir, sizeof g_dir, "%s", dir);
    atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
    std::ofstream("SOURCE.DAT", std::ios::binary | std::ios::trunc) << source;
    copy_text_file("SOURCE.DAT", "COPY.DAT");  // ends the process when it fails
    std::ifstream in("COPY.DAT", std::ios::binary);
    std::string copy((std::istreambuf_iterator<char>(in)), {});
    if (copy != reference_copy(source)) __builtin_trap();
    return 0;
}

// Fuzzes the text copy over real files against the reference copy: cut at Ctrl-Z, drop every
// carriage return, write every line feed as carriage return and line feed. Sources run past
// the end of a block, with the fuzzer's bytes placed at its edge.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "any_failure.h"
#include "frontend/file_error.h"
#include "install/text_copy.h"
#include "reference.h"
#include "text/text_stream.h"

namespace {

// The source made of the fuzzer's bytes. When the first byte ends in the bits 11111 (one input
// in 32, since these are large and slow to check), the rest stands after a
// filler of lines, so that it straddles the end of the first block: its CR, LF and Ctrl-Z bytes
// then land on the block's and the pieces' edges. The filler's line length (1 to 200) and
// where the rest begins (up to 255 bytes before the block's end) come from the next bytes.
std::string make_source(const uint8_t* data, size_t size) {
    if (size < 3 || (data[0] & 31) != 31) {
        return std::string(reinterpret_cast<const char*>(data), size);
    }
    size_t line = 1 + data[1] % 200;
    size_t filler = kTextBlockSize - data[2];
    if (data[0] & 32) filler += kTextBlockSize;  // the second block's end
    std::string source;
    source.reserve(filler + size);
    while (source.size() < filler) {
        source.append(std::min(line, filler - source.size()), 'x');
        if (source.size() < filler) source += (data[0] & 64) ? "\r\n" : "\n";
    }
    source.resize(filler);
    source.append(reinterpret_cast<const char*>(data) + 3, size - 3);
    return source;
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
    std::string source = make_source(data, size);
    std::ofstream("SOURCE.DAT", std::ios::binary | std::ios::trunc) << source;
    report_file_error(copy_text_file("SOURCE.DAT", "COPY.DAT", any_failure()),
                      last_failure());  // ends the process
    std::ifstream in("COPY.DAT", std::ios::binary);
    std::string copy((std::istreambuf_iterator<char>(in)), {});
    if (copy != reference::text_copy(source)) __builtin_trap();
    return 0;
}

// The command line: the program takes no options but --version and --help (and /? on DOS and
// Windows, where the host gives it as --help). Any other argument is ignored.
#pragma once

#include <cstddef>

// Room for the first argument: longer than any the program knows, so that a longer one, cut
// to fit, is never taken for one of them.
constexpr size_t kArgumentRoom = 16;

enum class Request {
    kMenu,     // no argument the program knows: the menu, as always
    kVersion,  // --version
    kHelp,     // --help
};

// What the first argument asks for.
Request request_of(const char* argument);

// Prints the version or the usage on standard output and ends the program with status 0,
// without reading standard input, clearing the screen or looking at a file.
[[noreturn]] void answer_request(Request request);

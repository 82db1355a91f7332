/*
 * Recognizes the two options in the first argument and prints the text that answers them.
 * request_of makes the choice without side effects; answer_request prints and then ends the
 * program, so the menu is never reached.
 */
#include "frontend/options.h"

#include <cstring>

#include "build_info.h"
#include "frontend/console.h"

namespace {

// The literals join at compile time, so QURSETUP_VERSION must itself be a string literal.
constexpr const char* kVersionText = "qursetup " QURSETUP_VERSION " (Version 1.00L)\n";

// The usage, around the lines that say where this build's packages put QURERROR.TXT.
constexpr const char* kUsageText =
    "Usage: qursetup [--help | --version]\n"
    "\n"
    "Sets up qurboot.exe on a node of a multi-node board. Run it in the door game's\n"
    "directory: it works on QUR.CFG, START.BAT, OLDSTART.BAT, 3RDPARTY.DAT and\n"
    "QURPARTY.DAT in the current directory. Type a choice of its menu and Enter:\n"
    "\n"
    "  1  Change Config  the settings in QUR.CFG\n"
    "  2  Install        keep START.BAT and 3RDPARTY.DAT, write a START.BAT that\n"
    "                    runs qurboot.exe first\n"
    "  3  Uninstall      put START.BAT and 3RDPARTY.DAT back\n"
    "  4  Quit\n"
    "\n"
    "Answers may also come from a file or a pipe, one a line. After \"Error opening\n"
    "file! READ QURERROR.TXT!\", read QURERROR.TXT, which comes with the program:\n";
constexpr const char* kGuidePlaces = QURSETUP_GUIDE_PLACES;
constexpr const char* kUsageEnd =
    "\n"
    "Exit status: 1 after the file error, which any choice meets when QUR.CFG is\n"
    "missing (choice 4 too), and 0 after choice 4 or at the end of input otherwise.\n"
    "Other arguments are ignored.\n";

// Comparing the lengths first keeps memcmp inside both strings and rejects mere prefixes such as
// "--help" in "--helpme".
bool same(const char* a, const char* b) {
    size_t n = strlen(b);
    return strlen(a) == n && memcmp(a, b, n) == 0;
}

}  // namespace

// The match is exact and case counts: "--Version" or an empty argument gives kMenu.
Request request_of(const char* argument) {
    if (same(argument, "--version")) return Request::kVersion;
    if (same(argument, "--help")) return Request::kHelp;
    return Request::kMenu;
}

void answer_request(Request request) {
    if (request == Request::kVersion) {
        // Whatever is not kVersion gets the usage, so the caller must keep kMenu away from here.
        print_host_text(kVersionText);
    } else {
        print_host_text(kUsageText);
        print_host_text(kGuidePlaces);
        print_host_text(kUsageEnd);
    }
    end_program();
}

// What must hold after every run of an operation under a fault, shared by the POSIX fault
// sweep (fault_sweep_test.cpp, through the call table) and the DOS one (peers/dos_fault_test.cpp,
// through the DOSFAULT shim): the node keeps its own start script and its module list, no
// partial master copy or stray file is left, silence means the work was done, and a run that
// says it failed names the file it failed on, with a reason that fits the fault.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "reference.h"

namespace sweep {

using Files = std::map<std::string, std::string>;

inline bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return toupper(static_cast<unsigned char>(x)) ==
                      toupper(static_cast<unsigned char>(y));
           });
}

// The file of that name, in any case, as the program would take it: the exact name first.
inline std::string file_of(const Files& files, const std::string& name) {
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    for (const auto& [entry, bytes] : files) {
        if (same_name(entry, name)) return bytes;
    }
    return "<missing>";
}

// The program's temporary names, QURnnnnn.TMP, in any case.
inline bool is_temporary(const std::string& name) {
    return name.size() == 12 && same_name(name.substr(0, 3), "QUR") &&
           std::all_of(name.begin() + 3, name.begin() + 8,
                       [](char c) { return c >= '0' && c <= '9'; }) &&
           same_name(name.substr(8), ".TMP");
}

// How the host keeps START.BAT as OLDSTART.BAT. Where it has hard links (POSIX, NTFS) the
// backup is a second name and START.BAT is never missing. DOS and FAT have none: the rename
// moves it, and a fault before the new script is named leaves only OLDSTART.BAT, which the
// next install or uninstall takes as the node's own.
enum class Keeping { kSecondName, kFatRename };

// The node keeps what it cannot do without: its own start script (under one of the two names,
// and where the host has links, a START.BAT wherever it had one) and its module list (as
// 3RDPARTY.DAT or as the master copy), and a master copy is whole or not there.
inline void expect_node_whole(const Files& start, const Files& files, Keeping keeping) {
    const std::string own = reference::kHostStartScript;
    if (keeping == Keeping::kSecondName && file_of(start, "START.BAT") != "<missing>") {
        EXPECT_NE(file_of(files, "START.BAT"), "<missing>") << "the node is left without START.BAT";
    }
    if (file_of(start, "START.BAT") == own || file_of(start, "OLDSTART.BAT") == own) {
        EXPECT_TRUE(file_of(files, "START.BAT") == own || file_of(files, "OLDSTART.BAT") == own)
            << "the node's own start script is lost";
    }
    const std::string list = reference::kModuleList;
    EXPECT_TRUE(file_of(files, "3RDPARTY.DAT") == list || file_of(files, "QURPARTY.DAT") == list)
        << "the module list is lost";
    if (file_of(files, "QURPARTY.DAT") != "<missing>") {
        EXPECT_EQ(file_of(files, "QURPARTY.DAT"), list) << "a partial master copy";
    }
}

// Nothing is left but the files of the start and of the end, and a temporary file only where
// one may stay (its removal failed, or the program was cut off).
inline void expect_nothing_left(const Files& start, const Files& expected, const Files& files,
                                bool temporary_may_stay) {
    for (const auto& [name, bytes] : files) {
        EXPECT_TRUE(start.count(name) || expected.count(name) ||
                    (temporary_may_stay && is_temporary(name)))
            << "left behind: " << name;
    }
}

// The call that a single fault made fail, as the sweep saw it: the files it names (one, or two
// for a rename or a link; "." for the directory) and the reasons that fit how it failed.
struct FaultedCall {
    std::set<std::string> names;
    std::set<std::string> reasons;
};

// The line after the file error names a file of the node (in any case, as it stands in the
// directory), or the directory itself, and why. Where a single fault fired at a call that names
// a file, it names that file, a temporary file counting as the file it was to become, with a
// reason that fits the fault.
inline void expect_cause_line(const std::string& err, const FaultedCall* faulted) {
    static const std::regex kCauseLine(
        "^qursetup: (QUR\\.CFG|START\\.BAT|OLDSTART\\.BAT|3RDPARTY\\.DAT|QURPARTY\\.DAT|"
        "QUR[0-9]{5}\\.TMP|\\.): ([a-z' -]+)( \\(QURERROR\\.TXT is [^)]*\\))?\r?\n$",
        std::regex::icase);
    std::smatch cause;
    ASSERT_TRUE(std::regex_search(err, cause, kCauseLine))
        << "no cause line naming a file of the node: \"" << err << "\"";
    if (faulted == nullptr || faulted->names.empty()) return;
    std::set<std::string> names;
    for (const std::string& name : faulted->names) {
        if (!is_temporary(name)) {
            names.insert(name);
            continue;
        }
        // The temporary file of the copy or of the new start script.
        names.insert("QURPARTY.DAT");
        names.insert("START.BAT");
    }
    bool named = std::any_of(names.begin(), names.end(),
                             [&](const std::string& name) { return same_name(name, cause[1]); });
    EXPECT_TRUE(named) << "the cause names another file than the fault's: \"" << err << "\"";
    EXPECT_TRUE(faulted->reasons.count(cause[2]))
        << "the reason does not fit the fault: \"" << err << "\"";
}

}  // namespace sweep

// The end-to-end scenarios: one table of runs of the program, each with the files at the
// start, the input, and the exact output and every file left at the end. Every host's runner
// plays the same table: the native program and the Windows one under Wine here, the DOS one
// in DOSBox (tests/peers/dos_test.cpp). Also the pieces the other end-to-end tests build on.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"

using Files = std::map<std::string, std::string>;

// A directory entry under one of the program's names that is no regular file.
enum class Entry { kDirectory, kLinkToNothing, kFifo };
using Entries = std::map<std::string, Entry>;

struct Scenario {
    std::string name;
    Files start;
    std::vector<std::string> read_only;  // made read-only before the run
    std::string input;
    std::string out;
    Files end;
    // Files that must be the very file another one was at the start (moved, not copied).
    std::vector<std::pair<std::string, std::string>> moved;
    // Why DOSBox cannot make this scenario on a mounted host folder, or empty when it can.
    std::string not_in_dosbox;
    // The file system is full once the start files are there: nothing more can be stored.
    bool full_disk = false;
    // Why DOSBox cannot make this scenario on a FAT disk image, or empty when it can.
    std::string not_on_fat_image = {};
    // What reaches standard error: the line that names the failed file, or nothing.
    std::string err = {};
    int status = 0;  // the exit status: 1 after the file error
    // Made before the run beside the files, and there as they were after it, never files.
    Entries others = {};
    // Why the Windows program under Wine cannot meet this scenario, or empty when it can.
    std::string not_under_wine = {};
    // Permission bits given before the run, and those the files have after it, where the host
    // keeps them (POSIX: the native program and the cross builds).
    std::map<std::string, unsigned> modes = {};
    std::map<std::string, unsigned> end_modes = {};
    // Files given the DOS hidden attribute before the run, and every file that has it after
    // the run, where the host keeps DOS attributes (user.DOSATTRIB on POSIX and under Wine,
    // the FAT image).
    std::vector<std::string> hidden = {};
    std::vector<std::string> end_hidden = {};
    // The umask the program runs under, where the host has one.
    unsigned umask = 022;
    // Run by the board's own user, not by root: the directory and its files are that user's.
    bool as_board_user = false;
};

// Where each read-only file of the start is after the run: under the name it was moved to,
// or its own; only those still there.
std::vector<std::string> read_only_at_end(const Scenario& c);

// Makes the entry in dir (an empty directory, a link to a name that does not exist, or a
// FIFO), and tells whether it is there as made.
bool make_entry(const std::string& dir, const std::string& name, Entry kind);
bool entry_is(const std::string& dir, const std::string& name, Entry kind);

const std::vector<Scenario>& scenarios();
void PrintTo(const Scenario& c, std::ostream* os);

// A node as the game leaves it (settings, start script, module list), and as a first
// install leaves it.
using reference::kHostStartScript;
using reference::kModuleList;
extern const Files kNode;
extern const Files kInstalled;

// The files with changes made and names taken away.
Files with(Files files, const Files& changes, const std::vector<std::string>& gone = {});

// How a run ends: on choice 4 after its last full pass, or at the end of input with the menu
// shown once more and waiting.
enum class End { kQuit, kEndOfInput };
std::string passes(int full_passes, End end);
std::string menu_passes(int n);  // full passes, each ended by choice and colour reset

// The main menu's first eleven rows as a terminal shows them (tabs every eight columns), in a
// directory that holds QUR.CFG alone.
const std::vector<std::string>& menu_rows();

// The settings editor's screen for a record, and its prompts.
extern const Settings kBase;
std::string screen(const Settings& s);
extern const std::string kChoicePrompt;
extern const std::string kDayDelayPrompt;
extern const std::string kIgmAmountPrompt;
extern const std::string kStartCommandPrompt;

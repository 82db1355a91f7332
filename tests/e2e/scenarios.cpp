#include "scenarios.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>

#include "reference.h"

using reference::kOurStartScript;

const Settings kBase;
const std::string kChoicePrompt = "Enter your choice: ";
const std::string kDayDelayPrompt = "Enter new value: ";
const std::string kIgmAmountPrompt = "Enter new value (1-9): ";
const std::string kStartCommandPrompt =
    "Enter the command for starting Lord (check LSS%1.BAT; %1=nodenum): \r\n";

namespace {

const std::string kMenuPass = menu_screen() + kNormalColour;
const std::string kCfg = stored_form(Settings{});
const std::string kNI = reference::kNoticeNotInstalled;
const std::string kNC = reference::kNoticeNoCompanion;
const std::string kSB = reference::kNoticeStrayBackups;
const std::string kNL = reference::kNoticeNoModuleList;
const char* const kNoReadOnly =
    "DOSBox shows no read-only attribute for a file on a mounted host folder";
const char* const kNeverFull = "a mounted host folder never fills up";
// DOSBox and Wine show a program no entry at all for a link to nothing, and their renames
// replace one. (On Windows itself such a link is an entry with attributes of its own.)
const char* const kNoLinksInDosbox = "DOSBox shows no link to nothing in a mounted host folder";
const char* const kNoLinksInWine = "Wine shows no link to nothing to a Windows program";
// DOS has no FIFOs: DOSBox shows one in a mounted host folder as a file.
const char* const kNoFifosInDosbox = "DOSBox shows a FIFO in a mounted host folder as a file";

std::string text_of(const std::string& command) {
    return command.substr(0, command.find('\0'));
}

}  // namespace

std::string screen(const Settings& s) {
    return reference::editor_screen(s.day_delay, s.igm_amount,
                                    text_of(s.start_command).substr(0, 80), s.random_circulation);
}

// Full passes of the menu, one for each notice given, as the directory's state was at each;
// with failed, the last of them ends in the file error.
std::string passes_with(std::initializer_list<std::string> notices, bool failed = false) {
    std::string out;
    for (const std::string& notice : notices) out += menu_screen(notice) + kNormalColour;
    return failed ? out + file_error_screen() : out;
}

const std::vector<std::string>& menu_rows() {
    static const std::vector<std::string> rows = {
        "",
        "",
        "                Rotamond (Quarvelle)",
        "                     Version 1.00L",
        "                      " + reference::kNoticeNoModuleList,
        "",
        "        (1) - Change Config",
        "        (2) - Install",
        "        (3) - Uninstall",
        "        (4) - Quit",
        "        >",
    };
    return rows;
}

std::string menu_passes(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += kMenuPass;
    return out;
}

// A node as the game leaves it: settings, start script and module list; and as a first
// install leaves it.
const Files kNode = {
    {"QUR.CFG", kCfg}, {"START.BAT", kHostStartScript}, {"3RDPARTY.DAT", kModuleList}};
const Files kInstalled = {{"QUR.CFG", kCfg},
                          {"START.BAT", kOurStartScript},
                          {"OLDSTART.BAT", kHostStartScript},
                          {"3RDPARTY.DAT", kModuleList},
                          {"QURPARTY.DAT", kModuleList}};

Files with(Files files, const Files& changes, const std::vector<std::string>& gone) {
    for (const auto& [name, bytes] : changes) files[name] = bytes;
    for (const std::string& name : gone) files.erase(name);
    return files;
}

namespace {

// Install and uninstall on a node.
struct NodeCase {
    const char* name;
    Files start;
    std::vector<std::string> read_only;
    std::string input;
    std::string out;
    Files end;
    std::vector<std::pair<std::string, std::string>> moved;
    Entries others = {};
    const char* not_under_wine = "";
    const char* not_in_dosbox = "";
    std::map<std::string, unsigned> modes = {};
    std::map<std::string, unsigned> end_modes = {};
    std::vector<std::string> hidden = {};
    std::vector<std::string> end_hidden = {};
    unsigned umask = 022;
    bool as_board_user = false;
};

// The line on standard error that names the failed file and why, ended as the host ends its
// own lines.
std::string failure(const std::string& file, const std::string& why) {
    return "qursetup: " + file + ": " + why + program_line_end();
}

const NodeCase kNodeCases[] = {
    {"FirstInstallMovesTheScriptAndCopiesTheList",
     with(kNode, {{"QUR.CFG", kCfg + "old tail"}}),  // the save rewrites it as the record alone
     {},
     "2\n4\n",
     passes_with({kNI, kNC}),
     kInstalled,
     {{"START.BAT", "OLDSTART.BAT"}}},
    {"SecondInstallKeepsTheFirstBackups",
     with(kInstalled, {{"3RDPARTY.DAT", "changed since\r\n"}, {"START.BAT", "edited by hand\r\n"}}),
     {},
     "2\n4\n",
     passes_with({kSB, kNC}),
     with(kInstalled, {{"3RDPARTY.DAT", "changed since\r\n"}}),
     {}},
    {"WithoutStartScriptWritesOneAndNoBackup",
     with(kNode, {}, {"START.BAT"}),
     {},
     "2\n4\n",
     passes_with({kNI, kNC}),
     with(kInstalled, {}, {"OLDSTART.BAT"}),
     {}},
    {"PresentEmptyMasterCopyIsNotCopiedAgain",
     with(kNode, {{"QURPARTY.DAT", ""}}, {"3RDPARTY.DAT"}),
     {},
     "2\n4\n",
     passes_with({kSB, kNC}),
     with(kInstalled, {{"QURPARTY.DAT", ""}}, {"3RDPARTY.DAT"}),
     {}},
    {"PresentMasterCopyIsNotCopiedAgain",
     with(kNode, {{"QURPARTY.DAT", "kept list\r\n"}}, {"3RDPARTY.DAT"}),
     {},
     "2\n4\n",
     passes_with({kSB, kNC}),
     with(kInstalled, {{"QURPARTY.DAT", "kept list\r\n"}}, {"3RDPARTY.DAT"}),
     {}},
    {"WithNeitherListEndsWithFileErrorAfterSaving",
     with(kNode, {{"QUR.CFG", kCfg + "old tail"}}, {"3RDPARTY.DAT"}),
     {},
     "2\n4\n",
     passes_with({kNL}, true),
     with(kNode, {}, {"3RDPARTY.DAT"}),
     {}},
    {"ReadOnlySettingsStopBeforeAnyOtherFile",
     kNode,
     {"QUR.CFG"},
     "2\n4\n",
     passes_with({kNI}, true),
     kNode,
     {}},
    // With an earlier backup there, a read-only START.BAT can be neither kept nor written:
    // the failed install takes back the master copy it made, and the node is as it was.
    {"StartScriptThatCannotBeWrittenEndsWithFileError",
     with(kNode, {{"OLDSTART.BAT", "earlier backup\r\n"}}),
     {"START.BAT"},
     "2\n4\n",
     passes_with({kSB}, true),
     with(kNode, {{"OLDSTART.BAT", "earlier backup\r\n"}}),
     {{"START.BAT", "START.BAT"}}},
    // A read-only START.BAT is kept as OLDSTART.BAT as any other, as DOS's rename keeps it,
    // and the new one is made as where none stood.
    {"ReadOnlyStartScriptIsKeptAsTheBackup",
     kNode,
     {"START.BAT"},
     "2\n4\n",
     passes_with({kNI, kNC}),
     kInstalled,
     {{"START.BAT", "OLDSTART.BAT"}},
     {},
     "",
     "",
     {},
     {{"START.BAT", 0644}}},
    // The new START.BAT takes what truncating the old one would have kept: its permission
    // bits and its DOS attributes.
    {"ReinstallKeepsTheStartScriptsModeAndHiddenAttribute",
     with(kInstalled, {{"START.BAT", "edited by hand\r\n"}}),
     {},
     "2\n4\n",
     passes_with({kSB, kNC}),
     kInstalled,
     {},
     {},
     "",
     "",
     {{"START.BAT", 0600}},
     {{"START.BAT", 0600}},
     {"START.BAT"},
     {"START.BAT"}},
    // The master copy takes the list's permission bits, whatever the umask, so that the round
    // trip gives the list back as it was: a game that reads it through its group still can.
    {"RoundTripUnderATightUmaskKeepsTheListsMode",
     kNode,
     {},
     "2\n3\n4\n",
     passes_with({kNI, kNC, kNI}),
     kNode,
     {{"START.BAT", "START.BAT"}},
     {},
     "",
     "",
     {{"3RDPARTY.DAT", 0664}},
     {{"3RDPARTY.DAT", 0664}},
     {},
     {},
     077,
     true},
    // The new script is written whole before the node's own is touched, so a full disk
    // leaves the node as it was, and says so.
    {"InstallOnAFullDiskKeepsTheStartScript",
     with(kNode, {{"QURPARTY.DAT", kModuleList}}),
     {},
     "2\n4\n",
     passes_with({kSB}, true),
     with(kNode, {{"QURPARTY.DAT", kModuleList}}),
     {{"START.BAT", "START.BAT"}}},
    // A crash in the middle of a copy can leave its temporary file; the next install or
    // uninstall removes it, and only names of that exact form: five digits, any of them a 9,
    // and no letters where a DOS or Windows wildcard of the form would take them too.
    {"InstallRemovesALeftoverCopy",
     with(kNode, {{"QUR04242.TMP", "IGMS\\ONE.EXE Fi"},
                  {"QUR99999.TMP", "IGMS\\ONE.EXE First"},
                  {"QUR4242.TMP", "the sysop's"},
                  {"QURABCDE.TMP", "the sysop's too"}}),
     {},
     "2\n4\n",
     passes_with({kNI, kNC}),
     with(kInstalled, {{"QUR4242.TMP", "the sysop's"}, {"QURABCDE.TMP", "the sysop's too"}}),
     {}},
    {"UninstallRemovesALeftoverCopy",
     with(kInstalled, {{"QUR00001.TMP", "IGMS\\ONE.EXE Fi"}}),
     {},
     "3\n4\n",
     passes_with({kNC, kNI}),
     kNode,
     {}},
    {"UninstallAfterInstallGivesTheNodeBack",
     kNode,
     {},
     "2\n3\n4\n",
     passes_with({kNI, kNC, kNI}),
     kNode,
     {{"START.BAT", "START.BAT"}}},
    {"UninstallWithoutBackupsLeavesTheHostFiles",
     kNode,
     {},
     "3\n3\n4\n",
     passes_with({kNI, kNI, kNI}),
     kNode,
     {}},
    {"UninstallTwiceInARowKeepsTheRestoredFiles",
     kNode,
     {},
     "2\n3\n3\n4\n",
     passes_with({kNI, kNC, kNI, kNI}),
     kNode,
     {}},
    {"UninstallRemovesTheStartScriptInstallMadeWhereThereWasNone",
     with(kNode, {}, {"START.BAT"}),
     {},
     "2\n3\n4\n",
     passes_with({kNI, kNC, kNI}),
     with(kNode, {}, {"START.BAT"}),
     {}},
    // Any other start script without a backup is the host's own and stays.
    {"UninstallKeepsALongerScript",
     with(kNode, {{"START.BAT", kOurStartScript + "\r\n"}}),
     {},
     "3\n4\n",
     passes_with({kNI, kNI}),
     with(kNode, {{"START.BAT", kOurStartScript + "\r\n"}}),
     {}},
    {"UninstallKeepsAShorterScript",
     with(kNode, {{"START.BAT", kOurStartScript.substr(0, 34)}}),
     {},
     "3\n4\n",
     passes_with({kNI, kNI}),
     with(kNode, {{"START.BAT", kOurStartScript.substr(0, 34)}}),
     {}},
    {"UninstallKeepsTheScriptWithLineFeedsAlone",
     with(kNode, {{"START.BAT", "qurboot.exe %1\ncall lss%1.bat %1\n"}}),
     {},
     "3\n4\n",
     passes_with({kNI, kNI}),
     with(kNode, {{"START.BAT", "qurboot.exe %1\ncall lss%1.bat %1\n"}}),
     {}},
    {"ReadOnlyHostFileAtUninstallKeepsThatPair",
     with(kInstalled, {{"3RDPARTY.DAT", "current list\r\n"}}),
     {"3RDPARTY.DAT"},
     "3\n4\n",
     passes_with({kNC}, true),  // both pairs are tried, and the one left undone is reported
     {{"QUR.CFG", kCfg},
      {"START.BAT", kHostStartScript},
      {"3RDPARTY.DAT", "current list\r\n"},
      {"QURPARTY.DAT", kModuleList}},
     {}},
    // A name that is no file is no backup: install must not write START.BAT over the node's
    // own script, for want of a place to keep it, and uninstall leaves such a name alone.
    {"DirectoryNamedAsTheBackupStopsInstall",
     kNode,
     {},
     "2\n4\n",
     passes_with({kNI}, true),
     kNode,
     {},
     {{"OLDSTART.BAT", Entry::kDirectory}}},
    {"LinkToNothingNamedAsTheBackupStopsInstall",
     kNode,
     {},
     "2\n4\n",
     passes_with({kNI}, true),
     kNode,
     {},
     {{"oldstart.bat", Entry::kLinkToNothing}},
     kNoLinksInWine,
     kNoLinksInDosbox},
    {"FifoNamedAsTheBackupStopsInstall",
     kNode,
     {},
     "2\n4\n",
     passes_with({kNI}, true),
     kNode,
     {},
     {{"OLDSTART.BAT", Entry::kFifo}},
     "",
     kNoFifosInDosbox},
    {"UninstallLeavesAFifoNamedAsTheMasterCopy",
     with(kInstalled, {{"3RDPARTY.DAT", "rotated list\r\n"}}, {"QURPARTY.DAT"}),
     {},
     "3\n4\n",
     passes_with({kNC, kNI}),
     with(kNode, {{"3RDPARTY.DAT", "rotated list\r\n"}}),
     {},
     {{"QURPARTY.DAT", Entry::kFifo}},
     "",
     kNoFifosInDosbox},
    {"LinkToNothingNamedAsTheMasterCopyStopsInstall",
     kNode,
     {},
     "2\n4\n",
     passes_with({kNI}, true),
     kNode,
     {},
     {{"qurparty.dat", Entry::kLinkToNothing}},
     kNoLinksInWine,
     kNoLinksInDosbox},
    {"FifoNamedAsTheMasterCopyStopsInstall",
     kNode,
     {},
     "2\n4\n",
     passes_with({kNI}, true),
     kNode,
     {},
     {{"QURPARTY.DAT", Entry::kFifo}},
     "",
     kNoFifosInDosbox},
    {"DirectoryNamedAsTheMasterCopyStopsInstall",
     kNode,
     {},
     "2\n4\n",
     passes_with({kNI}, true),
     kNode,
     {},
     {{"QURPARTY.DAT", Entry::kDirectory}}},
    {"UninstallLeavesADirectoryNamedAsTheMasterCopy",
     with(kInstalled, {{"3RDPARTY.DAT", "rotated list\r\n"}}, {"QURPARTY.DAT"}),
     {},
     "3\n4\n",
     passes_with({kNC, kNI}),
     with(kNode, {{"3RDPARTY.DAT", "rotated list\r\n"}}),
     {},
     {{"QURPARTY.DAT", Entry::kDirectory}}},
    {"UninstallLeavesALinkToNothingNamedAsTheMasterCopy",
     with(kInstalled, {{"3RDPARTY.DAT", "rotated list\r\n"}}, {"QURPARTY.DAT"}),
     {},
     "3\n4\n",
     passes_with({kNC, kNI}),
     with(kNode, {{"3RDPARTY.DAT", "rotated list\r\n"}}),
     {},
     {{"qurparty.dat", Entry::kLinkToNothing}}},
    {"UninstallLeavesADirectoryNamedAsTheScriptBackup",
     with(kInstalled, {}, {"OLDSTART.BAT"}),
     {},
     "3\n4\n",
     passes_with({kNC, kNI}),
     with(kNode, {}, {"START.BAT"}),
     {},
     {{"OLDSTART.BAT", Entry::kDirectory}}},
    // Without OLDSTART.BAT, our own START.BAT goes at uninstall: one that cannot go, being
    // read-only, leaves the node looking installed, and that must be said.
    {"UninstallWithOurReadOnlyScriptAndNoBackupEndsWithFileError",
     with(kNode, {{"START.BAT", kOurStartScript}, {"QURPARTY.DAT", kModuleList}}),
     {"START.BAT"},
     "3\n4\n",
     passes_with({kNC}, true),
     with(kNode, {{"START.BAT", kOurStartScript}}),
     {}},
};

// Install where the disk cannot take more, or where a directory has a file's name.
struct DiskCase {
    const char* name;
    Files start;
    std::string out;
    Files end;
    std::string not_on_fat_image;
};

// A list of some 3 KB: more than one cluster of a small FAT disk.
std::string long_list() {
    std::string list;
    for (int i = 0; i < 100; ++i) list += "IGMS\\M" + std::to_string(1000 + i) + ".EXE A game\r\n";
    return list;
}

const char* const kFirstCluster =
    "DOSBox's FAT driver stores a new file's first cluster on a full disk";

const DiskCase kDiskCases[] = {
    // The settings are rewritten in place; the copy cannot be stored.
    {"FullDiskCopyEndsWithFileErrorAndLeavesTheNode", with(kNode, {{"3RDPARTY.DAT", long_list()}}),
     passes_with({kNI}, true), with(kNode, {{"3RDPARTY.DAT", long_list()}}), ""},
};

}  // namespace

std::string passes(int full_passes, End end) {
    std::string out;
    for (int i = 0; i < full_passes; ++i) out += menu_screen() + kNormalColour;
    if (end == End::kEndOfInput) out += menu_screen();
    return out;
}

namespace {

struct MenuCase {
    const char* name;
    std::string input;
    int full_passes;
    End end;
};

const MenuCase kMenuCases[] = {
    {"Quit", "4\n", 1, End::kQuit},
    {"QuitWithoutLineFeed", "4", 1, End::kQuit},
    {"EmptyInput", "", 0, End::kEndOfInput},
    {"BlankLinesAreSkipped", "\n \n\t\v\f\n4\n", 1, End::kQuit},
    {"LongBlankLine", std::string(2000, ' ') + "4\n", 1, End::kQuit},
    {"OtherNumbersDoNothing", "0\n5\n-1\n32767\n-32768\n4\n", 6, End::kQuit},
    {"SeveralOnOneLine", "0 5\t4\n", 3, End::kQuit},
    {"Hex", "0x4\n", 1, End::kQuit},
    {"HexUpperCase", "0X04\n", 1, End::kQuit},
    {"Octal", "04\n", 1, End::kQuit},
    {"OctalTen", "010\n4\n", 2, End::kQuit},
    {"ZeroThenEight", "08\n", 2, End::kEndOfInput},
    {"ZeroThenFour", "04x\n", 1, End::kQuit},
    {"PlusSign", "+4\n", 1, End::kQuit},
    {"MinusFour", "-4\n", 1, End::kEndOfInput},
    {"MinusZero", "-0\n4\n", 2, End::kQuit},
    {"WrapsTo4", "65540\n", 1, End::kQuit},
    {"NegativeWrapsTo4", "-65532\n", 1, End::kQuit},
    {"WrapsPast32Bits", "4294967300\n", 1, End::kQuit},
    {"LongNumberAcrossReads", std::string(2000, '0') + "4\n", 1, End::kQuit},
    {"NotANumber", "abc\n4\n", 2, End::kQuit},
    {"RestOfLineAfterNumber", "5abc\n4\n", 3, End::kQuit},
    {"NumberThenJunkQuits", "4abc\n", 1, End::kQuit},
    {"LoneSign", "-\n4\n", 2, End::kQuit},
    {"SignThenEnd", "-", 0, End::kEndOfInput},
    {"HexWithoutDigits", "0xg\n4\n", 2, End::kQuit},
    {"LongJunkLine", std::string(2000, 'a') + "\n4\n", 2, End::kQuit},
    {"JunkThenEnd", "abc", 0, End::kEndOfInput},
    {"BinaryBytes", std::string("\x80\xff\x01\x00 9\n4\n", 9), 2, End::kQuit},
    {"CarriageReturnsDropped", "\r4\r\n", 1, End::kQuit},
    {"CarriageReturnInsideNumber", "1\r0\n4\n", 2, End::kQuit},  // read as 10
    {"LineOfCarriageReturns", std::string(600, '\r') + "\n4\n", 1, End::kQuit},
    {"CtrlZAlone", "\x1a\n4\n", 0, End::kEndOfInput},
    {"CtrlZAfterNumber",
     "0\x1a"
     "4\n",
     1, End::kEndOfInput},
    {"NumberThenEnd", "0", 1, End::kEndOfInput},
};

// One command, then Q: the screen before, the command's prompt, the screen after, and what Q
// saved.
struct CommandCase {
    const char* name;
    Settings before;
    std::string input;   // the command and its answer
    std::string prompt;  // what the command printed
    Settings after;
};

Settings with(Settings s, void (*change)(Settings&)) {
    change(s);
    return s;
}

const CommandCase kCommandCases[] = {
    {"IgmAbove9", kBase, "i\n12\n", kIgmAmountPrompt,
     with(kBase, [](Settings& s) { s.igm_amount = 9; })},
    {"IgmZero", kBase, "i\n0\n", kIgmAmountPrompt,
     with(kBase, [](Settings& s) { s.igm_amount = 1; })},
    {"IgmNegative", kBase, "I\n-4\n", kIgmAmountPrompt,
     with(kBase, [](Settings& s) { s.igm_amount = 1; })},
    {"IgmInRange", kBase, "i\n5\n", kIgmAmountPrompt,
     with(kBase, [](Settings& s) { s.igm_amount = 5; })},
    {"IgmWrapped", kBase, "i\n70000\n", kIgmAmountPrompt,  // 4464
     with(kBase, [](Settings& s) { s.igm_amount = 9; })},
    {"IgmNoNumberKeepsField", kBase, "i\nabc\n", kIgmAmountPrompt, kBase},
    {"IgmNoNumberStillBounded", with(kBase, [](Settings& s) { s.igm_amount = 15; }), "i\nx\n",
     kIgmAmountPrompt, with(kBase, [](Settings& s) { s.igm_amount = 9; })},
    {"DayDelayNegative", kBase, "d\n-5\n", kDayDelayPrompt,
     with(kBase, [](Settings& s) { s.day_delay = -5; })},
    {"DayDelayZero", kBase, "D\n0\n", kDayDelayPrompt,
     with(kBase, [](Settings& s) { s.day_delay = 0; })},
    {"DayDelayHex", kBase, "d\n0x7fff\n", kDayDelayPrompt,
     with(kBase, [](Settings& s) { s.day_delay = 32767; })},
    {"DayDelayNoNumberKeepsField", kBase, "d\n-\n", kDayDelayPrompt, kBase},
    // Stored as 0D 0A 00: QUR.CFG grows by a byte.
    {"DayDelayTenGrowsTheFile", kBase, "d\n10\n", kDayDelayPrompt,
     with(kBase, [](Settings& s) { s.day_delay = 10; })},
    {"RandomOnTurnsOff", kBase, "r\n", "",
     with(kBase, [](Settings& s) { s.random_circulation = 0; })},
    {"RandomOffTurnsOn", with(kBase, [](Settings& s) { s.random_circulation = 0; }), "R\n", "",
     kBase},
    {"RandomOtherTurnsOn", with(kBase, [](Settings& s) { s.random_circulation = 2; }), "r\n", "",
     kBase},
    {"RandomNegativeTurnsOn", with(kBase, [](Settings& s) { s.random_circulation = -1; }), "r\n",
     "", kBase},
    {"CommandTyped", kBase, "l\nlord.exe /node %1 /quiet\n", kStartCommandPrompt,
     with(kBase, [](Settings& s) { s.start_command = "lord.exe /node %1 /quiet"; })},
    {"CommandKeepsTabsAndHighBytes", kBase, "L\ngo\tnow \xe9\r\n", kStartCommandPrompt,
     with(kBase,
          [](Settings& s) {
              s.start_command = "go\tnow \xe9";
              s.command_tail = "/n%1";  // what lay behind the shorter new text
          })},
    // Read from a file or a pipe, 03h is a byte of the answer: only Ctrl-C at the console ends
    // the program.
    {"CommandKeepsACtrlCByte", kBase, "l\nlord.exe \x03 /n%1\n", kStartCommandPrompt,
     with(kBase, [](Settings& s) { s.start_command = "lord.exe \x03 /n%1"; })},
    // A start command from the file that sets the title (ESC ] 2, ended by the bell), asks the
    // terminal to type it back (ESC [ 21 t) and holds an 8-bit CSI and a DEL: into a pipe or a
    // file every byte goes out as it stands, on every host; only a terminal is shown stand-ins.
    {"CommandWithControlsFromTheFileGoesOutExactly",
     with(kBase, [](Settings& s) { s.start_command = "lord\x1b]2;t\x07\x1b[21t\x9b\x7f /n%1"; }),
     "x\n", "",
     with(kBase, [](Settings& s) { s.start_command = "lord\x1b]2;t\x07\x1b[21t\x9b\x7f /n%1"; })},
    {"OtherKeyDoesNothing", kBase, "x\n", "", kBase},
    {"DigitKeyDoesNothing", kBase, "5\n", "", kBase},
    {"PunctuationDoesNothing", kBase, "?\n", "", kBase},
    {"HighByteDoesNothing", kBase, "\xe4\n", "", kBase},
};

// The rows that start on a full disk.
const std::set<std::string> kFullDiskRows = {"InstallOnAFullDiskKeepsTheStartScript"};

// What each row that ends in the file error prints on standard error: the failed file and why.
const std::map<std::string, std::string> kErrorLines = {
    {"WithNeitherListEndsWithFileErrorAfterSaving", failure("3RDPARTY.DAT", "no such file")},
    {"ReadOnlySettingsStopBeforeAnyOtherFile", failure("QUR.CFG", "read-only")},
    {"StartScriptThatCannotBeWrittenEndsWithFileError", failure("START.BAT", "read-only")},
    {"InstallOnAFullDiskKeepsTheStartScript", failure("START.BAT", "disk full")},
    {"FullDiskCopyEndsWithFileErrorAndLeavesTheNode", failure("QURPARTY.DAT", "disk full")},
    {"ReadOnlyHostFileAtUninstallKeepsThatPair", failure("3RDPARTY.DAT", "read-only")},
    {"UninstallWithOurReadOnlyScriptAndNoBackupEndsWithFileError",
     failure("START.BAT", "read-only")},
    {"DirectoryNamedAsTheBackupStopsInstall", failure("OLDSTART.BAT", "is a directory")},
    {"LinkToNothingNamedAsTheBackupStopsInstall", failure("oldstart.bat", "not a regular file")},
    {"FifoNamedAsTheBackupStopsInstall", failure("OLDSTART.BAT", "not a regular file")},
    {"DirectoryNamedAsTheMasterCopyStopsInstall", failure("QURPARTY.DAT", "is a directory")},
    {"LinkToNothingNamedAsTheMasterCopyStopsInstall",
     failure("qurparty.dat", "not a regular file")},
    {"FifoNamedAsTheMasterCopyStopsInstall", failure("QURPARTY.DAT", "not a regular file")},
};

}  // namespace

bool make_entry(const std::string& dir, const std::string& name, Entry kind) {
    std::string path = dir + "/" + name;
    if (kind == Entry::kDirectory) return mkdir(path.c_str(), 0755) == 0;
    if (kind == Entry::kFifo) return mkfifo(path.c_str(), 0644) == 0;
    return symlink("NOWHERE.DAT", path.c_str()) == 0;
}

bool entry_is(const std::string& dir, const std::string& name, Entry kind) {
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (kind == Entry::kDirectory) return S_ISDIR(st.st_mode);
    if (kind == Entry::kFifo) return S_ISFIFO(st.st_mode);
    char target[64] = {};
    return S_ISLNK(st.st_mode) && readlink(path.c_str(), target, sizeof target - 1) > 0 &&
           std::string(target) == "NOWHERE.DAT" && access(path.c_str(), F_OK) != 0;
}

std::vector<std::string> read_only_at_end(const Scenario& c) {
    std::vector<std::string> names;
    for (std::string name : c.read_only) {
        for (const auto& [from, to] : c.moved) {
            if (from == name) name = to;
        }
        if (c.end.count(name)) names.push_back(name);
    }
    return names;
}

void PrintTo(const Scenario& c, std::ostream* os) {
    *os << c.name;
}

// The file error's exit status tells a script that the job was not done; the line on standard
// error says which file failed, and why.
Scenario finished(Scenario s) {
    const std::string error = file_error_screen();
    bool failed = s.out.size() >= error.size() &&
                  s.out.compare(s.out.size() - error.size(), std::string::npos, error) == 0;
    s.status = failed ? 1 : 0;
    auto line = kErrorLines.find(s.name);
    if (line != kErrorLines.end()) s.err = line->second;
    return s;
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> list;
        for (const NodeCase& c : kNodeCases) {
            std::string not_in_dosbox = c.read_only.empty() ? c.not_in_dosbox : kNoReadOnly;
            Scenario s = {c.name, c.start, c.read_only, c.input,
                          c.out,  c.end,   c.moved,     not_in_dosbox};
            s.full_disk = kFullDiskRows.count(c.name) > 0;
            if (s.full_disk) s.not_in_dosbox = kNeverFull;
            if (s.full_disk) s.not_on_fat_image = kFirstCluster;
            s.others = c.others;
            s.not_under_wine = c.not_under_wine;
            s.modes = c.modes;
            s.end_modes = c.end_modes;
            s.hidden = c.hidden;
            s.end_hidden = c.end_hidden;
            s.umask = c.umask;
            s.as_board_user = c.as_board_user;
            list.push_back(finished(s));
        }
        for (const DiskCase& c : kDiskCases) {
            Scenario s = {c.name, c.start, {}, "2\n4\n", c.out, c.end, {}, kNeverFull};
            s.full_disk = true;
            s.not_on_fat_image = c.not_on_fat_image;
            list.push_back(finished(s));
        }
        // The menu alone: QUR.CFG is loaded, never changed, and nothing else appears.
        const Files cfg_only = {{"QUR.CFG", kCfg}};
        for (const MenuCase& c : kMenuCases) {
            list.push_back(finished({std::string("Menu") + c.name,
                                     cfg_only,
                                     {},
                                     c.input,
                                     passes(c.full_passes, c.end),
                                     cfg_only,
                                     {},
                                     ""}));
        }
        // One editor command, then Q: the screen before, the command's prompt, the screen
        // after, and what Q saved.
        for (const CommandCase& c : kCommandCases) {
            list.push_back(
                finished({std::string("Editor") + c.name,
                          {{"QUR.CFG", stored_form(c.before)}},
                          {},
                          "1\n" + c.input + "q\n4\n",
                          kMenuPass + screen(c.before) + c.prompt + screen(c.after) + kMenuPass,
                          {{"QUR.CFG", stored_form(c.after)}},
                          {},
                          ""}));
        }
        return list;
    }();
    return all;
}

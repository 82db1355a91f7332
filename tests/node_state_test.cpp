// The banner's notice row: the state of a directory, worked out with reads only.
#include "install/node_state.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/posix_calls.h"
#include "reference.h"
#include "scoped_calls.h"
#include "scratch_cwd.h"

namespace {

using Files = std::map<std::string, std::string>;

const std::string kCfg = reference::stored_form({});
const std::string& kHost = reference::kHostStartScript;
const std::string& kList = reference::kModuleList;
const std::string kOurs = reference::kOurStartScript;

// One directory to build and the notice expected for it. The files are written as named, in the
// case given, since some rows test lower-case names.
struct StateCase {
    const char* name;
    Files files;
    const char* directory;  // a directory of this name as well, or nullptr
    std::string notice;
    // The default lets the rows that do not need this leave it out.
    bool start_unreadable = false;  // START.BAT is there, but opening it fails
};

// The rows also fix which finding wins. Without usable settings the answer is the same whatever
// else is there, and a directory named QUR.CFG does not count as settings. InstalledInLowerCase
// has neither module list and still counts as installed, so our start script outweighs a missing
// list. AlmostOurScript differs by one added line end, which is enough to make it not ours.
const StateCase kStates[] = {
    {"Empty", {}, nullptr, reference::kNoticeNoSettings},
    {"SettingsAlone", {{"QUR.CFG", kCfg}}, nullptr, reference::kNoticeNoModuleList},
    {"SettingsAreADirectory",
     {{"START.BAT", kHost}, {"3RDPARTY.DAT", kList}},
     "QUR.CFG",
     reference::kNoticeNoSettings},
    {"NotInstalled",
     {{"QUR.CFG", kCfg}, {"START.BAT", kHost}, {"3RDPARTY.DAT", kList}},
     nullptr,
     reference::kNoticeNotInstalled},
    {"NotInstalledWithoutStartScript",
     {{"QUR.CFG", kCfg}, {"3RDPARTY.DAT", kList}},
     nullptr,
     reference::kNoticeNotInstalled},
    {"Installed",
     {{"QUR.CFG", kCfg},
      {"START.BAT", kOurs},
      {"OLDSTART.BAT", kHost},
      {"3RDPARTY.DAT", kList},
      {"QURPARTY.DAT", kList},
      {"qurboot.exe", "MZ"}},
     nullptr,
     reference::kNoticeInstalled},
    {"InstalledInLowerCase",
     {{"qur.cfg", kCfg}, {"start.bat", kOurs}, {"QURBOOT.EXE", "MZ"}},
     nullptr,
     reference::kNoticeInstalled},
    {"InstalledWithoutCompanion",
     {{"QUR.CFG", kCfg}, {"START.BAT", kOurs}, {"QURPARTY.DAT", kList}},
     nullptr,
     reference::kNoticeNoCompanion},
    {"ScriptChangedSinceInstall",
     {{"QUR.CFG", kCfg}, {"START.BAT", kHost}, {"OLDSTART.BAT", kHost}, {"3RDPARTY.DAT", kList}},
     nullptr,
     reference::kNoticeStrayBackups},
    {"OnlyAMasterCopyLeft",
     {{"QUR.CFG", kCfg}, {"START.BAT", kHost}, {"QURPARTY.DAT", kList}},
     nullptr,
     reference::kNoticeStrayBackups},
    {"AlmostOurScript",
     {{"QUR.CFG", kCfg}, {"START.BAT", kOurs + "\r\n"}, {"3RDPARTY.DAT", kList}},
     nullptr,
     reference::kNoticeNotInstalled},
    {"StartScriptThatCannotBeRead",  // nothing can be said: the neutral text
     {{"QUR.CFG", kCfg}, {"START.BAT", kOurs}, {"OLDSTART.BAT", kHost}, {"qurboot.exe", "MZ"}},
     nullptr,
     reference::kNoticeUnknown,
     true},
    {"StartScriptIsADirectory",  // no script at all, so the backup is a stray one
     {{"QUR.CFG", kCfg}, {"OLDSTART.BAT", kHost}, {"qurboot.exe", "MZ"}},
     "START.BAT",
     reference::kNoticeStrayBackups},
};

// Opens as the host does, except that START.BAT, in any case, cannot be opened: as root, no
// permission bits make a file unreadable.
int open_but_not_start(const char* path, int flags, mode_t mode) {
    // The comparison ignores case so that the failure holds whichever spelling of the name the
    // probe opens.
    if (strcasecmp(path, "START.BAT") == 0) {
        // Fails the way open itself does, with -1 and the reason in errno, so the caller cannot
        // tell the difference.
        errno = EACCES;
        return -1;
    }
    return open(path, flags, mode);
}

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only the parameter, because the fixture base comes from ScratchCwd;
// TestWithParam would bring in a second one.
class NodeNotice : public ScratchCwd, public ::testing::WithParamInterface<StateCase> {};

// A snapshot of names and contents for comparing before and after. It does not look inside
// directories, nor at times or permissions. The iterator gives no fixed order, but the map sorts
// by name, so two snapshots of the same directory are equal.
Files everything_here() {
    Files files;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        files[name] =
            entry.is_directory() ? "<dir>" : std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST_P(NodeNotice, TextForTheDirectory) {
    const StateCase& c = GetParam();
    for (const auto& [name, bytes] : c.files) put(name.c_str(), bytes);
    if (c.directory) {
        ASSERT_EQ(mkdir(c.directory, 0755), 0);
    }
    // Taken once the row's files and directory are all in place, so any difference later comes
    // from the probe.
    Files before = everything_here();
    {
        ScopedCalls calls;
        // The replacement is set only once calls exists, and the block ends before the second
        // snapshot is taken.
        if (c.start_unreadable) g_posix_calls.open = open_but_not_start;
        EXPECT_EQ(node_notice(probe_node()), c.notice);
    }
    EXPECT_EQ(everything_here(), before) << "the probe changed the directory";
}

// The row's name becomes part of the test's name, so a new row needs a name of its own made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(States, NodeNotice, ::testing::ValuesIn(kStates),
                         [](const auto& p) { return std::string(p.param.name); });

// Every text fits behind the banner's two tabs and six spaces on an 80-column screen.
TEST(NodeNotice, EveryTextFitsTheRow) {
    // Seven flags give 128 combinations, one bit for each: 5 sets the first and the third.
    // Combinations that no real directory produces are tried too. An eighth flag would need a
    // limit of 256 and one more bit below.
    for (int bits = 0; bits < 128; ++bits) {
        NodeFacts facts = {(bits & 1) != 0,  (bits & 2) != 0,  (bits & 4) != 0, (bits & 8) != 0,
                           (bits & 16) != 0, (bits & 32) != 0, (bits & 64) != 0};
        const char* text = node_notice(facts);
        EXPECT_LE(strlen(text), kNoticeMax) << text;
        // Two tabs reach column 16 and six spaces column 22, which leaves 57 characters for the
        // text. Staying within 79 keeps the last column free, so the row does not wrap.
        EXPECT_LE(16 + 6 + strlen(text), 79u) << text;
    }
}

}  // namespace

// The random-session soak: thousands of sessions from a fixed seed, each run by the real
// program in a scratch node with random starting files, and each checked against a model of
// the program's rules: the exact output, the exit, and the exact files left behind.
//
// To replay a failure, the message names the session's seed: run just that shard with
// --gtest_filter and QURSETUP_SOAK_SESSION=<seed>.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "reference.h"

namespace {

using Files = std::map<std::string, std::string>;

// A session depends on its seed alone, and its seed is this base plus shard times
// kSessionsPerShard plus its index: base + 613 is index 113 of shard 2. Changing the base or the
// shard size changes which sessions are played, or which shard plays a given seed.
constexpr uint32_t kBaseSeed = 20261222;
constexpr int kShards = 12;
constexpr int kSessionsPerShard = 250;  // 3000 sessions in all

const std::vector<std::string> kProgramNames = {"3RDPARTY.DAT", "OLDSTART.BAT", "QUR.CFG",
                                                "QURPARTY.DAT", "START.BAT"};
using reference::kOurStartScript;

// The model of the program.
struct Model {
    Files files;
    reference::Input input;
    // Kept from one menu pass to the next and never cleared, because load() overwrites only as
    // many bytes as the file supplies.
    uint8_t record[94] = {};
    std::string out;
    bool ended = false;  // the program has ended
    int status = 0;      // with which exit status

    // A number: true with a value; false with none; at the end of input the program ends.
    bool number(int16_t* value) {
        reference::Outcome outcome = input.number(value);
        // finish() also returns false, so false alone does not tell "no value" from "no more
        // input". Callers look at ended to tell them apart.
        if (outcome == reference::Outcome::kEnded) return finish();
        return outcome == reference::Outcome::kValue;
    }
    // False always means that the program has ended, so unlike number() it needs no second check.
    bool key(char* k) {
        return input.key(k) == reference::Outcome::kValue || finish();
    }
    void line(uint8_t* field) {
        input.line(field);
    }
    bool finish() {
        ended = true;
        return false;
    }
    // Output and status are set before finish(), whose false the callers pass up so that run()
    // stops at once.
    bool fail() {
        out += file_error_screen();
        status = 1;
        return finish();
    }

    // Words are stored low byte first and are signed: the bytes FD FF read as -3.
    int16_t word(const uint8_t* r, int at) {
        return static_cast<int16_t>(r[at] | (r[at + 1] << 8));
    }
    void set_word(uint8_t* r, int at, int16_t v) {
        r[at] = static_cast<uint8_t>(v & 0xFF);
        r[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }

    // CR LF in the file counts as one record byte, LF, while a lone CR is kept, so "A\r\nB" fills
    // three bytes. The limit of 94 is on bytes placed, not bytes read, and whatever follows is
    // ignored. A short file is no error: the rest of the record stays as it was.
    bool load() {
        if (!files.count("QUR.CFG")) return fail();
        const std::string& f = files["QUR.CFG"];
        size_t placed = 0;
        for (size_t i = 0; placed < 94 && i < f.size(); ++i) {
            if (f[i] == '\r' && i + 1 < f.size() && f[i + 1] == '\n') ++i;
            record[placed++] = static_cast<uint8_t>(f[i]);
        }
        return true;
    }
    // The reverse of load(): each LF gains a CR, so a record with two LFs takes 96 bytes on disk.
    // The file is replaced whole, and the result is always true, which lets edit() go back to the
    // menu.
    bool save(const uint8_t* r) {
        std::string stored;
        for (int i = 0; i < 94; ++i) {
            if (r[i] == '\n') stored += '\r';
            stored += static_cast<char>(r[i]);
        }
        files["QUR.CFG"] = stored;
        return true;
    }
    std::string screen(const uint8_t* r) {
        // The command field runs from byte 14 to the record's end (14 + 80 = 94). It may fill all
        // 80 bytes with no zero, hence the bounded length.
        size_t n = strnlen(reinterpret_cast<const char*>(r + 14), 80);
        return reference::editor_screen(word(r, 6), word(r, 10),
                                        std::string(reinterpret_cast<const char*>(r + 14), n),
                                        word(r, 12));
    }
    // Works on a copy, so only Q makes changes last; if input ends first, they are dropped. The
    // record itself is not updated here: run() loads the saved file again on its next pass.
    bool edit() {
        uint8_t r[94];
        memcpy(r, record, 94);
        for (;;) {
            out += screen(r);
            char k;
            if (!key(&k)) return false;
            if (k >= 'a' && k <= 'z') k = static_cast<char>(k - 'a' + 'A');
            int16_t v;
            if (k == 'D') {
                out += "Enter new value: ";
                if (number(&v)) set_word(r, 6, v);
                if (ended) return false;
            } else if (k == 'I') {
                out += "Enter new value (1-9): ";
                // Starts from the stored amount, since the clamp below applies whether or not a
                // number was read: 12 becomes 9 and -3 becomes 1.
                v = word(r, 10);
                number(&v);
                if (ended) return false;
                set_word(r, 10, v > 9 ? 9 : v < 1 ? 1 : v);
            } else if (k == 'L') {
                out += "Enter the command for starting Lord (check LSS%1.BAT; %1=nodenum): \r\n";
                line(r + 14);
            } else if (k == 'R') {
                // Not a plain flip: 1 becomes 0, and every other stored value becomes 1.
                set_word(r, 12, word(r, 12) == 1 ? 0 : 1);
            } else if (k == 'Q') {
                return save(r);
            }
        }
    }
    // The order shows in the files left by a failure: with no module list to copy, QUR.CFG has
    // already been rewritten but START.BAT is untouched. Existing backups are kept, so a second
    // install does not replace the node's own script or master list with later contents.
    bool install() {
        save(record);
        if (!files.count("QURPARTY.DAT")) {
            if (!files.count("3RDPARTY.DAT")) return fail();
            files["QURPARTY.DAT"] = reference::text_copy(files["3RDPARTY.DAT"]);
        }
        if (files.count("START.BAT") && !files.count("OLDSTART.BAT")) {
            files["OLDSTART.BAT"] = files["START.BAT"];
        }
        files["START.BAT"] = kOurStartScript;
        return true;
    }
    // The backup must exist, which the callers check first: indexing a missing name would create
    // an empty file in the model.
    void restore(const std::string& host, const std::string& backup) {
        files[host] = files[backup];
        files.erase(backup);
    }
    void uninstall() {
        if (files.count("QURPARTY.DAT")) restore("3RDPARTY.DAT", "QURPARTY.DAT");
        if (files.count("OLDSTART.BAT")) {
            // Without a backup, START.BAT is removed only if it is exactly our script; any other
            // script stays.
            restore("START.BAT", "OLDSTART.BAT");
        } else if (files.count("START.BAT") && files["START.BAT"] == kOurStartScript) {
            files.erase("START.BAT");
        }
    }
    void run() {
        while (!ended) {
            out += menu_screen(reference::notice_for(files));
            int16_t choice;
            bool read = number(&choice);
            if (ended) return;
            out += kNormalColour;
            if (!read) continue;
            // The settings are loaded before the choice is looked at, so a missing QUR.CFG ends
            // the run with status 1 even on choice 4 or an unknown number.
            if (!load()) return;
            if (choice == 1 && !edit()) return;
            if (choice == 2 && !install()) return;
            if (choice == 3) uninstall();
            if (choice == 4) return;
        }
    }
};

// Random pieces of a session.
struct Generator {
    // One stream feeds every draw, so adding, removing or reordering a draw changes what existing
    // seeds produce.
    std::mt19937 rng;

    int pick(int n) {
        return static_cast<int>(rng() % static_cast<unsigned>(n));
    }
    std::string text(size_t n, bool binary) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            // Text that is not binary stays within the 95 printable ASCII characters, from space
            // to '~'.
            s += binary ? static_cast<char>(rng() & 0xFF) : static_cast<char>(' ' + pick(95));
        }
        return s;
    }
    std::string number() {
        static const char* forms[] = {"0",  "5",   "-3", "12", "0x1a", "017",   "08", "+9", "70000",
                                      "-0", "abc", "-",  "",   "0xg",  "32767", "13", "26", "10"};
        // A quarter of the numbers are random between -99999 and 99999, many of them too large for
        // 16 bits; the rest are the edge forms above.
        return pick(4) == 0 ? std::to_string(static_cast<int>(rng()) % 100000)
                            : forms[pick(static_cast<int>(std::size(forms)))];
    }
    std::string editor_command() {
        switch (pick(9)) {
            case 0:
                return "d\n" + number() + "\n";
            case 1:
                return "I\n" + number() + "\n";
            case 2:
                // One time in three the command is 150 characters, well over the 80-byte field.
                return "l\n" + text(static_cast<size_t>(pick(3) == 0 ? 150 : pick(30)), false) +
                       "\n";
            case 3:
                return "r\n";
            case 4:
                return "rq\n";
            case 5:
                return pick(2) ? "x\n" : "\n";
            // Three of the nine draws land here, so the editor is often left again.
            default:
                return "q\n";
        }
    }
    std::string session() {
        std::string s;
        int steps = 1 + pick(12);
        for (int i = 0; i < steps; ++i) {
            switch (pick(12)) {
                case 0:
                case 1:
                    s += "1\n";
                    // Gives one to four commands. None need be Q, so the steps that follow may be
                    // read as editor keys instead of menu choices.
                    for (int k = pick(4); k >= 0; --k) s += editor_command();
                    break;
                case 2:
                case 3:
                    s += "2\n";
                    break;
                case 4:
                case 5:
                    s += "3\n";
                    break;
                case 6:
                    s += number() + "\n";
                    break;
                case 7:
                    s += text(static_cast<size_t>(600 + pick(1500)), pick(2) == 0) + "\n";
                    break;
                case 8:
                    // No line end is added, so these bytes run into the next step.
                    s += text(static_cast<size_t>(pick(40)), true);
                    break;
                case 9:
                    s += "1q 2 3\n";
                    break;
                case 10:
                    s += pick(3) == 0 ? "\x1a" : "\r\n";
                    break;
                default:
                    s += "0 5\n";
                    break;
            }
        }
        if (pick(3) != 0) s += "4\n";
        // One session in five is cut at a random point, perhaps to nothing, so that input can end
        // inside any prompt. The + 1 allows the full length and keeps pick() from dividing by
        // zero.
        if (pick(5) == 0)
            s = s.substr(0, static_cast<size_t>(pick(static_cast<int>(s.size()) + 1)));
        return s;
    }
    Files starting_files() {
        Files files;
        if (pick(10) != 0) {
            // Drawn even when the next line discards it for up to 199 arbitrary bytes, which
            // covers short and overlong settings files.
            std::string record = text(94, true);
            files["QUR.CFG"] =
                pick(4) == 0 ? text(static_cast<size_t>(pick(200)), true) : crlf(record);
        }
        if (pick(4) != 0)
            files["START.BAT"] =
                pick(5) == 0 ? kOurStartScript : "@echo off\r\n" + text(20, false) + "\r\n";
        if (pick(4) != 0)
            files["3RDPARTY.DAT"] = text(static_cast<size_t>(pick(400)), pick(3) == 0);
        if (pick(3) == 0) files["QURPARTY.DAT"] = text(static_cast<size_t>(pick(100)), false);
        if (pick(3) == 0) files["OLDSTART.BAT"] = "old " + text(10, false) + "\r\n";
        return files;
    }
};

class Soak : public ScratchTest, public ::testing::WithParamInterface<int> {};

TEST_P(Soak, RandomSessionsMatchTheModel) {
    const char* only = getenv("QURSETUP_SOAK_SESSION");
    int failures = 0;
    for (int i = 0; i < kSessionsPerShard && failures < 3; ++i) {
        uint32_t seed = kBaseSeed + static_cast<uint32_t>(GetParam() * kSessionsPerShard + i);
        // With one session selected, a shard that does not hold its seed plays nothing and passes.
        if (only && std::to_string(seed) != only) continue;
        Generator gen{std::mt19937(seed)};
        Files start = gen.starting_files();
        std::string input = gen.session();
        // Each session needs an empty directory, or files left by the last one would count against
        // it.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        for (const auto& [name, bytes] : start) put(name, bytes);

        Model model;
        model.files = start;
        model.input.reads = reference::cut_into_reads(input);
        model.run();

        // Drawn after the files and the input, so the choice of pipe or file is also fixed by the
        // seed.
        RunResult r = run(input, gen.pick(2) ? Input::kPipe : Input::kFile);
        Files left;
        for (const std::string& name : names()) left[name] = get(name);
        bool ok = r.exited && r.status == model.status && r.out == model.out && left == model.files;
        for (const auto& [name, bytes] : left) {
            ok = ok &&
                 std::find(kProgramNames.begin(), kProgramNames.end(), name) != kProgramNames.end();
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "session " << seed << " (QURSETUP_SOAK_SESSION=" << seed << "): input "
                          << ::testing::PrintToString(input) << "\nexited " << r.exited
                          << " status " << r.status << " (expected " << model.status << ")"
                          << "\noutput as expected: " << (r.out == model.out)
                          << "\nfiles left: " << ::testing::PrintToString(left)
                          << "\nfiles expected: " << ::testing::PrintToString(model.files);
        }
    }
}

// Range leaves out its end, so the shards are 0 to 11, each a test that can be filtered by itself.
INSTANTIATE_TEST_SUITE_P(Shards, Soak, ::testing::Range(0, kShards));

}  // namespace

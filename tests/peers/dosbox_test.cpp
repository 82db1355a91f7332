// The START.BAT that install writes, run by a real DOS command interpreter: DOSBox, headless,
// with a stand-in qurboot.exe and per-node script that record how they were called.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "harness.h"
#include "tmux_pane.h"

namespace {

// The original start script of the node, the game's per-node script for node 3, and the
// stand-in for the companion program (built from qurboot.asm).
const std::string kHostStartScript = "@echo off\r\necho original %1>ORIG.LOG\r\n";
const std::string kNodeScript = "@echo off\r\necho called %1>LSS.LOG\r\n";

std::string stub_program() {
    std::ifstream file(std::string(PEERS_DIR) + "/qurboot.hex");
    std::string hex((std::istreambuf_iterator<char>(file)), {});
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == '\n') break;
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

class Dosbox : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        put("QUR.CFG", stored_form(Settings{}));
        put("3RDPARTY.DAT", "IGMS\\ONE.EXE\r\n");
        put("START.BAT", kHostStartScript);
        put("LSS3.BAT", kNodeScript);
        put("qurboot.exe", stub_program());
    }

    // Runs "call START.BAT 3" in DOSBox on the node directory, as a node's start-up does.
    void run_start_script() {
        const std::string home = dir_ + "/.dosbox-home";
        std::filesystem::create_directories(home);
        const std::string conf = home + "/dosbox.conf";
        std::ofstream(conf) << "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                               "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                               "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
                               "[serial]\nserial1=disabled\nserial2=disabled\n"
                               "[autoexec]\nmount c \""
                            << dir_ << "\"\nc:\ncall START.BAT 3\nexit\n";
        // DOSBox hangs rather than fails on a batch file that never returns: bound it.
        shell_output("HOME=" + shell_quote(home) +
                     " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 2 60 dosbox -conf " +
                     shell_quote(conf) + " >/dev/null 2>&1");
    }
};

TEST_F(Dosbox, InstalledStartScriptRunsTheCompanionThenTheNodeScript) {
    ASSERT_NE(shell_output("command -v dosbox"), "") << "dosbox is needed for this test";
    ASSERT_EQ(run("2\n4\n").status, 0);
    run_start_script();
    EXPECT_EQ(get("QURBOOT.LOG"), " 3");  // the command tail: the node number
    EXPECT_EQ(get("LSS.LOG"), "called 3\r\n");
    EXPECT_FALSE(has("ORIG.LOG"));
}

TEST_F(Dosbox, UninstalledNodeRunsItsOwnStartScriptAgain) {
    ASSERT_NE(shell_output("command -v dosbox"), "") << "dosbox is needed for this test";
    ASSERT_EQ(run("2\n3\n4\n").status, 0);
    EXPECT_EQ(get("START.BAT"), kHostStartScript);
    run_start_script();
    EXPECT_EQ(get("ORIG.LOG"), "original 3\r\n");
    EXPECT_FALSE(has("QURBOOT.LOG"));
    EXPECT_FALSE(has("LSS.LOG"));
}

}  // namespace

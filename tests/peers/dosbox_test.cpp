// The START.BAT that install writes, run by a real DOS command interpreter: DOSBox, headless,
// with a stand-in qurboot.exe and per-node script that record how they were called.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "dosbox.h"
#include "harness.h"

namespace {

// The original start script of the node, the game's per-node script for node 3, and the
// stand-in for the companion program (built from qurboot.asm).
const std::string kHostStartScript = "@echo off\r\necho original %1>ORIG.LOG\r\n";
const std::string kNodeScript = "@echo off\r\necho called %1>LSS.LOG\r\n";

class Dosbox : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        put("QUR.CFG", stored_form(Settings{}));
        put("3RDPARTY.DAT", "IGMS\\ONE.EXE\r\n");
        put("START.BAT", kHostStartScript);
        put("LSS3.BAT", kNodeScript);
        put("qurboot.exe", stub_companion());
    }

    // Runs "call START.BAT 3" in DOSBox on the node directory, as a node's start-up does.
    void run_start_script() {
        put("NODE.BAT", "@echo off\r\ncall START.BAT 3\r\n");
        run_dosbox(dir_, "NODE.BAT");
        std::filesystem::remove(path("NODE.BAT"));
    }
};

TEST_F(Dosbox, InstalledStartScriptRunsTheCompanionThenTheNodeScript) {
    ASSERT_TRUE(have_dosbox()) << "dosbox is needed for this test";
    ASSERT_EQ(run("2\n4\n").status, 0);
    run_start_script();
    EXPECT_EQ(get("QURBOOT.LOG"), " 3");  // the command tail: the node number
    EXPECT_EQ(get("LSS.LOG"), "called 3\r\n");
    EXPECT_FALSE(has("ORIG.LOG"));
}

TEST_F(Dosbox, UninstalledNodeRunsItsOwnStartScriptAgain) {
    ASSERT_TRUE(have_dosbox()) << "dosbox is needed for this test";
    ASSERT_EQ(run("2\n3\n4\n").status, 0);
    EXPECT_EQ(get("START.BAT"), kHostStartScript);
    run_start_script();
    EXPECT_EQ(get("ORIG.LOG"), "original 3\r\n");
    EXPECT_FALSE(has("QURBOOT.LOG"));
    EXPECT_FALSE(has("LSS.LOG"));
}

}  // namespace

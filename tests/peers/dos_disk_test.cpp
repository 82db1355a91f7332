// The DOS program in DOSBox on FAT disk images, where read-only files and full disks are real:
// the whole scenario table, read back with mtools once DOSBox has ended; and the text copy with
// its line ends and Ctrl-Z at the edges of the DOS program's 8 KiB blocks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dosbox.h"
#include "fat_image.h"
#include "harness.h"
#include "reference.h"
#include "scenarios.h"

namespace {

const std::string kProgram = QURSETUP_DOS_COM;
const std::string kFiller = "FILLER";

class DosDisk : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(have_dosbox()) << "dosbox is needed for this test";
        ASSERT_TRUE(have_fat_tools()) << "mtools and dosfstools are needed for this test";
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
        std::filesystem::create_directory(path("C"));
        std::filesystem::copy_file(kProgram, path("C/QURSETUP.COM"));
        for (const char* helper : {"ROGUARD.COM", "ERRTO.COM", "TXTCOPY.COM"}) {
            std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/" + helper,
                                       path(std::string("C/") + helper));
        }
    }
    // Runs the batch text on C: (the folder C) with the images as D:, E:, ... and, when
    // guarded, the read-only guard resident; fails the test on a crash inside DOSBox.
    void run_batch(const std::string& lines, const std::vector<std::string>& images,
                   bool guarded = true) {
        const std::string guard = guarded ? "ROGUARD.COM > NUL\n" : "";
        write_bytes(path("C/RUN.BAT"), dos_lines("@echo off\n" + guard + lines + "c:\n"));
        std::string log = run_dosbox(path("C"), "RUN.BAT", 120, images);
        EXPECT_EQ(log.find("Illegal"), std::string::npos) << log;
        EXPECT_EQ(log.find("Reboot requested"), std::string::npos) << log;
    }
    // The batch lines that run the program in the folder on the drive, with its standard
    // input, output, error and exit status in the folder of that name on C:. Standard error
    // goes there through ERRTO: the command interpreter redirects only input and output.
    static std::string program_run(char drive, const std::string& folder) {
        const std::string at = "C:\\" + folder + "\\";
        return std::string(1, drive) + ":\ncd \\" + folder + "\nC:\\ERRTO.COM " + at +
               "ERR.TXT C:\\QURSETUP.COM < " + at + "IN.TXT > " + at +
               "OUT.TXT\nif errorlevel 1 goto E" + folder + "\necho rc0>" + at + "RC.TXT\ngoto N" +
               folder + "\n:E" + folder + "\necho rc1>" + at + "RC.TXT\n:N" + folder + "\n";
    }
    size_t play_on_fat_images(bool (*chosen)(const Scenario&), bool guarded);
};

// A scenario as played on an image: its folder there and on C:, and its image.
struct Played {
    const Scenario* c;
    std::string folder;
    size_t image;
};

// The scenarios of the table that chosen picks, on FAT images, in one DOSBox start: each in a
// folder of its own on one image, a full-disk one alone on an image filled up. Read-only files
// are marked so in the image. Guarded, the guard makes DOSBox's DOS keep them as DOS does;
// unguarded, only the program keeps them. Returns how many were played.
size_t DosDisk::play_on_fat_images(bool (*chosen)(const Scenario&), bool guarded) {
    std::vector<std::string> images = {path("MAIN.IMG")};
    std::vector<std::vector<std::string>> read_only(1);
    std::vector<std::vector<std::string>> hidden(1);
    std::vector<Played> played;
    std::string batch;
    for (const Scenario& c : scenarios()) {
        if (!c.not_on_fat_image.empty() || !chosen(c)) continue;
        // A FAT disk holds directories, but no links and no FIFOs.
        bool only_directories = true;
        for (const auto& [name, kind] : c.others) {
            only_directories = only_directories && kind == Entry::kDirectory;
        }
        if (!only_directories) continue;
        char folder[16];
        snprintf(folder, sizeof folder, "S%03zu", played.size());
        size_t image = 0;
        if (c.full_disk) {
            image = images.size();
            images.push_back(path(std::string(folder) + ".HDD"));
            read_only.emplace_back();
            hidden.emplace_back();
        }
        const std::string tree = path("TREE" + std::to_string(image));
        const std::string node = tree + "/" + folder;
        std::filesystem::create_directories(node);
        for (const auto& [name, bytes] : c.start) write_bytes(node + "/" + name, bytes);
        for (const auto& [name, kind] : c.others)
            std::filesystem::create_directory(node + "/" + name);
        for (const std::string& name : c.read_only) {
            read_only[image].push_back("::/" + std::string(folder) + "/" + name);
        }
        for (const std::string& name : c.hidden) {
            hidden[image].push_back("::/" + std::string(folder) + "/" + name);
        }
        std::filesystem::create_directory(path("C/" + std::string(folder)));
        write_bytes(path("C/" + std::string(folder) + "/IN.TXT"), c.input);
        batch += program_run(static_cast<char>('D' + image), folder);
        played.push_back({&c, folder, image});
    }
    for (size_t i = 0; i < images.size(); ++i) {
        fat_make(images[i]);
        fat_put(images[i], path("TREE" + std::to_string(i)));
        fat_set_read_only(images[i], read_only[i]);
        fat_set_hidden(images[i], hidden[i]);
        if (i > 0) fat_fill(images[i], kFiller);
    }
    EXPECT_TRUE(!read_only[0].empty() && fat_is_read_only(images[0], read_only[0].at(0)));
    run_batch(batch, images, guarded);

    for (size_t i = 0; i < images.size(); ++i) {
        const std::string back = path("BACK" + std::to_string(i));
        fat_get(images[i], back);
        // Nothing is made outside the node's folder: the image's root holds the folders.
        std::vector<std::string> folders;
        Files root = files_in(back, &folders);
        if (i > 0) root.erase(kFiller);
        EXPECT_EQ(root, Files{}) << "files outside the nodes' folders on image " << i;
    }
    for (const Played& p : played) {
        const Scenario& c = *p.c;
        SCOPED_TRACE(c.name);
        const std::string at = path("C/" + p.folder + "/");
        EXPECT_EQ(read_bytes(at + "RC.TXT"), "rc" + std::to_string(c.status) + "\r\n")
            << "exit status";
        EXPECT_EQ(read_bytes(at + "OUT.TXT"), c.out);
        EXPECT_EQ(read_bytes(at + "ERR.TXT"), dos_err(c.err)) << "standard error";
        std::vector<std::string> folders;
        EXPECT_EQ(files_in(path("BACK" + std::to_string(p.image) + "/" + p.folder), &folders),
                  c.end);
        std::vector<std::string> directories;
        for (const auto& [name, kind] : c.others) directories.push_back(name);
        EXPECT_EQ(folders, directories);
        for (const std::string& name : read_only_at_end(c)) {
            EXPECT_TRUE(fat_is_read_only(images[p.image], "::/" + p.folder + "/" + name))
                << name << " lost its read-only attribute";
        }
        // A new file that replaces a hidden one is hidden too; any other is not.
        std::vector<std::string> hidden_at_end;
        for (const auto& [name, bytes] : c.end) {
            if (fat_is_hidden(images[p.image], "::/" + p.folder + "/" + name)) {
                hidden_at_end.push_back(name);
            }
        }
        EXPECT_EQ(hidden_at_end, c.end_hidden);
    }
    return played.size();
}

TEST_F(DosDisk, ScenarioTableOnFatImages) {
    EXPECT_GT(play_on_fat_images([](const Scenario&) { return true; }, true), 60u);
}

// DOSBox's FAT driver writes and deletes a read-only file: without the guard, only the
// program's own rule keeps every scenario with one (QUR.CFG at a save, START.BAT at a
// reinstall, a list at uninstall) ending as on a real DOS.
TEST_F(DosDisk, ReadOnlyFilesRefusedWithoutTheGuard) {
    EXPECT_GE(play_on_fat_images([](const Scenario& c) { return !c.read_only.empty(); }, false),
              3u);
}

// A QUR.CFG that vanished while the editor was open is made anew at Q: the file grows from
// nothing by writing, which DOSBox's FAT driver takes (a seek past the end it stops at the
// end). VANISH.COM deletes it once the first answer has been read and the settings loaded.
TEST_F(DosDisk, SettingsThatVanishedAreCreatedAnewOnQuit) {
    std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/VANISH.COM", path("C/VANISH.COM"));
    const std::string image = path("MAIN.IMG");
    std::filesystem::create_directories(path("TREE/S000"));
    write_bytes(path("TREE/S000/QUR.CFG"), stored_form(kBase));
    std::filesystem::create_directory(path("C/S000"));
    write_bytes(path("C/S000/IN.TXT"), "1\nd\n8\nq\n4\n");
    fat_make(image);
    fat_put(image, path("TREE"));
    run_batch("VANISH.COM > NUL\n" + program_run('D', "S000"), {image});
    fat_get(image, path("BACK"));
    Settings saved = kBase;
    saved.day_delay = 8;
    const std::string pass = menu_screen() + kNormalColour;
    EXPECT_EQ(read_bytes(path("C/S000/RC.TXT")), "rc0\r\n");
    EXPECT_EQ(read_bytes(path("C/S000/OUT.TXT")),
              pass + screen(kBase) + kDayDelayPrompt + screen(saved) + pass);
    std::vector<std::string> folders;
    EXPECT_EQ(files_in(path("BACK/S000"), &folders), (Files{{"QUR.CFG", stored_form(saved)}}));
    EXPECT_FALSE(fat_is_hidden(image, "::/S000/QUR.CFG"));
    EXPECT_FALSE(fat_is_read_only(image, "::/S000/QUR.CFG"));
}

// A copy's temporary file takes the attributes of the file it is to replace, so a leftover of
// one can be hidden, system or both: the next install finds and removes each.
TEST_F(DosDisk, InstallRemovesALeftoverWithTheSystemAttribute) {
    const std::string image = path("MAIN.IMG");
    Files start = with(kNode, {{"QUR04242.TMP", "IGMS\\ONE.EXE Fi"},
                               {"QUR00001.TMP", "IGMS\\ONE"},
                               {"QUR00002.TMP", "IGMS"}});
    std::filesystem::create_directories(path("TREE/S000"));
    for (const auto& [name, bytes] : start) write_bytes(path("TREE/S000/" + name), bytes);
    std::filesystem::create_directory(path("C/S000"));
    write_bytes(path("C/S000/IN.TXT"), "2\n4\n");
    fat_make(image);
    fat_put(image, path("TREE"));
    fat_set_system(image, {"::/S000/QUR04242.TMP", "::/S000/QUR00001.TMP"});
    fat_set_hidden(image, {"::/S000/QUR00001.TMP", "::/S000/QUR00002.TMP"});
    run_batch(program_run('D', "S000"), {image});
    fat_get(image, path("BACK"));
    EXPECT_EQ(read_bytes(path("C/S000/RC.TXT")), "rc0\r\n");
    EXPECT_EQ(read_bytes(path("C/S000/ERR.TXT")), "");
    std::vector<std::string> folders;
    EXPECT_EQ(files_in(path("BACK/S000"), &folders), kInstalled);
}

// The DOS program reads and writes its text in blocks of 8 KiB. A list with a carriage
// return, a line feed, both, or a Ctrl-Z just before, on and just after a block's edge, or
// inside a line in the middle of a block, is copied as on every other host. All in one DOSBox
// start, each in a folder of its own. The benchmark's one-pass peer, TXTCOPY.COM, copies each
// list too, and must give the same bytes.
TEST_F(DosDisk, TextCopyAtTheEdgesOfTheBlocks) {
    constexpr size_t kBlock = 8192;
    const char* const marks[] = {"\r", "\n", "\r\n", "\x1a"};
    std::vector<std::pair<std::string, std::string>> cases;  // folder, list
    std::string batch;
    const std::string cfg = stored_form(Settings{});
    for (const char* mark : marks) {
        // Also once inside a block, where a whole window of bytes is scanned at once.
        for (size_t at :
             {kBlock - 2, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock - 1, kBlock + 100}) {
            // Lines of 50 bytes, then the mark at that offset, then more lines after it.
            std::string list;
            for (size_t i = 0; list.size() < at; ++i) {
                list += std::string(48, static_cast<char>('a' + i % 26)) + "\r\n";
            }
            list.resize(at);
            list += mark;
            list += "after the edge\r\n" + std::string(100, 'z') + "\r\nlast line";
            char folder[16];
            snprintf(folder, sizeof folder, "T%03zu", cases.size());
            std::filesystem::create_directories(path(std::string("C/") + folder));
            write_bytes(path(std::string("C/") + folder + "/QUR.CFG"), cfg);
            write_bytes(path(std::string("C/") + folder + "/3RDPARTY.DAT"), list);
            write_bytes(path(std::string("C/") + folder + "/IN.TXT"), "2\n4\n");
            batch += program_run('C', folder);
            batch += "C:\\TXTCOPY.COM 3RDPARTY.DAT PEER.DAT\n";
            cases.emplace_back(folder, list);
        }
    }
    run_batch(batch, {});
    for (const auto& [folder, list] : cases) {
        SCOPED_TRACE(folder);
        const std::string at = path("C/" + folder + "/");
        EXPECT_EQ(read_bytes(at + "RC.TXT"), "rc0\r\n");
        EXPECT_EQ(read_bytes(at + "ERR.TXT"), "");
        EXPECT_TRUE(read_bytes(at + "QURPARTY.DAT") == reference::text_copy(list))
            << "the copy differs";
        EXPECT_TRUE(read_bytes(at + "PEER.DAT") == reference::text_copy(list))
            << "the benchmark's peer copies otherwise";
        EXPECT_EQ(read_bytes(at + "3RDPARTY.DAT"), list);
    }
}

}  // namespace

// The FreeDOS package, QURSETUP.ZIP: laid out as FreeDOS's package tools install it, its
// entry's fields, DOS text and 8.3 names, its README true to it; then unzipped onto a FAT disk
// as they would unpack it, and the program run from its BIN folder in DOSBox on a node there.
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dosbox.h"
#include "fat_image.h"
#include "harness.h"
#include "scenarios.h"
#include "tmux_pane.h"

namespace {

const std::string kZip = QURSETUP_FREEDOS_ZIP;
const std::string kProgram = QURSETUP_DOS_COM;
const std::string kSource = SOURCE_DIR;

const std::vector<std::string> kEntries = {
    "APPINFO/QURSETUP.LSM",      "BIN/QURSETUP.COM",         "DOC/QURSETUP/README.TXT",
    "DOC/QURSETUP/QURERROR.TXT", "DOC/QURSETUP/LICENSE.TXT", "DOC/QURSETUP/QUR.CFG",
};

// Whether a name is a DOS 8.3 name in upper case: up to 8 characters, then up to 3 after a dot.
bool dos_name(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    for (char c : base + ext) {
        if (!(std::isupper(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// Whether every line of the text ends in CR LF, and no CR or LF stands alone.
bool dos_text(const std::string& text) {
    if (text.empty() || text.substr(text.size() - 2) != "\r\n") return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
    }
    return true;
}

class FreedosPackage : public ScratchTest {
   protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(kZip)) << kZip << " is not built";
        ASSERT_FALSE(shell_output("command -v unzip").empty()) << "unzip is needed";
        shell_output("unzip -q " + shell_quote(kZip) + " -d " + shell_quote(path("ROOT")));
    }
    std::string unpacked(const std::string& entry) const {
        return read_bytes(path("ROOT/" + entry));
    }
};

TEST_F(FreedosPackage, HoldsTheFreedosLayoutInDosNamesAndDosText) {
    std::istringstream listing(shell_output("unzip -Z1 " + shell_quote(kZip)));
    std::vector<std::string> entries;
    for (std::string line; std::getline(listing, line);) entries.push_back(line);
    EXPECT_EQ(entries, kEntries);
    for (const std::string& entry : entries) {
        std::istringstream parts(entry);
        for (std::string part; std::getline(parts, part, '/');) {
            EXPECT_TRUE(dos_name(part)) << entry << ": " << part << " is no 8.3 name";
        }
    }
    for (const char* text : {"APPINFO/QURSETUP.LSM", "DOC/QURSETUP/README.TXT",
                             "DOC/QURSETUP/QURERROR.TXT", "DOC/QURSETUP/LICENSE.TXT"}) {
        EXPECT_TRUE(dos_text(unpacked(text))) << text << " is not DOS text";
    }
    EXPECT_TRUE(unpacked("BIN/QURSETUP.COM") == read_bytes(kProgram)) << "not the DOS build";
    EXPECT_TRUE(unpacked("DOC/QURSETUP/QUR.CFG") == read_bytes(kSource + "/docs/starter/QUR.CFG"))
        << "not the starter QUR.CFG";
    EXPECT_EQ(unpacked("DOC/QURSETUP/QURERROR.TXT"), read_bytes(kSource + "/docs/QURERROR.TXT"));
}

// FDINST and FDNPKG take the package by its 8.3 name, that of its entry; the README names the
// package so, and the starter QUR.CFG where the package holds it.
TEST_F(FreedosPackage, NameAndReadmeAreTrueToThePackage) {
    const std::string name = std::filesystem::path(kZip).filename().string();
    EXPECT_TRUE(dos_name(name)) << name;
    EXPECT_EQ(name, "QURSETUP.ZIP") << "not named as its entry, APPINFO/QURSETUP.LSM";
    // The same README goes into the DOS .zip, whose starter is STARTER\QUR.CFG: it says which
    // package holds which. Its lines are read as one text.
    std::string readme;
    for (char c : unpacked("DOC/QURSETUP/README.TXT")) {
        if (c == '\n') continue;
        readme += c == '\r' ? ' ' : c;
    }
    for (const char* text :
         {"STARTER\\QUR.CFG in the DOS .zip", "DOC\\QURSETUP\\QUR.CFG in the FreeDOS package",
          "%DOSDIR%\\DOC\\QURSETUP\\QURERROR.TXT from the FreeDOS package",
          "FDINST INSTALL QURSETUP.ZIP"}) {
        EXPECT_NE(readme.find(text), std::string::npos) << "README.TXT does not name " << text;
    }
}

TEST_F(FreedosPackage, EntryHasEveryFieldOfAnLsm) {
    std::istringstream lsm(unpacked("APPINFO/QURSETUP.LSM"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(lsm, line);)
        lines.push_back(line.substr(0, line.find('\r')));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Begin3");
    EXPECT_EQ(lines.back(), "End");
    std::map<std::string, std::string> fields;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        size_t colon = lines[i].find(':');
        ASSERT_NE(colon, std::string::npos) << "no field: " << lines[i];
        size_t value = lines[i].find_first_not_of(' ', colon + 1);
        fields[lines[i].substr(0, colon)] =
            value == std::string::npos ? "" : lines[i].substr(value);
    }
    for (const char* name :
         {"Title", "Version", "Entered-date", "Description", "Keywords", "Author", "Maintained-by",
          "Primary-site", "Platforms", "Copying-policy"}) {
        EXPECT_FALSE(fields[name].empty()) << name << " is missing or empty";
    }
    EXPECT_EQ(fields["Title"], "qursetup");
    EXPECT_EQ(fields["Version"], QURSETUP_VERSION);
    const std::string& date = fields["Entered-date"];
    EXPECT_TRUE(date.size() == 10 && date[4] == '-' && date[7] == '-') << date;
    EXPECT_EQ(fields["Copying-policy"], "MIT");
    EXPECT_EQ(fields.size(), 10u) << "a field that FreeDOS's entries do not have";
}

// Unzipped into the root of a FAT disk, as FreeDOS unpacks a package into its folder; then in
// a node on that disk, the starter copied in, the settings changed and the rotation installed
// by D:\BIN\QURSETUP.COM. In a node without QUR.CFG, the line that names the failure says
// where the package's QURERROR.TXT is.
TEST_F(FreedosPackage, RunsFromBinOnAFatDisk) {
    ASSERT_TRUE(have_dosbox()) << "dosbox is needed for this test";
    ASSERT_TRUE(have_fat_tools()) << "mtools and dosfstools are needed for this test";
    std::filesystem::create_directory(path("ROOT/GAME"));
    std::filesystem::create_directory(path("ROOT/GAME2"));
    Files node = with(kNode, {}, {"QUR.CFG"});
    for (const auto& [name, bytes] : node) write_bytes(path("ROOT/GAME/" + name), bytes);
    const std::string image = path("PKG.IMG");
    fat_make(image);
    fat_put(image, path("ROOT"));

    std::filesystem::create_directory(path("C"));
    write_bytes(path("C/IN.TXT"), "1\nI\n5\nQ\n2\n4\n");
    std::filesystem::copy_file(std::string(DOS_HELPERS_DIR) + "/ERRTO.COM", path("C/ERRTO.COM"));
    write_bytes(
        path("C/RUN.BAT"),
        dos_lines("@echo off\nd:\ncd \\GAME\ncopy D:\\DOC\\QURSETUP\\QUR.CFG > NUL\n"
                  "D:\\BIN\\QURSETUP.COM < C:\\IN.TXT > C:\\OUT.TXT\n"
                  "if errorlevel 1 goto failed\necho rc0> C:\\RC.TXT\ngoto done\n"
                  ":failed\necho rc1> C:\\RC.TXT\n:done\ncd \\GAME2\n"
                  "C:\\ERRTO.COM C:\\ERR.TXT D:\\BIN\\QURSETUP.COM < C:\\IN.TXT > NUL\nc:\n"));
    std::string log = run_dosbox(path("C"), "RUN.BAT", 60, {image});
    EXPECT_EQ(log.find("Illegal"), std::string::npos) << log;
    EXPECT_EQ(read_bytes(path("C/RC.TXT")), "rc0\r\n");
    EXPECT_NE(read_bytes(path("C/OUT.TXT")).find("(2) - Install"), std::string::npos);
    EXPECT_EQ(read_bytes(path("C/ERR.TXT")),
              "QURSETUP: QUR.CFG: no such file (QURERROR.TXT is "
              "D:\\BIN\\..\\DOC\\QURSETUP\\QURERROR.TXT)\r\n");

    fat_get(image, path("BACK"));
    std::string settings = unpacked("DOC/QURSETUP/QUR.CFG");
    settings[10] = 5;  // IGM Amount, the sixth word
    std::vector<std::string> folders;
    EXPECT_EQ(files_in(path("BACK/GAME"), &folders), with(kInstalled, {{"QUR.CFG", settings}}));
    // The package stays as it was unpacked.
    for (const std::string& entry : kEntries) {
        EXPECT_TRUE(read_bytes(path("BACK/" + entry)) == unpacked(entry)) << entry << " changed";
    }
}

}  // namespace

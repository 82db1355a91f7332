/*
 * Drives mkfs.fat and mtools through the shell to build, fill, mark and read back FAT images. No
 * state is kept between calls: the image's name alone decides, each time, whether it is a bare
 * floppy or a disk with a partition to skip. An image has to be made first, since the other calls
 * work on the file system already in it. Tool failures are not reported to the caller; they show
 * only in what the image holds afterwards.
 */
#include "fat_image.h"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tmux_pane.h"

namespace {

// A hard disk image's file system starts at sector 63, behind its partition table.
constexpr long kPartitionStart = 63 * 512;

// Case counts, and the suffix alone is not enough: "A.HDD" is a hard disk, "a.hdd" and ".HDD" are
// floppies.
bool is_hard_disk(const std::string& image) {
    return image.size() > 4 && image.compare(image.size() - 4, 4, ".HDD") == 0;
}

// mtools on the image, quietly, without its check of the drive's geometry.
std::string mtools(const std::string& command, const std::string& image, const std::string& args) {
    // mtools reads "@@" and a number as a byte offset into the image, so a hard disk becomes
    // "X.HDD@@32256".
    std::string target =
        image + (is_hard_disk(image) ? "@@" + std::to_string(kPartitionStart) : "");
    // Only the target is quoted here; args reach the shell as they stand, so quoting is up to the
    // caller. Error text is returned mixed with the output.
    return shell_output("MTOOLS_SKIP_CHECK=1 " + command + " -i " + shell_quote(target) + " " +
                        args + " 2>&1");
}

// A partition table with one FAT16 partition from sector 63 to the end of the image.
std::string partition_table(uint32_t sectors) {
    std::string mbr(512, '\0');
    // Unsigned, so sectors must be above 63 or this wraps. The entry stores it low byte first with
    // a zero top byte, which limits it to 24 bits: 6048 sectors give 5985, stored as 0x61, 0x17,
    // 0, 0.
    const uint32_t count = sectors - 63;
    const unsigned char entry[16] = {0,
                                     1,
                                     1,
                                     0,
                                     0x06,
                                     0xFE,
                                     0xFF,
                                     0xFF,
                                     63,
                                     0,
                                     0,
                                     0,
                                     static_cast<unsigned char>(count & 0xFF),
                                     static_cast<unsigned char>((count >> 8) & 0xFF),
                                     static_cast<unsigned char>((count >> 16) & 0xFF),
                                     0};
    mbr.replace(446, 16, reinterpret_cast<const char*>(entry), 16);
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    return mbr;
}

// Joins the digits on mdir's closing line, which groups them with spaces: "1 457 664 bytes free"
// gives 1457664. Without such a line the result is -1.
long free_bytes(const std::string& image) {
    std::string listing = mtools("mdir", image, "::/");
    size_t end = listing.find(" bytes free");
    if (end == std::string::npos) return -1;
    size_t start = listing.rfind('\n', end);
    std::string digits;
    for (size_t i = start == std::string::npos ? 0 : start; i < end; ++i) {
        if (isdigit(static_cast<unsigned char>(listing[i]))) digits += listing[i];
    }
    return digits.empty() ? -1 : std::stol(digits);
}

}  // namespace

bool have_fat_tools() {
    return !shell_output(
                "command -v mcopy && command -v mkfs.fat || "
                "command -v /sbin/mkfs.fat")
                .empty();
}

void fat_make(const std::string& image) {
    // mkfs.fat -C refuses to write over an existing file.
    std::filesystem::remove(image);
    if (!is_hard_disk(image)) {
        shell_output("PATH=$PATH:/sbin:/usr/sbin mkfs.fat -C " + shell_quote(image) +
                     " 1440 >/dev/null 2>&1");
        return;
    }
    // DOSBox takes an image over 2,880 KB of whole cylinders (16 heads, 63 sectors) as a hard
    // disk: six of them, with one cluster a sector.
    const uint32_t sectors = 6 * 16 * 63;
    std::string bytes = partition_table(sectors);
    bytes.resize(sectors * 512, '\0');
    // The temporary stream closes at the end of this statement, so the whole image is on disk
    // before mkfs.fat opens it.
    std::ofstream(image, std::ios::binary) << bytes;
    // The offset is in sectors but the size in 1,024-byte blocks: 5985 / 2 gives 2992, leaving the
    // odd last sector unused. Two sectors a cluster would leave under 3,000 clusters, too few for
    // FAT16, which starts at 4,085.
    shell_output("PATH=$PATH:/sbin:/usr/sbin mkfs.fat --offset 63 -h 63 -F 16 -s 1 " +
                 shell_quote(image) + " " + std::to_string((sectors - 63) / 2) +
                 " >/dev/null 2>&1");
}

void fat_put(const std::string& image, const std::string& host_dir) {
    std::string sources;
    // Only the top level is listed; -s makes mcopy descend into the folders.
    for (const auto& entry : std::filesystem::directory_iterator(host_dir)) {
        sources += " " + shell_quote(entry.path().string());
    }
    if (!sources.empty()) mtools("mcopy", image, "-s -Q" + sources + " ::/");
}

static void set_attribute(const std::string& image, const std::vector<std::string>& files,
                          const char* flag) {
    std::string names;
    for (const std::string& file : files) names += " " + shell_quote(file);
    if (!names.empty()) mtools("mattrib", image, flag + names);
}

static bool has_attribute(const std::string& image, const std::string& file, char letter) {
    // "  A  H R     ::/S001/QUR.CFG": the attribute letters come before the name.
    std::string line = mtools("mattrib", image, shell_quote(file));
    // The search stops before the path, or the R in "QUR.CFG" would pass for the read-only letter.
    // Output without "::" counts as not set.
    size_t name = line.find("::");
    return name != std::string::npos && line.substr(0, name).find(letter) != std::string::npos;
}

void fat_set_read_only(const std::string& image, const std::vector<std::string>& files) {
    set_attribute(image, files, "+r");
}

bool fat_is_read_only(const std::string& image, const std::string& file) {
    return has_attribute(image, file, 'R');
}

void fat_set_hidden(const std::string& image, const std::vector<std::string>& files) {
    set_attribute(image, files, "+h");
}

bool fat_is_hidden(const std::string& image, const std::string& file) {
    return has_attribute(image, file, 'H');
}

void fat_set_system(const std::string& image, const std::vector<std::string>& files) {
    set_attribute(image, files, "+s");
}

void fat_fill(const std::string& image, const std::string& name) {
    long left = free_bytes(image);
    // Covers both a full image and an unreadable listing (-1); no file is added then.
    if (left <= 0) return;
    const std::string filler = image + "." + name;
    std::ofstream(filler, std::ios::binary) << std::string(static_cast<size_t>(left), 'f');
    mtools("mcopy", image, shell_quote(filler) + " ::/" + name);
    std::filesystem::remove(filler);
}

void fat_get(const std::string& image, const std::string& host_dir) {
    std::filesystem::create_directories(host_dir);
    // The quotes leave the wildcard to mtools instead of the host's shell, and -n overwrites files
    // already in host_dir without asking.
    mtools("mcopy", image, "-s -n -Q '::/*' " + shell_quote(host_dir + "/"));
}

/*
 * Runs DOS batch files in a headless DOSBox and handles the bytes that go in and come out.
 * run_dosbox mounts a host folder as drive C, calls the batch there and returns the emulator's own
 * log, so results of the DOS programs come back as files in that folder. The other helpers convert
 * text to DOS line ends, build expected error output and a companion program, and read or write
 * files byte for byte.
 */
#include "dosbox.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tmux_pane.h"

bool have_dosbox() {
    return !shell_output("command -v dosbox").empty();
}

std::string run_dosbox(const std::string& dir, const std::string& batch, int seconds,
                       const std::vector<std::string>& images) {
    // With no trailing slash on dir this names a sibling folder, so the configuration and log stay
    // off drive C and out of listings of dir.
    const std::string home = dir + ".dosbox";
    std::filesystem::create_directories(home);
    const std::string conf = home + "/dosbox.conf";
    std::string mounts;
    char drive = 'd';
    // Letters follow the order of images: the first is D, the second E. Only an upper-case .HDD
    // ending selects a hard disk.
    for (const std::string& image : images) {
        bool hard_disk = image.size() > 4 && image.compare(image.size() - 4, 4, ".HDD") == 0;
        mounts += std::string("imgmount ") + drive++ + " \"" + image + "\"" +
                  (hard_disk ? " -t hdd -fs fat\n" : " -t floppy\n");
    }
    // The temporary stream closes at the end of this statement, so the configuration is on disk
    // before DOSBox starts.
    std::ofstream(conf) << "[sdl]\noutput=surface\n[dosbox]\nmachine=svga_s3\nmemsize=16\n"
                           "[cpu]\ncore=dynamic\ncycles=max\n[mixer]\nnosound=true\n"
                           "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                           "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
                           "[joystick]\njoysticktype=none\n"
                           "[serial]\nserial1=disabled\nserial2=disabled\n[ipx]\nipx=false\n"
                           "[dos]\nkeyboardlayout=none\n"
                           "[autoexec]\nmount c \""
                        << dir << "\"\n"
                        << mounts << "c:\ncall " << batch << "\nexit\n";
    const std::string log = home + "/dosbox.log";
    // DOSBox waits rather than fails on a batch file that never returns: bound it.
    shell_output("HOME=" + shell_quote(home) +
                 " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 2 " +
                 std::to_string(seconds) + " dosbox -conf " + shell_quote(conf) + " >" +
                 shell_quote(log) + " 2>&1 </dev/null");
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove_all(home);
    return text;
}

// Expects bare \n line ends: a\nb becomes a\r\nb, while an existing \r\n would become \r\r\n.
std::string dos_lines(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string dos_err(const std::string& err) {
    const std::string native = "qursetup: ";
    if (err.compare(0, native.size(), native) != 0) return err;
    // The DOS program ends the line as DOS does, whatever the host's own line end is.
    std::string rest = err.substr(native.size());
    // Tested before the bare \n, which would also match \r\n and leave the \r behind.
    if (rest.ends_with("\r\n")) {
        rest.resize(rest.size() - 2);
    } else if (rest.ends_with('\n')) {
        rest.pop_back();
    }
    return "QURSETUP: " + rest + "\r\n";
}

std::string stub_companion() {
    std::ifstream file(std::string(PEERS_DIR) + "/qurboot.hex");
    std::string hex((std::istreambuf_iterator<char>(file)), {});
    std::string bytes;
    // Two hex digits make one byte, so 0aff gives 10 and 255; a newline at a pair's start ends the
    // data.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (hex[i] == '\n') break;
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A file that cannot be opened reads as an empty string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::map<std::string, std::string> files_in(const std::string& dir,
                                            std::vector<std::string>* folders) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            // Subfolders are not entered; their names are appended to folders, or dropped when it
            // is null.
            if (folders != nullptr) folders->push_back(name);
        } else {
            files[name] = read_bytes(entry.path().string());
        }
    }
    return files;
}

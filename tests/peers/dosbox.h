// DOSBox, headless, as the DOS that runs the node: a folder mounted as drive C and a batch
// file run in it, bounded in time, with a configuration of its own so that nothing is read
// from or written to the user's home.
#pragma once

#include <map>
#include <string>
#include <vector>

// Whether DOSBox is installed.
bool have_dosbox();

// Runs "call BATCH" (a batch file in dir, given by its DOS name) on dir mounted as C:, and
// waits until DOSBox ends or seconds pass. Returns what DOSBox logged. Each of images, a FAT
// disk image, is mounted as the next drive: D:, E:, ... (one whose name ends in ".HDD" as a
// hard disk, any other as a floppy).
std::string run_dosbox(const std::string& dir, const std::string& batch, int seconds = 60,
                       const std::vector<std::string>& images = {});

// DOS text: each line feed as carriage return and line feed.
std::string dos_lines(const std::string& text);

// The stand-in for the companion program, built from qurboot.asm: it records its command tail
// in QURBOOT.LOG.
std::string stub_companion();

// What a run of the scenario table prints on standard error, as the DOS program prints it:
// it names itself QURSETUP, in upper case as DOS names programs, and ends the line with
// carriage return and line feed.
std::string dos_err(const std::string& err);

// A host file's bytes, and a host file written with exactly these bytes.
std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

// The files in a host folder, by name, with their bytes; the names of its folders go to
// folders when it is given.
std::map<std::string, std::string> files_in(const std::string& dir,
                                            std::vector<std::string>* folders = nullptr);

// A FAT disk image made and read on this side with dosfstools and mtools, for DOSBox to mount
// as a drive: unlike a mounted host folder, it keeps DOS attributes and it fills up. An image
// whose name ends in ".HDD" is a hard disk of some 3 MB with one FAT16 partition (DOSBox's
// FAT driver reports a full disk only there); any other is a 1,440 KB floppy. Both have
// 512-byte clusters.
#pragma once

#include <string>
#include <vector>

// Whether mkfs.fat and mtools are installed.
bool have_fat_tools();

// A new, empty image.
void fat_make(const std::string& image);

// Copies what host_dir holds, folders and all, into the image's root.
void fat_put(const std::string& image, const std::string& host_dir);

// Sets the read-only attribute of each file, named by its path in the image ("::/S001/A.TXT").
void fat_set_read_only(const std::string& image, const std::vector<std::string>& files);

// Whether the file in the image has the read-only attribute.
bool fat_is_read_only(const std::string& image, const std::string& file);

// Sets the hidden attribute of each file, and tells whether one has it, as the read-only ones.
void fat_set_hidden(const std::string& image, const std::vector<std::string>& files);
bool fat_is_hidden(const std::string& image, const std::string& file);

// Sets the system attribute of each file.
void fat_set_system(const std::string& image, const std::vector<std::string>& files);

// Takes what the image has left with one file of the name in its root.
void fat_fill(const std::string& image, const std::string& name);

// Copies the whole image, folders and all, into host_dir.
void fat_get(const std::string& image, const std::string& host_dir);

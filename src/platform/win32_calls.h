// The Win32 calls through which the Windows host works on files and on the directory's lock,
// as a table. It holds the real calls; a test may point an entry elsewhere to make a call fail,
// or to see what it was given, and nothing else ever changes it. Standard input and output and
// the console do not go through it. Each entry has the type of the call it stands for, its
// calling convention included.
#pragma once

#include <windows.h>

struct Win32Calls {
    // The calls on open files.
    decltype(&CreateFileA) create_file;
    decltype(&ReadFile) read_file;
    decltype(&WriteFile) write_file;
    decltype(&SetFilePointerEx) set_file_pointer;
    decltype(&SetEndOfFile) set_end_of_file;
    decltype(&GetFileSizeEx) get_file_size;
    decltype(&FlushFileBuffers) flush_file_buffers;
    decltype(&GetFileType) get_file_type;
    decltype(&CloseHandle) close_handle;
    // The calls that change names.
    decltype(&MoveFileExA) move_file;
    decltype(&CreateHardLinkA) create_hard_link;
    decltype(&DeleteFileA) delete_file;
    // The calls that decide what a name is: whether it is there, a file, and read-only.
    decltype(&GetFileAttributesA) get_file_attributes;
    decltype(&FindFirstFileA) find_first_file;
    decltype(&FindNextFileA) find_next_file;
    decltype(&FindClose) find_close;
    // The calls that name the directory's lock: its identity, its paths and the mutex.
    decltype(&GetFileInformationByHandle) get_file_information;
    decltype(&GetFinalPathNameByHandleW) get_final_path;
    decltype(&GetFullPathNameW) get_full_path;
    decltype(&CreateMutexA) create_mutex;
};

extern Win32Calls g_win32_calls;

// A fixture that runs each test in a fresh current directory, for code that works on the
// program's fixed file names.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_files.h"

class ScratchCwd : public ::testing::Test {
   protected:
    void SetUp() override {
        char name[] = "/tmp/qursetup-unit-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static void put(const char* name, const std::string& bytes) {
        put_file(name, bytes);
    }
    static std::string get(const char* name) {
        return get_file(name);
    }
    static bool has(const char* name) {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(name, ignored));
    }

    std::filesystem::path dir_;
    std::filesystem::path old_;
};

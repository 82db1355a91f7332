// Plays the scenario table against the program built here (or, with QURSETUP_EXE, the Windows
// one under Wine), with standard input from a pipe and from a file.
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <string>

#include "harness.h"
#include "scenarios.h"

namespace {

ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Scenarios : public ScratchTest,
                  public ::testing::WithParamInterface<std::tuple<Scenario, Input>> {};

TEST_P(Scenarios, OutputAndEveryFileLeft) {
    const auto& [c, in] = GetParam();
    const char* exe = getenv("QURSETUP_EXE");
    if (exe != nullptr && *exe != '\0' && !c.not_under_wine.empty())
        GTEST_SKIP() << c.not_under_wine;
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, bytes] : c.start) {
        put(name, bytes);
        inodes[name] = inode_of(path(name));
    }
    for (const std::string& name : c.read_only) ASSERT_EQ(chmod(path(name).c_str(), 0444), 0);
    for (const auto& [name, kind] : c.others) ASSERT_TRUE(make_entry(dir_, name, kind)) << name;
    RunResult r = run(c.input, in);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    Files left;
    for (const std::string& name : names()) {
        if (!c.others.count(name)) left[name] = get(name);
    }
    EXPECT_EQ(left, c.end);
    for (const auto& [name, kind] : c.others) {
        EXPECT_TRUE(entry_is(dir_, name, kind)) << name << " is not as it was";
    }
    for (const auto& [from, to] : c.moved) {
        EXPECT_EQ(inode_of(path(to)), inodes[from]) << to << " is not the file " << from << " was";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Scenarios,
                         ::testing::Combine(::testing::ValuesIn(scenarios()),
                                            ::testing::Values(Input::kPipe, Input::kFile)),
                         [](const auto& p) {
                             return std::get<0>(p.param).name +
                                    (std::get<1>(p.param) == Input::kPipe ? "_Pipe" : "_File");
                         });

}  // namespace

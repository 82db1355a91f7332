// The forked child's helpers, on their own.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "child_node.h"

namespace {

// A file that is not there fails the test that asked for it, by its name, and reads as empty.
TEST(ChildNode, ReadFileNamesAFileThatIsNotThere) {
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(child_node::read_file("/nonexistent/QUR.CFG"), ""),
                            "/nonexistent/QUR.CFG: cannot be read");
}

}  // namespace

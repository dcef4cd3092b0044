// Main of every test executable: the stand-in root points at a fresh
// temporary directory before any test runs.
#include <gtest/gtest.h>

#include "test_support.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tw::test::stand_in_root();
    return RUN_ALL_TESTS();
}

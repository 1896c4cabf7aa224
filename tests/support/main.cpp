// The test programs' main: GoogleTest's, unless this copy of the program was
// started to run one piece of a test in a fresh process (support/child.h).
#include "support/child.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (const auto status = testsupport::run_child_part(argc, argv)) return *status;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

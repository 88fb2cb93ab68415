// Tests run with the test switch on: the modules linked here and the backend copy the bridge
// loads (CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR) are the testing ones. install_test checks the
// other side: the installed backend has none of it.
#include "testing/test_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using tarnwick::core::TestSwitch;

TEST(TestSwitch, IsOnInTestsAndReadsItsKnobs)
{
    EXPECT_TRUE(TestSwitch::on());
    ::unsetenv("TARNWICK_TEST_EXAMPLE");
    EXPECT_FALSE(TestSwitch::knob("EXAMPLE").has_value());
    ::setenv("TARNWICK_TEST_EXAMPLE", "7", 1);
    EXPECT_EQ(TestSwitch::knob("EXAMPLE"), "7");
    ::unsetenv("TARNWICK_TEST_EXAMPLE");

    const char* folder = std::getenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR");
    ASSERT_NE(folder, nullptr);
    EXPECT_NE(std::string(folder).find("/lib/tarnwick-testing"), std::string::npos) << folder;
}

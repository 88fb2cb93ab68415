#include "testing/test_switch.h"

#ifdef TARNWICK_TESTING
#include <cstdlib>
#endif

namespace tarnwick::core {

#ifdef TARNWICK_TESTING

namespace {

// Marks the testing copy: the installed backend holds neither this text nor the knobs' prefix
// (install_test reads the installed file for both).
[[gnu::used]] const char kTestingMark[] = "tarnwick-testing-backend";

} // namespace

bool TestSwitch::on()
{
    return kTestingMark[0] != '\0';
}

std::optional<std::string> TestSwitch::knob(std::string_view name)
{
    const std::string variable = "TARNWICK_TEST_" + std::string(name);
    if (const char* value = std::getenv(variable.c_str()))
        return std::string(value);
    return std::nullopt;
}

#else

bool TestSwitch::on()
{
    return false;
}

std::optional<std::string> TestSwitch::knob(std::string_view)
{
    return std::nullopt;
}

#endif

} // namespace tarnwick::core

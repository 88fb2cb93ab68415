// The one switch for behaviour that only tests may have (lighter key stretching, shorter
// deadlines, test keys). This file is compiled twice: into the installed backend, where the
// switch is off and no knob is read, whatever the environment holds; and, with TARNWICK_TESTING,
// into a second copy of the backend (build/lib/tarnwick-testing/) that only the tests load,
// through CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR. The copy is never installed.
//
// A knob is the environment variable "TARNWICK_TEST_" + its name; README lists them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

class TestSwitch {
public:
    // True only in the testing copy.
    [[nodiscard]] static bool on();
    // The knob's value from the environment, in the testing copy only; nullopt when it is unset
    // or in the installed backend.
    [[nodiscard]] static std::optional<std::string> knob(std::string_view name);
};

} // namespace tarnwick::core

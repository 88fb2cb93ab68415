// The opened backend library and the lookup of its entry points by name.
#pragma once

#include <string>

namespace tarnwick::bindings {

class NativeBinding {
public:
    // Finds and opens the backend library (see core_lib.cpp for the order of attempts).
    static NativeBinding open();
    // Opens the library at `path`; `debugText` says how it was found.
    static NativeBinding openPath(const std::string& path, const std::string& debugText);

    // The entry's address; throws ArgumentError with the debug text when it is missing.
    [[nodiscard]] void* lookup(const char* name) const;
    [[nodiscard]] const std::string& debugText() const { return m_debugText; }
    [[nodiscard]] const std::string& path() const { return m_path; }

private:
    void* m_handle = nullptr;  // Never closed: the backend lives as long as the process.
    std::string m_path;
    std::string m_debugText;
};

}  // namespace tarnwick::bindings

/*
 * Finds the backend library, opens it and resolves its symbols. `open` tries the candidate folders
 * in order and passes the first existing file to `openPath`; the installed location comes last and
 * is opened without an existence check. Notes on failed attempts travel along in the debug text,
 * which `lookup` adds to its error.
 */
#include "native_binding.h"

#include "errors.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>

namespace tarnwick::bindings {

namespace {

constexpr const char* kFileName = "libcore_lib_tarnwick.so";

// The folder of the program itself, for the installed copy beside it.
std::filesystem::path programFolder()
{
    // With an error code an unreadable link gives an empty path instead of an exception.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

NativeBinding NativeBinding::openPath(const std::string& path, const std::string& debugText)
{
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so they are reached through this
    // handle.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        throw ArgumentError("Failed to load dynamic library '" + path + "': " +
                            (reason ? reason : "unknown error"));
    }
    NativeBinding b;
    b.m_handle = handle;
    b.m_path = path;
    b.m_debugText = "by open(" + path + ")" + debugText;
    return b;
}

NativeBinding NativeBinding::open()
{
    namespace fs = std::filesystem;
    std::string debug;
    // 1. A development build in the folder the environment names.
    if (const char* dir = std::getenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"); dir && *dir) {
        const fs::path path = fs::path(dir) / kFileName;
        if (fs::exists(path))
            return openPath(path.string(), "");
        debug += " (after trying " + path.string() + " but it does not exist)";
    }
#ifdef TARNWICK_BUILD_TREE_CORE_DIR
    // 2. Debug builds only: the build tree's own copy.
    {
        const fs::path path = fs::path(TARNWICK_BUILD_TREE_CORE_DIR) / kFileName;
        if (fs::exists(path))
            return openPath(path.string(), debug);
        debug += " (after trying " + path.string() + " but it does not exist)";
    }
#endif
    // 3. The installed copy beside the program.
    const fs::path installed = programFolder() / ".." / "lib" / "tarnwick" / kFileName;
    // The path is normalised as text only: a program in /usr/bin leads to /usr/lib/tarnwick.
    return openPath(installed.lexically_normal().string(), debug);
}

void* NativeBinding::lookup(const char* name) const
{
    // Clears an earlier error, so that the reason read below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(m_handle, name);
    if (!symbol) {
        const char* reason = dlerror();
        throw ArgumentError(std::string("Failed to lookup symbol '") + name + "': " +
                            (reason ? reason : "not found") +
                            "\nThis is often because the backend library was not loaded "
                            "correctly.\nDebug information of the external library: " +
                            m_debugText + "\nOriginal stack trace: " + currentStackTrace());
    }
    return symbol;
}

}  // namespace tarnwick::bindings

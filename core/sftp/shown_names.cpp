/*
 * Makes server paths fit to show as text and refuses later use of those it had to change. The
 * display methods record each changed path in one mutex-guarded set, and requireAddressable looks
 * there for the path and the folders above it.
 */
#include "sftp/shown_names.h"

#include "app/core_language.h"
#include "bridge/core_error.h"
#include "sftp/remote_path.h"
#include "ssh/command_runner.h"

#include <string_view>

namespace tarnwick::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD in UTF-8.

std::string trimmed(std::string path)
{
    // The size test keeps the root: "/a//" becomes "/a", but "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string ShownNames::show(const std::string& folder, const std::string& name)
{
    std::string shown = CommandRunner::validUtf8(name);
    if (shown != name) {
        std::lock_guard lock(m_mutex);
        m_changed.insert(trimmed(joinPath(folder, shown)));
    }
    return shown;
}

std::string ShownNames::showPath(const std::string& path)
{
    std::string shown = CommandRunner::validUtf8(path);
    if (shown != path) {
        std::lock_guard lock(m_mutex);
        m_changed.insert(trimmed(shown));
    }
    return shown;
}

void ShownNames::requireAddressable(const std::string& path) const
{
    // Recorded paths hold U+FFFD, so a path without it needs no lock or search.
    if (path.find(kReplacement) == std::string::npos)
        return;
    const std::string whole = trimmed(path);
    std::lock_guard lock(m_mutex);
    // Every folder on the way, then the path itself.
    for (size_t end = whole.find('/', 1);; end = whole.find('/', end + 1)) {
        // Starting at index 1 skips the root slash: "/a/b" gives "/a", then, with end at npos, the
        // whole path.
        const std::string prefix = whole.substr(0, end);
        if (prefix.find(kReplacement) != std::string::npos && m_changed.count(trimmed(prefix)))
            throw CoreError(CoreLanguage::pick("名称 ", "The name ") + prefix
                + CoreLanguage::pick(" 含有不是 UTF-8 的字节,无法在这里使用;请先在终端里重命名它",
                    " holds bytes that are not UTF-8 and cannot be used here; rename it in a "
                    "terminal first"));
        if (end == std::string::npos)
            return;
    }
}

} // namespace tarnwick::core

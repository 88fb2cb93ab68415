// Paths joined the way the app joins them: folder, "/", name (no second "/").
#pragma once

#include <string>

namespace tarnwick::core {

inline std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace tarnwick::core

// This computer's distribution as os-release names it.
#pragma once

#include <fstream>
#include <string>

namespace tarnwick::core::text {

// PRETTY_NAME from os-release, e.g. "Debian GNU/Linux 12 (bookworm)"; "" when none says.
inline std::string distributionName()
{
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) != 0)
                continue;
            std::string value = line.substr(12);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

} // namespace tarnwick::core::text

// The account id the service hands out names the profile's folder and its keychain item, so
// only a lower-case UUID is taken (the app's DirectoryProfiles applies the same rule).
#pragma once

#include <string_view>

namespace tarnwick::core {

[[nodiscard]] constexpr bool isAccountId(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace tarnwick::core

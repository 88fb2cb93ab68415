// The language of the backend's own message texts: Chinese until the app asks for English.
#pragma once

#include <string>

namespace tarnwick::core {

class CoreLanguage {
public:
    static void setEnglish(bool english);
    [[nodiscard]] static bool isEnglish();
    // The text in the current language.
    [[nodiscard]] static std::string pick(const char* chinese, const char* english);
};

}  // namespace tarnwick::core

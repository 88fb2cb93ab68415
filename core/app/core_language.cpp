#include "app/core_language.h"

#include <atomic>

namespace tarnwick::core {

namespace {

std::atomic<bool> g_english{false};

}  // namespace

void CoreLanguage::setEnglish(bool english)
{
    g_english.store(english);
}

bool CoreLanguage::isEnglish()
{
    return g_english.load();
}

std::string CoreLanguage::pick(const char* chinese, const char* english)
{
    return isEnglish() ? english : chinese;
}

}  // namespace tarnwick::core

/*
 * Keeps the language choice for the whole process in one atomic flag; CoreText::str reads it at
 * each call, so a text made earlier follows a later switch.
 */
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

std::string CoreText::str() const
{
    return CoreLanguage::isEnglish() ? m_english : m_chinese;
}

CoreText CoreLanguage::pick(std::string_view chinese, std::string_view english)
{
    return CoreText(std::string(chinese), std::string(english));
}

}  // namespace tarnwick::core

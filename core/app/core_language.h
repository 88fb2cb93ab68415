// The language of the backend's own message texts: Chinese until the app asks for English.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

namespace tarnwick::core {

// A text the backend words, held in both languages at once: what `CoreLanguage::pick` gives,
// joined with values and other texts in both languages alike. Where a plain text is wanted it
// reads in the current language; a failure thrown with one (`CoreError`) keeps both, so the app
// can word a failure it shows later in the language in force then.
class CoreText {
public:
    CoreText() = default;
    CoreText(std::string chinese, std::string english)
        : m_chinese(std::move(chinese))
        , m_english(std::move(english))
    {
    }
    // A text that reads the same in both languages (a name, a value from outside).
    [[nodiscard]] static CoreText same(std::string text)
    {
        std::string copy = text;
        return CoreText(std::move(copy), std::move(text));
    }

    [[nodiscard]] const std::string& chinese() const { return m_chinese; }
    [[nodiscard]] const std::string& english() const { return m_english; }
    // The text in the current language.
    [[nodiscard]] std::string str() const;
    operator std::string() const { return str(); }
    [[nodiscard]] bool empty() const { return m_chinese.empty() && m_english.empty(); }

    CoreText& operator+=(const CoreText& more)
    {
        m_chinese += more.m_chinese;
        m_english += more.m_english;
        return *this;
    }
    CoreText& operator+=(std::string_view more)
    {
        m_chinese += more;
        m_english += more;
        return *this;
    }
    template <std::same_as<char> C> CoreText& operator+=(C more)
    {
        m_chinese += more;
        m_english += more;
        return *this;
    }

    friend CoreText operator+(CoreText a, const CoreText& b) { return a += b; }
    friend CoreText operator+(CoreText a, std::string_view b) { return a += b; }
    // Only a char itself: an integer would otherwise join as a character.
    template <std::same_as<char> C> friend CoreText operator+(CoreText a, C b) { return a += b; }
    friend CoreText operator+(std::string_view a, const CoreText& b)
    {
        return CoreText(std::string(a) + b.m_chinese, std::string(a) + b.m_english);
    }

    friend bool operator==(const CoreText&, const CoreText&) = default;

private:
    std::string m_chinese;
    std::string m_english;
};

class CoreLanguage {
public:
    static void setEnglish(bool english);
    [[nodiscard]] static bool isEnglish();
    // The text in both languages; it reads in the current one where a plain text is wanted.
    [[nodiscard]] static CoreText pick(std::string_view chinese, std::string_view english);
};

}  // namespace tarnwick::core

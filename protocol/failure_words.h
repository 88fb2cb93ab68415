// A failure's text in both languages, carried in front of the message the backend sends, so
// that the app can keep a failure it shows later and word it in the language in force each time
// it is shown (the message after it is the text in the backend's language of the moment, for
// callers that show it at once). Each text goes as its byte length in decimal, a colon and the
// bytes, so either may hold any byte. The app takes the words off where it decodes the error.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarnwick::protocol {

struct FailureWords {
    std::string zh;
    std::string en;

    friend bool operator==(const FailureWords&, const FailureWords&) = default;
};

// A record whose message is a text, which may carry the words in front.
template <class T>
concept HasTextMessage = std::is_same_v<decltype(T::message), std::string>;

inline constexpr std::string_view kFailureWordsMark = "\x1e"
                                                      "words\x1e";

// The text sent for `message` with its words in both languages in front.
inline std::string withFailureWords(const FailureWords& words, std::string_view message)
{
    std::string out(kFailureWordsMark);
    for (const std::string* text : {&words.zh, &words.en}) {
        out += std::to_string(text->size());
        out += ':';
        out += *text;
    }
    out += message;
    return out;
}

// The words a sent text carries in front, taken off `message`; nothing (and `message` as it
// was) when it carries none or they are cut short.
inline std::optional<FailureWords> takeFailureWords(std::string& message)
{
    if (!message.starts_with(kFailureWordsMark))
        return std::nullopt;
    size_t at = kFailureWordsMark.size();
    const auto next = [&](std::string& into) {
        size_t length = 0;
        const char* begin = message.data() + at;
        const char* end = message.data() + message.size();
        const auto [stop, ec] = std::from_chars(begin, end, length);
        if (ec != std::errc() || stop == begin || stop == end || *stop != ':')
            return false;
        const size_t start = size_t(stop - message.data()) + 1;
        if (length > message.size() - start)
            return false;
        into.assign(message, start, length);
        at = start + length;
        return true;
    };
    FailureWords words;
    if (!next(words.zh) || !next(words.en))
        return std::nullopt;
    message.erase(0, at);
    return words;
}

} // namespace tarnwick::protocol

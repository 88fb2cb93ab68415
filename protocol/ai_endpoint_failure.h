// An AI endpoint's error answer as the assistant tells it: the HTTP status and the endpoint's
// own message, worded in both languages. A failed turn is kept in the chat with both, so it reads
// in the language in force whenever it is shown. Chats stored before kept the words of the
// language of that moment only; either language's words read back as the answer they tell.
#pragma once

#include "failure_words.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::protocol {

struct AiEndpointFailure {
    long status = 0;
    // The endpoint's own message; empty when it gave none.
    std::string message;

    friend bool operator==(const AiEndpointFailure&, const AiEndpointFailure&) = default;
};

namespace ai_endpoint_failure_detail {

struct Wording {
    std::string_view lead;
    std::string_view colon;
};

inline constexpr Wording kChinese {"AI 接口返回 ", ":"};
inline constexpr Wording kEnglish {"The AI endpoint answered ", ": "};

inline std::string worded(const Wording& w, const AiEndpointFailure& failure)
{
    std::string out(w.lead);
    out += std::to_string(failure.status);
    if (!failure.message.empty()) {
        out += w.colon;
        out += failure.message;
    }
    return out;
}

} // namespace ai_endpoint_failure_detail

// "The AI endpoint answered <status>: <message>" and its Chinese.
inline FailureWords aiEndpointFailureWords(const AiEndpointFailure& failure)
{
    using namespace ai_endpoint_failure_detail;
    return {worded(kChinese, failure), worded(kEnglish, failure)};
}

// The answer that `text`, in either language's words, tells; nothing for any other text.
inline std::optional<AiEndpointFailure> aiEndpointFailureOf(std::string_view text)
{
    using namespace ai_endpoint_failure_detail;
    for (const Wording& w : {kChinese, kEnglish}) {
        if (!text.starts_with(w.lead))
            continue;
        const std::string_view rest = text.substr(w.lead.size());
        AiEndpointFailure failure;
        const auto [stop, ec]
            = std::from_chars(rest.data(), rest.data() + rest.size(), failure.status);
        if (ec != std::errc() || stop == rest.data() || failure.status < 100
            || failure.status > 999)
            return std::nullopt;
        const std::string_view after = rest.substr(size_t(stop - rest.data()));
        if (after.empty())
            return failure;
        if (!after.starts_with(w.colon) || after.size() == w.colon.size())
            return std::nullopt;
        failure.message = after.substr(w.colon.size());
        return failure;
    }
    return std::nullopt;
}

} // namespace tarnwick::protocol

// The mail the service sends, as a message on the wire: UTF-8 plain text with From, To, Subject,
// Date, Message-ID, MIME-Version and Content-Type headers, lines ending in CRLF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::service {

struct MailMessage {
    std::string from; // A bare address.
    std::string to; // A bare address.
    std::string subject; // UTF-8; encoded (RFC 2047) when not plain ASCII.
    std::string body; // UTF-8 text, lines ending in "\n".
    int64_t date = 0; // Epoch seconds.
    std::string messageId; // Without the angle brackets: "random@domain".
};

// Whether `address` can stand in a header and an SMTP envelope as it is: one "@" with text on
// both sides, no space, control character, DEL or byte of the C1 controls (U+0080–U+009F), and
// none of the characters that end or split an address ("<>()[],;:\\\"").
[[nodiscard]] bool isSafeMailAddress(std::string_view address);

// The message as sent. Throws std::invalid_argument when `from` or `to` is not a safe address;
// control characters in the subject become spaces, and in the body only line ends remain.
[[nodiscard]] std::string renderMailMessage(const MailMessage& message);

// A header text as it goes on the wire: as it is when printable ASCII, else RFC 2047 encoded
// words ("=?utf-8?b?…?=", each at most 75 characters, never splitting a character) separated by
// folding ("\r\n ").
[[nodiscard]] std::string encodeHeaderText(std::string_view text);

// "Thu, 17 Dec 2026 23:05:00 +0000".
[[nodiscard]] std::string mailDate(int64_t epochSeconds);

// A new Message-ID for mail from `from`: random hex "@" the domain of `from`.
[[nodiscard]] std::string newMessageId(std::string_view from);

} // namespace tarnwick::service

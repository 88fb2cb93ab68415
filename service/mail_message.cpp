/*
 * Turns a MailMessage into the text that goes over the wire. renderMailMessage refuses unsuitable
 * addresses, cleans the subject, splits the body into lines and then chooses between sending those
 * lines as they are and sending them in base64. The other public functions make or check single
 * header values and can be called on their own. Nothing is kept between calls.
 */
#include "mail_message.h"

#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace tarnwick::service {

namespace {

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7f;
}

// Standard base64 (with padding), as MIME wants it.
std::string base64(std::string_view bytes)
{
    // libsodium counts the terminating zero it writes: 3 bytes need room for 5 characters, of
    // which 4 are kept.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
        bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // The terminating zero.
    return out;
}

bool plainAscii(std::string_view text)
{
    return std::all_of(
        text.begin(), text.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// The body's lines: "\n" (a "\r\n" too) ends a line; tabs stay; other control characters go.
std::vector<std::string> bodyLines(std::string_view body)
{
    // Starting with one empty line means back() is valid from the first byte on.
    std::vector<std::string> lines(1);
    for (const char c : body) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            lines.emplace_back();
        else if (c == '\t' || !isControl(byte))
            lines.back() += c;
    }
    // A final line end does not open another line: "a\n" gives one line, "a\n\n" gives "a" and an
    // empty one, and an empty body gives none.
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

} // namespace

bool isSafeMailAddress(std::string_view address)
{
    const auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()
        || address.find('@', at + 1) != std::string_view::npos || address.size() > 254)
        return false;
    // Bytes above 0x7f pass apart from the C1 pairs, so an address with "é" (C3 A9) is accepted.
    // Quoted names are not, since the quote is among the refused characters.
    for (size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        if (isControl(c) || c == ' '
            || std::string_view("<>()[],;:\\\"").find(static_cast<char>(c))
                != std::string_view::npos)
            return false;
        // U+0080–U+009F are C2 80–C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < address.size()
            && static_cast<unsigned char>(address[i + 1]) >= 0x80
            && static_cast<unsigned char>(address[i + 1]) <= 0x9f)
            return false;
    }
    return true;
}

// Empty text counts as plain and comes back empty. Plain text is not folded, however long it is.
std::string encodeHeaderText(std::string_view text)
{
    if (plainAscii(text))
        return std::string(text);
    // 45 bytes make 60 base64 characters: "=?utf-8?b?" + 60 + "?=" is 72.
    constexpr size_t kChunk = 45;
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        // For fifty "é", 100 bytes, the first end of 45 falls inside a character and moves back to
        // 44; the words then hold 44, 44 and 12 bytes. Stopping at start + 1 keeps the loop moving
        // even when the text is nothing but continuation bytes.
        size_t end = std::min(text.size(), start + kChunk);
        // Never cut a character: back up to the start of one.
        while (end < text.size() && end > start + 1
            && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            --end;
        if (!out.empty())
            out += "\r\n ";
        out += "=?utf-8?b?" + base64(text.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// The English names come from these tables, as mail requires, and so do not depend on the
// process's locale. gmtime_r gives UTC, which is what makes the fixed +0000 right: 0 becomes "Thu,
// 01 Jan 1970 00:00:00 +0000".
std::string mailDate(int64_t epochSeconds)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto time = static_cast<std::time_t>(epochSeconds);
    std::tm parts {};
    gmtime_r(&time, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[parts.tm_wday],
        parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
        parts.tm_sec);
    return text;
}

std::string newMessageId(std::string_view from)
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    const auto at = from.rfind('@');
    const std::string_view domain
        = at == std::string_view::npos ? std::string_view("tarnwick.invalid") : from.substr(at + 1);
    return std::string(hex) + "@" + std::string(domain);
}

std::string renderMailMessage(const MailMessage& message)
{
    if (!isSafeMailAddress(message.from) || !isSafeMailAddress(message.to))
        throw std::invalid_argument("the mail's address is not one a header can hold");
    std::string subject = message.subject;
    // A line break left in the subject would end the header and start another.
    std::replace_if(
        subject.begin(), subject.end(),
        [](char c) { return isControl(static_cast<unsigned char>(c)); }, ' ');
    // One line that is too long or not ASCII puts the whole body into base64. 998 is the longest
    // line mail allows, without its CRLF.
    const auto lines = bodyLines(message.body);
    // Plain ASCII in short lines goes as it is; anything else in base64.
    const bool plain = std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.size() <= 998 && std::all_of(line.begin(), line.end(), [](unsigned char c) {
            return c == '\t' || (c >= 0x20 && c < 0x7f);
        });
    });

    std::string out;
    out += "From: " + message.from + "\r\n";
    out += "To: " + message.to + "\r\n";
    out += "Subject: " + encodeHeaderText(subject) + "\r\n";
    out += "Date: " + mailDate(message.date) + "\r\n";
    out += "Message-ID: <" + message.messageId + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += std::string("Content-Transfer-Encoding: ") + (plain ? "7bit" : "base64") + "\r\n";
    // The empty line ends the headers; with an empty body the message stops here.
    out += "\r\n";
    if (plain) {
        for (const auto& line : lines)
            out += line + "\r\n";
    } else {
        std::string text;
        for (const auto& line : lines)
            text += line + "\r\n";
        // The CRLFs are encoded along with the text, so they are there again after decoding; those
        // added below only break the base64 into the 76 characters MIME allows, 57 bytes of text a
        // line.
        const std::string encoded = base64(text);
        for (size_t i = 0; i < encoded.size(); i += 76)
            out += encoded.substr(i, 76) + "\r\n";
    }
    return out;
}

} // namespace tarnwick::service

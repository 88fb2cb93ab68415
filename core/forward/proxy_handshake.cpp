/*
 * Reads what a proxy client asks for on a blocking socket and tells it how that went. read() picks
 * SOCKS5 or HTTP by the first byte and returns host, port and any bytes to send on first; the
 * caller tries to connect, then passes the result to answer(). Refusals through refuseSocks and
 * refuseHttp are sent to the client and then thrown as CoreError. Nothing here closes the
 * descriptor, which stays the caller's.
 */
#include "forward/proxy_handshake.h"

#include "app/core_language.h"
#include "bridge/core_error.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <sys/socket.h>

namespace tarnwick::core {

namespace {

// Tested only while the end of the header is still missing, before each read of up to 4096 bytes,
// so the buffer can reach 65536 + 4096 = 69632 bytes.
constexpr size_t kMaxHeader = 64 << 10;

enum SocksReply : uint8_t {
    kSucceeded = 0,
    kGeneralFailure = 1,
    kCommandNotSupported = 7,
    kAddressNotSupported = 8,
};

// send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client into
// an error here instead of a SIGPIPE that would end the process.
void sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw CoreError(CoreLanguage::pick("代理客户端已断开", "The proxy client went away"));
        }
        sent += static_cast<size_t>(n);
    }
}

// Never takes more than size bytes, so whatever a SOCKS client sends after its request stays in
// the socket for the stream. A size of 0 returns an empty string without reading.
std::string readExact(int fd, size_t size)
{
    std::string out(size, '\0');
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, out.data() + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw CoreError(CoreLanguage::pick("代理客户端在请求完成前断开",
                "The proxy client went away before its request was complete"));
        got += static_cast<size_t>(n);
    }
    return out;
}

// char may be signed: without the cast, 0xFF would become -1 and spoil lengths and ports.
uint8_t byteAt(const std::string& s, size_t i)
{
    return static_cast<uint8_t>(s[i]);
}

// Ten bytes: version, code, a reserved zero, address type 1 (IPv4), then four address and two port
// bytes left at zero. The braces make a list of characters; parentheses would pick another
// constructor.
std::string socksReply(uint8_t code)
{
    return std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
}

[[noreturn]] void refuseSocks(int fd, uint8_t code, const std::string& reason)
{
    // If the client is already gone, the refusal's own reason is still the one thrown.
    try {
        sendAll(fd, socksReply(code));
    } catch (const CoreError&) {
    }
    throw CoreError(reason);
}

ProxyRequest readSocks5(int fd)
{
    // The version byte was consumed by read(), so the next one is the number of methods. For 05 01
    // 00 this reads 1, then a single method, 0 (no authentication).
    const auto methods = readExact(fd, byteAt(readExact(fd, 1), 0));
    if (methods.find('\0') == std::string::npos) {
        sendAll(fd, std::string{5, static_cast<char>(0xFF)});
        throw CoreError(CoreLanguage::pick("SOCKS 客户端要求身份验证,但此代理不使用身份验证",
            "The SOCKS client wants authentication, which this proxy "
            "does not use"));
    }
    sendAll(fd, std::string{5, 0});

    // Version, command, reserved byte, address type. The type decides how many address bytes
    // follow.
    const auto head = readExact(fd, 4);
    if (byteAt(head, 0) != 5)
        throw CoreError(CoreLanguage::pick("不是 SOCKS5 请求", "Not a SOCKS5 request"));
    ProxyRequest request;
    request.protocol = ProxyRequest::Protocol::Socks5;
    switch (byteAt(head, 3)) {
    case 1: {
        const auto a = readExact(fd, 4);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, a.data(), text, sizeof text);
        request.host = text;
        break;
    }
    // A host name comes as one length byte and that many characters, so 255 at most.
    case 3:
        request.host = readExact(fd, byteAt(readExact(fd, 1), 0));
        break;
    case 4: {
        const auto a = readExact(fd, 16);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, a.data(), text, sizeof text);
        request.host = text;
        break;
    }
    default:
        refuseSocks(fd, kAddressNotSupported,
            CoreLanguage::pick("未知的 SOCKS 地址类型", "Unknown SOCKS address type"));
    }
    const auto port = readExact(fd, 2);
    // The high byte comes first: 0x01 0xBB gives 1 * 256 + 187 = 443.
    request.port = static_cast<uint16_t>(byteAt(port, 0) << 8 | byteAt(port, 1));
    // Tested only after address and port are read, so the refusal answers a complete request.
    if (byteAt(head, 1) != 1)
        refuseSocks(fd, kCommandNotSupported,
            CoreLanguage::pick(
                "仅支持 SOCKS CONNECT 请求", "Only SOCKS CONNECT requests are supported"));
    // A length byte of 0 gives an empty name, and a NUL inside would cut the name short wherever
    // it is read as a C string.
    if (request.host.empty() || request.host.find('\0') != std::string::npos)
        refuseSocks(fd, kGeneralFailure,
            CoreLanguage::pick("无效的 SOCKS 目标主机", "Invalid SOCKS target host"));
    return request;
}

// Does not return, and callers depend on it: the code after each call assumes that the check
// passed.
[[noreturn]] void refuseHttp(int fd, const std::string& status, const std::string& reason)
{
    const std::string body = reason + "\n";
    try {
        sendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                    "Content-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
    } catch (const CoreError&) {
    }
    throw CoreError(reason);
}

// "host:port", "[v6]:port" or, without a port, the default.
bool splitAuthority(const std::string& authority, uint16_t defaultPort, std::string& host,
                    uint16_t& port)
{
    std::string portText;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:443" the bracket closes at 4, so the host is "::1" and the port text starts
        // at 6.
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return false;
            portText = authority.substr(close + 2);
        }
    } else {
        const auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos)
            portText = authority.substr(colon + 1);
    }
    if (host.empty() || host.find_first_of(" /\\@\t") != std::string::npos)
        return false;
    // A bare name takes the default port. CONNECT passes 0, which makes the port compulsory;
    // "host:" has a colon and is refused below.
    if (portText.empty() && authority.find(':') == std::string::npos) {
        port = defaultPort;
        return defaultPort != 0;
    }
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // At most five digits get here, so stoi can neither throw nor overflow; 99999 is turned away
    // by the range.
    const int value = std::stoi(portText);
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Only line is lowered, so prefix must be given in lower case.
bool startsWithNoCase(std::string_view line, std::string_view prefix)
{
    if (line.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i])
            return false;
    return true;
}

ProxyRequest readHttp(int fd, std::string buffer)
{
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeader)
            refuseHttp(fd, "431 Request Header Fields Too Large",
                CoreLanguage::pick("代理请求过大", "The proxy request is too large"));
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw CoreError(CoreLanguage::pick("代理客户端在请求完成前断开",
                "The proxy client went away before its request was complete"));
        buffer.append(chunk, static_cast<size_t>(n));
    }
    const std::string header = buffer.substr(0, end + 2);  // Lines, each ending in CRLF.
    // What came after the blank line: the start of a request body, or tunnel data that a CONNECT
    // client sent early.
    const std::string rest = buffer.substr(end + 4);
    const auto lineEnd = header.find("\r\n");
    const std::string line = header.substr(0, lineEnd);
    // First and last space part method, target and version; a line with just one space is refused.
    const auto s1 = line.find(' ');
    const auto s2 = line.rfind(' ');
    if (s1 == std::string::npos || s2 == s1)
        refuseHttp(fd, "400 Bad Request",
            CoreLanguage::pick("代理请求格式错误", "Malformed proxy request"));
    const std::string method = line.substr(0, s1);
    const std::string target = line.substr(s1 + 1, s2 - s1 - 1);
    const std::string version = line.substr(s2 + 1);

    ProxyRequest request;
    if (method == "CONNECT") {
        request.protocol = ProxyRequest::Protocol::HttpConnect;
        if (!splitAuthority(target, 0, request.host, request.port))
            refuseHttp(fd, "400 Bad Request",
                CoreLanguage::pick("无效的 CONNECT 目标: ", "Invalid CONNECT target: ") + target);
        request.initial = rest;
        return request;
    }

    // A plain request through the proxy: "GET http://host[:port]/path HTTP/1.1".
    request.protocol = ProxyRequest::Protocol::HttpPlain;
    if (!startsWithNoCase(target, "http://"))
        refuseHttp(fd, "400 Bad Request",
            CoreLanguage::pick("仅支持 http:// 地址和 CONNECT",
                "Only http:// addresses and CONNECT are supported"));
    const auto pathStart = target.find_first_of("/?", 7);
    const std::string authority = target.substr(7, pathStart - 7);
    std::string path = pathStart == std::string::npos ? "/" : target.substr(pathStart);
    if (path.starts_with('?'))
        path = "/" + path;
    if (!splitAuthority(authority, 80, request.host, request.port))
        refuseHttp(fd, "400 Bad Request",
            CoreLanguage::pick("无效的地址: ", "Invalid address: ") + target);

    // The origin server gets an ordinary request; this connection carries only this one.
    std::string rewritten = method + " " + path + " " + version + "\r\n";
    size_t pos = lineEnd + 2;
    while (pos < header.size()) {
        // Always found, because header keeps the CRLF of its last line.
        const auto next = header.find("\r\n", pos);
        const std::string_view field(header.data() + pos, next - pos);
        pos = next + 2;
        // These fields concern the client's link to this proxy, not the origin server, so they are
        // left out; one Connection field is added at the end.
        if (startsWithNoCase(field, "proxy-") || startsWithNoCase(field, "connection:") ||
            startsWithNoCase(field, "keep-alive:"))
            continue;
        rewritten.append(field);
        rewritten += "\r\n";
    }
    rewritten += "Connection: close\r\n\r\n";
    request.initial = rewritten + rest;
    return request;
}

}  // namespace

ProxyRequest ProxyHandshake::read(int fd)
{
    // This byte is gone from the socket, so readHttp is given it back as the start of its buffer.
    // HTTP methods are upper case, which tells them from SOCKS5's 5.
    const auto first = readExact(fd, 1);
    if (byteAt(first, 0) == 5)
        return readSocks5(fd);
    if (std::isupper(byteAt(first, 0)))
        return readHttp(fd, first);
    throw CoreError(CoreLanguage::pick(
        "客户端既不使用 SOCKS5 也不使用 HTTP", "The client speaks neither SOCKS5 nor HTTP"));
}

void ProxyHandshake::answer(int fd, const ProxyRequest& request,
                            const std::optional<std::string>& failure)
{
    // With a failure, the HTTP cases throw after sending it, while SOCKS5 returns normally; a
    // caller must be ready for both.
    switch (request.protocol) {
    case ProxyRequest::Protocol::Socks5:
        sendAll(fd, socksReply(failure ? kGeneralFailure : kSucceeded));
        break;
    case ProxyRequest::Protocol::HttpConnect:
        if (failure)
            refuseHttp(fd, "502 Bad Gateway", *failure);
        sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
        break;
    case ProxyRequest::Protocol::HttpPlain:
        if (failure)
            refuseHttp(fd, "502 Bad Gateway", *failure);
        break;  // The origin server answers for itself.
    }
}

}  // namespace tarnwick::core

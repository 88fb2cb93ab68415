/*
 * Makes the TCP connection for an SSH session and returns it as a plain blocking descriptor.
 * dial() checks the host, then connects straight to it or to the proxy, and in the second case has
 * the proxy open a tunnel over the same socket. Both proxy exchanges read no byte beyond the
 * proxy's reply, because whatever follows already belongs to the SSH stream. Each step either
 * succeeds or throws a typed connect failure, and on failure the descriptor is closed before the
 * exception leaves.
 */
#include "ssh/socket_dialer.h"

#include "app/core_language.h"
#include "app/system_reason.h"
#include "bridge/backend_threads.h"
#include "bridge/core_error.h"
#include "ssh/connect_failures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnwick::core {

namespace {

using protocol::ConnectFailureKind;

// Applies to one readExactly() call, not to the whole exchange with the proxy.
constexpr std::chrono::seconds kProxyReplyTimeout {20};

// An IPv6 address has colons of its own, so it is bracketed to set the port apart: "::1" with port
// 22 gives "[::1]:22".
std::string endpoint(const std::string& host, uint16_t port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

[[noreturn]] void proxyFailed(const CoreText& why)
{
    throw connectFailure(
        ConnectFailureKind::proxyFailed, CoreLanguage::pick("代理失败: ", "Proxy failed: ") + why);
}

void sendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process. A short send is normal; the loop goes on from sent.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            proxyFailed(CoreLanguage::pick("代理关闭了连接 (", "the proxy closed the connection (")
                + systemReason(errno) + ")");
        sent += static_cast<size_t>(n);
    }
}

// Reads exactly size bytes, within the proxy's reply time.
std::string readExactly(int fd, size_t size)
{
    std::string out;
    // Fixed once before the loop, so bytes that trickle in do not extend the time.
    const auto deadline = std::chrono::steady_clock::now() + kProxyReplyTimeout;
    while (out.size() < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0)
            proxyFailed(CoreLanguage::pick("代理未及时响应", "the proxy did not answer in time"));
        char buffer[512];
        // Asks for no more than is still missing, even if more has arrived; the surplus stays in
        // the socket for the next reader.
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            proxyFailed(CoreLanguage::pick("代理关闭了连接", "the proxy closed the connection"));
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Standard base64 with padding, for the Basic credentials. Three bytes become four characters of
// six bits each: "a:b" is 0x613a62, which splits into 24, 19, 41, 34 and gives "YTpi".
std::string base64(const std::string& in)
{
    static constexpr char kTable[]
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The uint8_t casts matter: a plain char of 0x80 or above may be negative, and its sign
        // bits would spill over the other bytes.
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += kTable[v >> 18];
        out += kTable[(v >> 12) & 63];
        out += kTable[(v >> 6) & 63];
        out += kTable[v & 63];
    }
    // One byte left over fills two characters ("a" gives "YQ=="), two fill three ("a:" gives
    // "YTo="). With a length divisible by three, neither branch runs.
    if (i + 1 == in.size()) {
        const uint32_t v = uint8_t(in[i]) << 16;
        out += kTable[v >> 18];
        out += kTable[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += kTable[v >> 18];
        out += kTable[(v >> 12) & 63];
        out += kTable[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace

int SocketDialer::dial(const std::string& host, uint16_t port,
    const std::optional<ConnectProxy>& proxy, std::chrono::milliseconds timeout)
{
    // An address travels into a proxy's request: nothing in it may end a line or a field.
    const bool malformed = host.empty() || std::any_of(host.begin(), host.end(), [](char c) {
        // Without the cast, the bytes of a non-ASCII name could be negative and count as control
        // characters.
        return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
    });
    if (malformed)
        throw connectFailure(ConnectFailureKind::unreachable,
            CoreLanguage::pick("服务器地址 \"", "The server address \"") + host
                + CoreLanguage::pick("\" 无效", "\" is not valid"));
    if (!proxy)
        return connectTcp(host, port, timeout, false);
    // The timeout covers only the TCP connect to the proxy; its replies have their own limit.
    const int fd = connectTcp(proxy->endpoint.host, proxy->endpoint.port, timeout, true);
    // The stop hook lives inside the try block, so it is gone before the catch closes fd and
    // cannot shut down another socket that got the same number.
    try {
        // The backend's end cuts the talk with the proxy short.
        ScopedStopHook cut([fd] { ::shutdown(fd, SHUT_RDWR); });
        if (proxy->endpoint.kind == protocol::ProxyKind::socks5)
            socks5(fd, host, port, *proxy);
        else
            httpConnect(fd, host, port, *proxy);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// Gives for example "SOCKS5 [::1]:1080". The user name and password are left out.
std::string SocketDialer::describe(const protocol::ProxyEndpoint& proxy)
{
    return std::string(proxy.kind == protocol::ProxyKind::socks5 ? "SOCKS5 " : "HTTP ")
        + endpoint(proxy.host, proxy.port);
}

// Tries the resolved addresses in order and returns the first that connects. If none does, the
// error describes the last attempt that got as far as connecting.
int SocketDialer::connectTcp(
    const std::string& host, uint16_t port, std::chrono::milliseconds timeout, bool toProxy)
{
    // Returns the error instead of throwing it, so that the throw stands at the call. Toward a
    // proxy, the given kind is replaced by proxyFailed, whatever went wrong.
    const auto fail = [&](ConnectFailureKind kind, const CoreText& why) -> ConnectFailureError {
        if (toProxy)
            return connectFailure(ConnectFailureKind::proxyFailed,
                CoreLanguage::pick("代理失败: ", "Proxy failed: ") + endpoint(host, port) + ": "
                    + why);
        return connectFailure(
            kind, CoreLanguage::pick("无法连接 ", "") + endpoint(host, port) + ": " + why);
    };
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
        throw fail(ConnectFailureKind::unreachable,
            CoreLanguage::pick("无法解析地址 (", "the address could not be resolved (")
                + gai_strerror(rc) + ")");
    // Starts after the name lookup and is shared by all addresses: with a 10 s timeout and a first
    // address that fails after 4 s, the second has 6 s left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    ConnectFailureKind lastKind = ConnectFailureKind::unreachable;
    CoreText lastWhy = CoreLanguage::pick("没有可用地址", "no address");
    for (addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking, so that connect() returns at once with EINPROGRESS and poll() can limit
        // the wait.
        const int fd
            = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        // The system may not support this address family; another address may still work.
        if (fd < 0)
            continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p {fd, POLLOUT, 0};
            // The backend's end abandons the attempt: shutting a connecting socket ends the poll.
            ScopedStopHook cut([fd] { ::shutdown(fd, SHUT_RDWR); });
            const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            // The shared deadline has passed, so no time is left for further addresses: leave the
            // loop instead of going on.
            if (ready == 0) {
                ::close(fd);
                lastKind = ConnectFailureKind::timeout;
                lastWhy = systemReason(ETIMEDOUT);
                break;
            }
            // A socket also becomes writable when its connect fails, so the outcome has to be
            // asked for. It is put into errno, where the code below finds it just as after an
            // immediate failure.
            int error = 0;
            socklen_t len = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            rc = error == 0 ? 0 : -1;
            errno = error;
        }
        if (rc == 0) {
            freeaddrinfo(found);
            // Callers expect a blocking socket; non-blocking mode served only the timed connect.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const int one = 1;
            // Turns off Nagle's algorithm, so that small packets such as single keystrokes leave
            // without waiting for earlier data to be acknowledged.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        // errno is read here, before close() can change it.
        lastKind
            = errno == ETIMEDOUT ? ConnectFailureKind::timeout : ConnectFailureKind::unreachable;
        lastWhy = systemReason(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    throw fail(lastKind, lastWhy);
}

// Three steps in fixed order: agree on a sign-in method, sign in if the proxy chose that, then ask
// for the connection. The socket is left right after the proxy's last reply byte.
void SocketDialer::socks5(int fd, const std::string& host, uint16_t port, const ConnectProxy& proxy)
{
    const bool withPassword = proxy.endpoint.username.has_value();
    // Version 5 and a count of one method: user name and password if a user name is configured,
    // otherwise none.
    std::string hello("\x05\x01", 2);
    hello += withPassword ? '\x02' : '\x00';
    sendAll(fd, hello);
    const std::string choice = readExactly(fd, 2);
    if (choice[0] != 5)
        proxyFailed(CoreLanguage::pick("不是 SOCKS5 代理", "not a SOCKS5 proxy"));
    // The proxy's choice decides whether a login is sent.
    if (uint8_t(choice[1]) == 0x02) {
        // value_or() returns a temporary; binding it to a const reference keeps it alive to the
        // end of this block.
        const std::string& user = proxy.endpoint.username.value_or("");
        const std::string& password = proxy.password.value_or("");
        // Each length travels in a single byte, so 255 is the most that can be expressed.
        if (user.size() > 255 || password.size() > 255)
            proxyFailed(CoreLanguage::pick(
                "代理用户名或密码过长", "the proxy user name or password is too long"));
        // This 1 is the version of the login exchange, which differs from the SOCKS version.
        std::string login("\x01", 1);
        login += char(user.size());
        login += user;
        login += char(password.size());
        login += password;
        sendAll(fd, login);
        const std::string status = readExactly(fd, 2);
        if (status[1] != 0)
            proxyFailed(CoreLanguage::pick(
                "代理拒绝了用户名或密码", "the proxy refused the user name or password"));
    } else if (uint8_t(choice[1]) != 0x00) {
        proxyFailed(withPassword ? CoreLanguage::pick("代理不接受我们的任何登录方式",
                        "the proxy accepts none of our sign-in methods")
                                 : CoreLanguage::pick("代理需要用户名和密码",
                                     "the proxy requires a user name and password"));
    }
    if (host.size() > 255)
        proxyFailed(CoreLanguage::pick("服务器地址过长", "the server address is too long"));
    // Address type 3 sends the host as a name, so the proxy resolves it, not this computer. The
    // explicit length 4 is needed because the string would otherwise end at the zero byte.
    std::string request("\x05\x01\x00\x03", 4);
    request += char(host.size());
    request += host;
    // The port goes high byte first: 8022 is 0x1F56 and is sent as 1F 56.
    request += char(port >> 8);
    request += char(port & 0xff);
    sendAll(fd, request);
    const std::string reply = readExactly(fd, 4);
    if (reply[1] != 0) {
        // Indexed by the reply code, as is the Chinese table below. Both have nine entries in the
        // same order; a change to either must keep them matched, along with the code < 9 check.
        static const char* const kReasons[]
            = {"succeeded", "general failure", "connection not allowed by the proxy's rules",
                "network unreachable", "host unreachable", "connection refused", "TTL expired",
                "command not supported", "address type not supported"};
        static const char* const kReasonsChinese[]
            = {"成功", "一般性故障", "代理规则不允许该连接", "网络不可达", "主机不可达",
                "连接被拒绝", "TTL 已过期", "不支持的命令", "不支持的地址类型"};
        const auto code = uint8_t(reply[1]);
        proxyFailed(CoreLanguage::pick("代理无法访问 ", "the proxy could not reach ")
            + endpoint(host, port) + " ("
            + (code < 9 ? CoreLanguage::pick(kReasonsChinese[code], kReasons[code])
                        : CoreLanguage::pick("未知错误", "unknown error"))
            + ")");
    }
    // Skip the bound address.
    size_t rest = 0;
    // The address type sets the length: 4 bytes for IPv4, 16 for IPv6, and for a name the count in
    // its first byte.
    switch (reply[3]) {
    case 1:
        rest = 4;
        break;
    case 4:
        rest = 16;
        break;
    case 3:
        rest = uint8_t(readExactly(fd, 1)[0]);
        break;
    default:
        proxyFailed(CoreLanguage::pick("代理的回复格式错误", "the proxy sent a malformed reply"));
    }
    // The 2 is for the port that follows the address. Any byte left unread would turn up in front
    // of the server's SSH greeting.
    readExactly(fd, rest + 2);
}

void SocketDialer::httpConnect(
    int fd, const std::string& host, uint16_t port, const ConnectProxy& proxy)
{
    const std::string target = endpoint(host, port);
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    // Basic credentials are "user:password" in base64; a missing password is sent as empty.
    if (proxy.endpoint.username)
        request += "Proxy-Authorization: Basic "
            + base64(*proxy.endpoint.username + ":" + proxy.password.value_or("")) + "\r\n";
    request += "\r\n";
    sendAll(fd, request);
    // Read the reply head byte by byte: nothing after it may be consumed.
    std::string head;
    const auto complete
        = [&] { return head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0; };
    // The limit ends the loop when a peer keeps sending without the blank line that closes the
    // head.
    while (head.size() < 16384 && !complete())
        head += readExactly(fd, 1);
    const auto lineEnd = head.find("\r\n");
    const std::string status = head.substr(0, lineEnd);
    const auto space = status.find(' ');
    // From "HTTP/1.1 200 OK" this takes "200". Without a space the code stays empty and fails the
    // length check below.
    const std::string code = space == std::string::npos ? "" : status.substr(space + 1, 3);
    if (status.rfind("HTTP/1.", 0) != 0 || code.size() != 3)
        proxyFailed(CoreLanguage::pick("不是 HTTP 代理", "not an HTTP proxy"));
    if (code == "407")
        proxyFailed(CoreLanguage::pick(
            "代理拒绝了用户名或密码", "the proxy refused the user name or password"));
    // Any 2xx code means the tunnel is open. The message shows the rest of the status line, such
    // as "403 Forbidden"; space is valid here because a three-character code needs one.
    if (code[0] != '2')
        proxyFailed(CoreLanguage::pick("代理回复 \"", "the proxy answered \"")
            + status.substr(space + 1) + "\"");
}

} // namespace tarnwick::core

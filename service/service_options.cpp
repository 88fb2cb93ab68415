/*
 * Turns the command line into a checked ServiceOptions, or throws std::invalid_argument with a
 * message for the operator. parseServiceOptions walks the arguments once, handing listen and mail
 * addresses to parseListen and parseMail. Rules that involve several flags wait until the loop is
 * over, so flags may come in any order. isLoopbackLiteral serves both the test-mode check and
 * isSecureOrLoopbackUrl; it reads literal addresses and never looks up a name.
 */
#include "service_options.h"

#include "mail_message.h"

#include <arpa/inet.h>

#include <cstring>
#include <stdexcept>

namespace tarnwick::service {

namespace {

// Splits ADDRESS:PORT. An IPv6 address needs brackets, since its own colons would hide where the
// port begins; they are not stored, so "[::1]:8443" gives host "::1" and port 8443.
ListenAddress parseListen(const std::string& text)
{
    ListenAddress address;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            throw std::invalid_argument("--listen takes ADDRESS:PORT, e.g. [::1]:8443");
        address.host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // The first and last colon must be the same one. "::1:8443" is refused here instead of
        // being guessed at.
        if (colon == std::string::npos || text.find(':') != colon)
            throw std::invalid_argument("--listen takes ADDRESS:PORT, e.g. 127.0.0.1:8443");
        address.host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    in6_addr six {};
    in_addr four {};
    // Either family will do. A name such as "localhost" parses as neither, so what gets bound
    // never depends on a lookup.
    if (inet_pton(AF_INET, address.host.c_str(), &four) != 1
        && inet_pton(AF_INET6, address.host.c_str(), &six) != 1)
        throw std::invalid_argument("--listen needs an IP address, not a name: " + address.host);
    try {
        size_t used = 0;
        address.port = std::stoi(portText, &used);
        // stoi stops at the first character it cannot use, so `used` is what catches "8443x". Port
        // 0 is allowed: Service::bind then takes any free port. This exception only jumps to the
        // handler below, which words the message, as it does for an empty or overflowing port.
        if (used != portText.size() || address.port < 0 || address.port > 65535)
            throw std::invalid_argument("port");
    } catch (const std::exception&) {
        throw std::invalid_argument("--listen has no valid port: " + text);
    }
    return address;
}

// --mail outbox:FILE, smtp://HOST:PORT or smtps://HOST:PORT.
void parseMail(const std::string& text, ServiceOptions& options)
{
    // Clearing both destinations lets a later --mail replace an earlier one of the other kind. A
    // non-empty mailHost is how parseServiceOptions later recognises SMTP.
    options.outbox.clear();
    options.mailHost.clear();
    // The prefix is 7 characters long, so a bare "outbox:" falls through and is refused below for
    // having no SMTP scheme.
    if (text.rfind("outbox:", 0) == 0 && text.size() > 7) {
        options.outbox = text.substr(7);
        return;
    }
    const char* const kForms = "--mail takes outbox:FILE, smtp://HOST:PORT or smtps://HOST:PORT";
    std::string rest;
    if (text.rfind("smtp://", 0) == 0)
        rest = text.substr(7);
    else if (text.rfind("smtps://", 0) == 0)
        rest = text.substr(8);
    else
        throw std::invalid_argument(kForms);
    options.mailImplicitTls = text.rfind("smtps://", 0) == 0;
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string host;
    std::string port;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            throw std::invalid_argument(kForms);
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        in6_addr six {};
        if (inet_pton(AF_INET6, host.c_str(), &six) != 1)
            throw std::invalid_argument(kForms);
    } else {
        const auto colon = rest.find(':');
        // The port is required, and a second colon means an IPv6 address without its brackets.
        if (colon == std::string::npos || rest.find(':', colon + 1) != std::string::npos)
            throw std::invalid_argument(kForms);
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // A host name or an IPv4 literal: letters, digits, dots and hyphens only, so nothing
        // else (a user, a path, a query) rides in the address.
        if (host.empty()
            || host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789.-")
                != std::string::npos)
            throw std::invalid_argument(kForms);
    }
    // Length and digits are checked before stoi runs, so it can neither throw nor overflow: the
    // largest value to reach it is 99999, which the range then refuses. Port 0 makes no sense for
    // a server to connect to, so unlike --listen it is not taken.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos
        || std::stoi(port) < 1 || std::stoi(port) > 65535)
        throw std::invalid_argument(kForms);
    options.mailHost = host;
    options.mailPort = std::stoi(port);
}

} // namespace

// False for anything that is not a literal address, "localhost" included, since a name could
// resolve elsewhere.
bool isLoopbackLiteral(const std::string& host)
{
    in_addr four {};
    if (inet_pton(AF_INET, host.c_str(), &four) == 1)
        return (ntohl(four.s_addr) >> 24) == 127;
    in6_addr six {};
    // IPv6 has a single loopback address, ::1.
    if (inet_pton(AF_INET6, host.c_str(), &six) == 1)
        return IN6_IS_ADDR_LOOPBACK(&six);
    return false;
}

bool isSecureOrLoopbackUrl(const std::string& url)
{
    // The scheme alone is 8 characters, so something has to follow it.
    if (url.rfind("https://", 0) == 0)
        return url.size() > 8;
    if (url.rfind("http://", 0) != 0)
        return false;
    const std::string rest = url.substr(7);
    std::string host;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos)
            return false;
        host = rest.substr(1, close - 1);
    } else {
        host = rest.substr(0, rest.find_first_of(":/?#"));
    }
    return isLoopbackLiteral(host);
}

const char* serviceUsage()
{
    // Written by hand: a flag added to parseServiceOptions has to be added here too.
    return "usage: tarnwick-service [--listen ADDR:PORT]... [--port-file FILE] [--data DIR]\n"
           "         [--public-url URL] [--tls-cert FILE --tls-key FILE]\n"
           "         [--mail outbox:FILE | --mail smtp[s]://HOST:PORT --mail-from ADDRESS\n"
           "          [--mail-credentials FILE] [--mail-ca-file PEM]]\n"
           "         [--log FILE] [--threads N] [--connections-per-address N]\n"
           "         [--request-deadline SECONDS] [--stop-when-closed FD]\n"
           "         [--agent-signing-key FILE]\n"
           "         [--apple-client-id ID [--apple-authorize-url URL] [--apple-keys-url URL]\n"
           "          [--apple-issuer ISSUER]]\n"
           "         [--test-mode]\n"
           "         [--ai-upstream URL [--ai-upstream-key-file FILE] --ai-models ID:MULT,...\n"
           "          [--ai-allowance TOKENS]]\n";
}

ServiceOptions parseServiceOptions(const std::vector<std::string>& args)
{
    ServiceOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& flag = args[i];
        // Takes the argument after the flag and moves `i` past it, so the loop does not read it as
        // a flag. Call it once per flag, as a second call would swallow the next argument. `flag`
        // still refers to the flag itself after `i` has moved.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw std::invalid_argument(flag + " needs a value");
            return args[++i];
        };
        // A whole number from `low` to `high`, else `refusal`.
        const auto number = [&](int low, int high, const char* refusal) {
            const std::string text = value();
            int n = 0;
            try {
                size_t used = 0;
                n = std::stoi(text, &used);
                // Trailing text such as "8x" is refused here. The throw lands in the handler
                // below, which gives the same refusal for text that is no number or does not fit
                // an int.
                if (used != text.size())
                    throw std::invalid_argument(refusal);
            } catch (const std::exception&) {
                throw std::invalid_argument(refusal);
            }
            if (n < low || n > high)
                throw std::invalid_argument(refusal);
            return n;
        };
        // Each --listen adds an address, whereas a repeated --data or --log overwrites the earlier
        // value.
        if (flag == "--listen")
            options.listen.push_back(parseListen(value()));
        else if (flag == "--port-file")
            options.portFile = value();
        else if (flag == "--data")
            options.dataDir = value();
        else if (flag == "--public-url")
            options.publicUrl = value();
        else if (flag == "--tls-cert")
            options.tlsCert = value();
        else if (flag == "--tls-key")
            options.tlsKey = value();
        else if (flag == "--log")
            options.logFile = value();
        else if (flag == "--agent-signing-key")
            options.agentSigningKey = value();
        else if (flag == "--mail")
            parseMail(value(), options);
        else if (flag == "--mail-from")
            options.mailFrom = value();
        else if (flag == "--mail-credentials")
            options.mailCredentials = value();
        else if (flag == "--mail-ca-file")
            options.mailCaFile = value();
        else if (flag == "--threads") {
            options.threads = number(4, 1024, "--threads takes a number from 4 to 1024");
        } else if (flag == "--connections-per-address") {
            options.connectionsPerAddress
                = number(0, 1 << 20, "--connections-per-address takes a number (0: no cap)");
        } else if (flag == "--request-deadline") {
            // Given in seconds but kept in milliseconds: 30 becomes 30000. The value is widened to
            // 64 bits before it is multiplied.
            options.requestDeadlineMs
                = int64_t {number(1, 3600, "--request-deadline takes seconds from 1 to 3600")}
                * 1000;
        } else if (flag == "--stop-when-closed") {
            options.stopWhenClosed
                = number(0, 1 << 30, "--stop-when-closed takes a file descriptor");
        } else if (flag == "--ai-upstream") {
            options.aiUpstream = value();
            if (options.aiUpstream.rfind("https://", 0) != 0
                && options.aiUpstream.rfind("http://", 0) != 0)
                throw std::invalid_argument("--ai-upstream must start with https:// or http://");
        } else if (flag == "--ai-upstream-key-file") {
            options.aiUpstreamKeyFile = value();
        } else if (flag == "--ai-models") {
            options.aiModels = value();
        } else if (flag == "--ai-allowance") {
            const std::string n = value();
            try {
                options.aiAllowance = std::stoll(n);
            } catch (const std::exception&) {
                // A negative mark lets text that stoll cannot read share the refusal below with
                // negative numbers. An allowance of 0 is accepted.
                options.aiAllowance = -1;
            }
            if (options.aiAllowance < 0)
                throw std::invalid_argument("--ai-allowance takes a number of tokens");
        } else if (flag == "--apple-client-id") {
            options.appleClientId = value();
            if (options.appleClientId.empty())
                throw std::invalid_argument("--apple-client-id needs a value");
        } else if (flag == "--apple-authorize-url" || flag == "--apple-keys-url") {
            const std::string url = value();
            if (!isSecureOrLoopbackUrl(url))
                throw std::invalid_argument(
                    flag + " must use https, or plain http to a loopback address");
            (flag == "--apple-keys-url" ? options.appleKeysUrl : options.appleAuthorizeUrl) = url;
        } else if (flag == "--apple-issuer") {
            options.appleIssuer = value();
        } else if (flag == "--test-mode")
            options.testMode = true;
        else
            throw std::invalid_argument("unknown argument: " + flag);
    }
    // The default applies only when no --listen was given. It also guarantees at least one
    // address, which Service::bind relies on when it takes the first one for the public URL.
    if (options.listen.empty())
        options.listen.push_back({"127.0.0.1", 8443});
    // The two differ exactly when one is given without the other; both or neither is fine.
    if (options.tlsCert.empty() != options.tlsKey.empty())
        throw std::invalid_argument("--tls-cert and --tls-key go together");
    // Checked after the loop so that --mail-from may come before --mail. With outbox:FILE mailHost
    // is empty, so these flags are refused there as well.
    if (options.mailHost.empty()
        && !(options.mailFrom.empty() && options.mailCredentials.empty()
            && options.mailCaFile.empty()))
        throw std::invalid_argument("--mail-from, --mail-credentials and --mail-ca-file go with "
                                    "--mail smtp:// or smtps://");
    if (!options.mailHost.empty() && !isSafeMailAddress(options.mailFrom))
        throw std::invalid_argument("--mail smtp:// and smtps:// need --mail-from ADDRESS");
    // Test mode adds routes that can, for one, move the service's clock, so every address must be
    // loopback. This runs after the default address is filled in and so covers that one too.
    if (options.testMode) {
        for (const auto& address : options.listen)
            if (!isLoopbackLiteral(address.host))
                throw std::invalid_argument("--test-mode is refused: it listens on " + address.host
                    + ", which is not a loopback address");
    }
    if (!options.publicUrl.empty()) {
        while (!options.publicUrl.empty() && options.publicUrl.back() == '/')
            options.publicUrl.pop_back();
        if (options.publicUrl.rfind("https://", 0) != 0
            && options.publicUrl.rfind("http://", 0) != 0)
            throw std::invalid_argument("--public-url must start with https:// or http://");
    }
    return options;
}

} // namespace tarnwick::service

#include "support/proxy_servers.h"

#include "support/sshd_server.h"

#include <sstream>
#include <stdexcept>

namespace tarnwick::test {

void SocksProxy::start(SshdServer& through)
{
    through.userKey();
    const auto argvFor = [&](uint16_t port) {
        // BatchMode keeps ssh from waiting at a prompt, and ExitOnForwardFailure ends it when the
        // port cannot be bound, where it would otherwise run on without a listener.
        return std::vector<std::string> {findProgram("ssh"), "-N", "-D",
            "127.0.0.1:" + std::to_string(port), "-p", std::to_string(through.port()), "-i",
            through.userKeyPath(), "-o", "StrictHostKeyChecking=no", "-o",
            "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "ExitOnForwardFailure=yes",
            "-F", "/dev/null", SshdServer::currentUser() + "@127.0.0.1"};
    };
    m_port = startListening(m_process, argvFor, through.dir() + "/socks.log", 10000);
    if (m_port == 0)
        throw std::runtime_error(
            "the SOCKS5 proxy (ssh -D) did not start: " + readFile(through.dir() + "/socks.log"));
}

bool SocksProxy::passwordProxyAvailable(std::string* why)
{
    return programsAvailable({"microsocks"}, why);
}

void SocksProxy::start(const std::string& user, const std::string& password)
{
    const auto argvFor = [&](uint16_t port) {
        return std::vector<std::string> {findProgram("microsocks"), "-i", "127.0.0.1", "-p",
            std::to_string(port), "-u", user, "-P", password};
    };
    m_port = startListening(m_process, argvFor, "/dev/null", 10000);
    if (m_port == 0)
        throw std::runtime_error("the SOCKS5 proxy (microsocks) did not start");
}

void SocksProxy::stop()
{
    m_process.stop();
}

HttpProxy::~HttpProxy()
{
    // The proxy goes first, as its configuration and logs lie in the folder removed next.
    stop();
    if (!m_dir.empty())
        removeTree(m_dir);
}

bool HttpProxy::available(std::string* why)
{
    return programsAvailable({"tinyproxy"}, why);
}

void HttpProxy::start(const std::string& user, const std::string& password)
{
    // A later start reuses the folder.
    if (m_dir.empty())
        m_dir = makeTempDir("tarnwick-tinyproxy");
    // The port is set in the configuration file, not on the command line, so the file is rewritten
    // for each port tried.
    const auto argvFor = [&](uint16_t port) {
        std::ostringstream config;
        config << "Port " << port << "\n"
               << "Listen 127.0.0.1\n"
               << "Timeout 600\n"
               << "MaxClients 20\n"
               << "Allow 127.0.0.1\n"
               << "LogLevel Error\n"
               << "LogFile \"" << m_dir << "/tinyproxy.log\"\n";
        // With an empty user the proxy asks for no credentials.
        if (!user.empty())
            config << "BasicAuth " << user << " " << password << "\n";
        writeFile(m_dir + "/tinyproxy.conf", config.str(), 0644);
        // With -d tinyproxy stays in the foreground, so the process held in m_process is the proxy
        // itself and stop() reaches it.
        return std::vector<std::string> {
            findProgram("tinyproxy"), "-d", "-c", m_dir + "/tinyproxy.conf"};
    };
    m_port = startListening(m_process, argvFor, m_dir + "/tinyproxy.out", 10000);
    if (m_port == 0)
        throw std::runtime_error("tinyproxy did not start: " + readFile(m_dir + "/tinyproxy.out")
            + readFile(m_dir + "/tinyproxy.log"));
}

void HttpProxy::stop()
{
    m_process.stop();
}

} // namespace tarnwick::test

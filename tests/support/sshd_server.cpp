/*
 * Runs a real sshd as a child process out of one temporary folder that holds its config, host key,
 * authorized keys, log and generated key pairs. The folder is made by whichever of start() and
 * makeKeyPair() runs first, so a key can be made and authorized before the server is up. start()
 * writes a config for a port, launches sshd and keeps the port it listens on; the host key and log
 * readers go back to the files in the folder. stop() ends the process but leaves the folder, which
 * the destructor removes.
 */
#include "support/sshd_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::test {

SshdServer::SshdServer() = default;

SshdServer::~SshdServer()
{
    // sshd goes first, because it still reads files in the folder while it runs.
    stop();
    if (!m_dir.empty())
        removeTree(m_dir);
}

bool SshdServer::available(std::string* why)
{
    return programsAvailable({"sshd", "ssh-keygen", "ssh"}, why);
}

bool SshdServer::passwordAccountAvailable(std::string* why)
{
    if (geteuid() != 0) {
        if (why)
            *why = "password and keyboard-interactive sign-in need sshd to run as root "
                   "(run the tests as root after scripts/setup)";
        return false;
    }
    if (!getpwnam(kTestUser)) {
        if (why)
            *why = std::string("the test account ") + kTestUser
                + " does not exist (scripts/setup creates it when run as root)";
        return false;
    }
    return true;
}

std::string SshdServer::currentUser()
{
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "root";
}

void SshdServer::start(const std::string& extraConfig)
{
    if (m_dir.empty())
        m_dir = makeTempDir("tarnwick-sshd");
    // Other accounts must be able to enter the folder: sshd reads authorized_keys with the rights
    // of the user signing in.
    chmod(m_dir.c_str(), 0755);
    // An existing key is kept, so a server stopped and started again shows clients the same host
    // key.
    if (access((m_dir + "/host_key").c_str(), F_OK) != 0
        && runProgram({findProgram("ssh-keygen"), "-q", "-t", "ed25519", "-N", "", "-f",
               m_dir + "/host_key"})
            != 0)
        throw std::runtime_error("ssh-keygen could not make a host key");
    if (access((m_dir + "/authorized_keys").c_str(), F_OK) != 0)
        writeFile(m_dir + "/authorized_keys", "", 0644);
    if (geteuid() == 0)
        mkdir("/run/sshd", 0755); // sshd's privilege separation folder.
    const bool root = geteuid() == 0;
    // The account's own start-up (version managers, rehash locks) must not slow or stall the
    // tests: commands run by the server start with SHLVL=1, so bash takes them for nested shells
    // and skips ~/.bashrc, and interactive shells get an empty HOME of their own (sshd still
    // starts them in the account's real home folder). SetEnv is read once, so a caller's SetEnv
    // line gets both too.
    const std::string home = m_dir + "/home";
    mkdir(home.c_str(), 0755);
    const std::string quiet = "SHLVL=1 HOME=" + home;
    std::string extra = extraConfig;
    // "SetEnv " is 7 characters, so the pair lands right before the caller's first variable:
    // "SetEnv A=1" becomes "SetEnv SHLVL=1 HOME=/tmp/x/home A=1" for a folder /tmp/x.
    if (const auto at = extra.find("SetEnv "); at != std::string::npos)
        extra.insert(at + 7, quiet + " ");
    else
        extra += "\nSetEnv " + quiet;
    const auto argvFor = [&](uint16_t port) {
        std::ostringstream config;
        // sshd takes the first value of each setting: the extra lines come first.
        config << extra << "\n"
               << "Port " << port << "\n"
               << "ListenAddress 127.0.0.1\n"
               << "HostKey " << m_dir << "/host_key\n"
               << "PidFile none\n"
               << "AuthorizedKeysFile " << m_dir << "/authorized_keys\n"
               << "StrictModes no\n"
               << "UsePAM " << (root ? "yes" : "no") << "\n"
               << "PermitRootLogin yes\n"
               << "PasswordAuthentication yes\n"
               << "KbdInteractiveAuthentication yes\n"
               << "PubkeyAuthentication yes\n"
               << "AllowTcpForwarding yes\n"
               << "GatewayPorts no\n"
               << "MaxSessions 10\n"
               << "MaxStartups 100\n"
               << "LogLevel ERROR\n"
               << "Subsystem sftp internal-sftp\n";
        writeFile(m_dir + "/sshd_config", config.str(), 0644);
        // -D keeps sshd in the foreground, so m_process is the listener itself and stop() reaches
        // it; -e sends its messages to standard error instead of the system log.
        return std::vector<std::string> {
            findProgram("sshd"), "-D", "-e", "-f", m_dir + "/sshd_config"};
    };
    m_port = startListening(m_process, argvFor, m_dir + "/sshd.log", 10000);
    if (m_port == 0)
        throw std::runtime_error("sshd did not start: " + log());
}

void SshdServer::stop()
{
    m_process.stop();
}

std::string SshdServer::hostKeyAlgorithm() const
{
    std::istringstream in(readFile(m_dir + "/host_key.pub"));
    std::string algorithm;
    in >> algorithm;
    return algorithm;
}

std::string SshdServer::hostKeyText() const
{
    std::istringstream in(readFile(m_dir + "/host_key.pub"));
    std::string algorithm, text;
    in >> algorithm >> text;
    return text;
}

std::string SshdServer::log() const
{
    return readFile(m_dir + "/sshd.log");
}

// Takes effect without a restart, since sshd reads the file at each sign-in. The folder must exist
// by then.
void SshdServer::authorizeKey(const std::string& publicKey)
{
    std::ofstream out(m_dir + "/authorized_keys", std::ios::app);
    out << publicKey << (publicKey.ends_with('\n') ? "" : "\n");
}

TestKeyPair SshdServer::makeKeyPair(
    const std::string& passphrase, const std::string& type, std::string* pathOut)
{
    if (m_dir.empty())
        m_dir = makeTempDir("tarnwick-sshd");
    // The counter gives key1, key2 and so on: ssh-keygen asks before it overwrites a file.
    const std::string path = m_dir + "/key" + std::to_string(++m_keyCount);
    if (runProgram({findProgram("ssh-keygen"), "-q", "-t", type, "-N", passphrase, "-C",
            "tarnwick-test", "-f", path})
        != 0)
        throw std::runtime_error("ssh-keygen could not make a key pair");
    if (pathOut)
        *pathOut = path;
    return {readFile(path), readFile(path + ".pub")};
}

const TestKeyPair& SshdServer::userKey()
{
    // An empty private key means that no pair was made yet; later calls return the stored one.
    if (m_userKey.privateKey.empty()) {
        m_userKey = makeKeyPair();
        // makeKeyPair() used a numbered file; this copy has the fixed name that userKeyPath()
        // returns. ssh refuses a private key that others can read, hence 0600.
        writeFile(userKeyPath(), m_userKey.privateKey, 0600);
        authorizeKey(m_userKey.publicKey);
    }
    return m_userKey;
}

} // namespace tarnwick::test

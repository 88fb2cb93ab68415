// Download and upload speed of our SFTP transfers, beside OpenSSH's sftp (batch mode) and scp
// moving the same file through the same local sshd.
//
//   sftp_bench [megabytes=256] [rounds=3]
//
// OpenSSH's programs are told to use the cipher our connection negotiated, so that all move
// the same bytes through the same encryption.
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_cancel.h"
#include "ssh/ssh_connection.h"
#include "support/core_post_box.h"
#include "support/sshd_connection.h"
#include "support/sshd_server.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timed(const std::function<void()>& fn)
{
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs one of our transfers to its final event; false unless it ended as done.
bool transfer(const std::function<void(core::Sink<protocol::TransferEvent>)>& start)
{
    auto& box = test::CorePostBox::instance();
    const int64_t port = box.newPort();
    std::thread worker([&] { start(core::Sink<protocol::TransferEvent>(port)); });
    bool done = false;
    for (;;) {
        const auto message = box.next(port, std::chrono::seconds(300));
        if (!message || message->empty() || (*message)[0] != 0)
            break;
        wire::Reader r(message->data() + 1, message->size() - 1);
        const auto event = wire::read<protocol::TransferEvent>(r);
        if (event.kind == protocol::TransferEventKind::done)
            done = true;
        else if (event.kind != protocol::TransferEventKind::progress)
            std::fprintf(stderr, "transfer ended: %s\n", event.detail.c_str());
    }
    worker.join();
    return done;
}

std::vector<std::string> openSshOptions(test::SshdServer& sshd, const std::string& cipher)
{
    return {"-F", "/dev/null", "-P", std::to_string(sshd.port()), "-i", sshd.userKeyPath(),
            "-c", cipher, "-o", "StrictHostKeyChecking=no", "-o",
            "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR"};
}

// Runs an OpenSSH program; stops the benchmark when it fails or leaves no whole copy.
void runOpenSsh(const std::vector<std::string>& args, const fs::path& result, uintmax_t size)
{
    if (test::runProgram(args) != 0 || !fs::exists(result) || fs::file_size(result) != size) {
        std::fprintf(stderr, "%s did not copy the file\n", args.front().c_str());
        std::exit(1);
    }
    fs::remove(result);
}

}  // namespace

int main(int argc, char** argv)
{
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    test::SshdServer sshd;
    sshd.start();
    sshd.userKey();
    test::SshdConnection::installKeyLogin(sshd);
    test::CorePostBox::instance();

    const fs::path root = sshd.dir();
    const fs::path server = root / "server";
    const fs::path local = root / "local";
    fs::create_directories(server);
    fs::create_directories(local);
    const std::string name = "payload.bin";
    test::runProgram({"/bin/sh", "-c",
                      "head -c " + std::to_string(megabytes) + "M /dev/urandom > '" +
                          (server / name).string() + "' && cp '" + (server / name).string() +
                          "' '" + (local / name).string() + "'"});
    const double bytes = static_cast<double>(megabytes) * 1024 * 1024;
    const std::string host = test::SshdServer::currentUser() + "@127.0.0.1";

    auto connection = core::SshConnection::connect(1, nullptr);
    const std::string cipher =
        connection->call([&] { return std::string(ssh_get_cipher_out(connection->session())); });
    const fs::path downloads = root / "downloads";
    const fs::path uploads = root / "uploads";
    fs::create_directories(downloads);
    fs::create_directories(uploads);

    std::vector<double> ourDown, ourUp, sftpDown, sftpUp, scpDown, scpUp;
    for (int i = 0; i < rounds; ++i) {
        // Taken in turns so that every tool sees the same conditions.
        ourDown.push_back(timed([&] {
            if (!transfer([&](auto sink) {
                    core::SftpTransfer::download(connection, (server / name).string(),
                                                 downloads.string(),
                                                 std::make_shared<core::TransferCancel>(), sink);
                }))
                std::exit(1);
        }));
        ourUp.push_back(timed([&] {
            if (!transfer([&](auto sink) {
                    core::SftpTransfer::upload(connection, (local / name).string(),
                                               uploads.string(),
                                               std::make_shared<core::TransferCancel>(), sink);
                }))
                std::exit(1);
        }));

        auto args = openSshOptions(sshd, cipher);
        args.insert(args.begin(), test::findProgram("sftp"));
        args.push_back("-b");
        args.push_back("-");
        args.push_back(host);
        std::ofstream(root / "get") << "get " << (server / name).string() << " "
                                    << (downloads / "sftp.bin").string() << "\n";
        std::ofstream(root / "put") << "put " << (local / name).string() << " "
                                    << (uploads / "sftp.bin").string() << "\n";
        auto getArgs = args;
        getArgs[getArgs.size() - 2] = (root / "get").string();
        auto putArgs = args;
        putArgs[putArgs.size() - 2] = (root / "put").string();
        const auto size = static_cast<uintmax_t>(bytes);
        sftpDown.push_back(timed([&] { runOpenSsh(getArgs, downloads / "sftp.bin", size); }));
        sftpUp.push_back(timed([&] { runOpenSsh(putArgs, uploads / "sftp.bin", size); }));

        auto scp = openSshOptions(sshd, cipher);
        scp.insert(scp.begin(), test::findProgram("scp"));
        auto scpGet = scp;
        scpGet.push_back(host + ":" + (server / name).string());
        scpGet.push_back((downloads / "scp.bin").string());
        auto scpPut = scp;
        scpPut.push_back((local / name).string());
        scpPut.push_back(host + ":" + (uploads / "scp.bin").string());
        scpDown.push_back(timed([&] { runOpenSsh(scpGet, downloads / "scp.bin", size); }));
        scpUp.push_back(timed([&] { runOpenSsh(scpPut, uploads / "scp.bin", size); }));
    }
    connection->disconnect();

    const auto rate = [&](double s) { return bytes / s / 1e6; };
    std::printf("%d MiB file over a local sshd, cipher %s, median of %d rounds (MB/s; ratio = "
                "ours / theirs, higher is better):\n", megabytes, cipher.c_str(), rounds);
    std::printf("  download  tarnwick %.0f   sftp -b %.0f (ratio %.2f)   scp %.0f (ratio %.2f)\n",
                rate(median(ourDown)), rate(median(sftpDown)),
                median(sftpDown) / median(ourDown), rate(median(scpDown)),
                median(scpDown) / median(ourDown));
    std::printf("  upload    tarnwick %.0f   sftp -b %.0f (ratio %.2f)   scp %.0f (ratio %.2f)\n",
                rate(median(ourUp)), rate(median(sftpUp)), median(sftpUp) / median(ourUp),
                rate(median(scpUp)), median(scpUp) / median(ourUp));
    core::ServerDirectory::setCurrent(nullptr);
    return 0;
}

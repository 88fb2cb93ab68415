// Download and upload speed of our SFTP transfers beside OpenSSH's sftp moving the same file
// through the same local sshd, both on a connection that is already established: ours on our
// SshConnection, OpenSSH's through a ControlMaster connection that every `sftp -b` run
// multiplexes over. Rounds take the ways in turns (who goes first alternates), medians are
// reported, and before each timed transfer dirty pages are written out and the file to be sent
// is read into the page cache, so that no way pays for another's disk writes.
//
// Each `sftp -b` run pays for its process, the mux handshake, the SFTP channel and its start
// before the first byte; an empty batch pays for exactly that. So the two sides are compared
// twice, each time on the same work:
//   - on an open session: OpenSSH's time less its median empty batch, beside ours on the open
//     transfer session of an SftpHandle (what the files pane uses);
//   - set-up included: OpenSSH's whole run, beside ours opening an SFTP session of its own.
// Our download waits for its data to be on disk (fsync) before it is renamed into place and
// reports done; OpenSSH's does not. Ours is timed both ways (the second with the sync turned
// off for measuring only).
//
// A second case runs both through a loopback relay that adds a delay each way (a high-latency
// link), and a 4 KiB file there: TARNWICK_LATENCY_RELAY names the relay program, else the one in
// the shared folder beside the checkout (../shared/tools/latency-relay from the source folder);
// the case is left out when it is missing.
//
//   sftp_bench [megabytes=256] [rounds=5] [delay-megabytes=256] [delay-ms=25] [delay-rounds=3]
//
// OpenSSH is told to use the cipher our connection negotiated, so that both move the same
// bytes through the same encryption. Last, the round trip of a shell's echo on the same
// connection, idle and while a long folder listing runs.
#include "sftp/local_destination.h"
#include "sftp/sftp_handle.h"
#include "sftp/sftp_transfer.h"
#include "sftp/transfer_cancel.h"
#include "ssh/shell_handle.h"
#include "ssh/ssh_connection.h"
#include "support/child_process.h"
#include "support/core_post_box.h"
#include "support/sshd_connection.h"
#include "support/sshd_server.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// Runs one of our transfers to its final event; stops the benchmark unless it ended as done.
void transfer(const std::function<void(core::Sink<protocol::TransferEvent>)>& start)
{
    auto& box = test::CorePostBox::instance();
    const int64_t port = box.newPort();
    std::thread worker([&] { start(core::Sink<protocol::TransferEvent>(port)); });
    bool done = false;
    for (;;) {
        const auto message = box.next(port, std::chrono::seconds(600));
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
    if (!done)
        std::exit(1);
}

// Stops the benchmark when a run failed or left no whole copy; removes the copy.
void checkCopy(int status, const fs::path& result, uintmax_t size)
{
    if (status != 0 || !fs::exists(result) || fs::file_size(result) != size) {
        std::fprintf(stderr, "no whole copy at %s\n", result.c_str());
        std::exit(1);
    }
    fs::remove(result);
}

// Outside the timing: earlier writes are on disk, and `source` is in the page cache.
void settle(const fs::path& source)
{
    ::sync();
    std::ifstream in(source, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) { }
}

// An OpenSSH master connection to 127.0.0.1:port that sftp runs multiplex over.
class OpenSshMaster {
public:
    OpenSshMaster(
        test::SshdServer& sshd, uint16_t port, const std::string& cipher, const fs::path& folder)
        : m_socket((folder / ("master-" + std::to_string(port))).string())
        , m_host(test::SshdServer::currentUser() + "@127.0.0.1")
    {
        m_options = {"-F", "/dev/null", "-c", cipher, "-o", "StrictHostKeyChecking=no", "-o",
            "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR", "-o",
            "ControlPath=" + m_socket};
        std::vector<std::string> args = {test::findProgram("ssh"), "-M", "-N", "-p",
            std::to_string(port), "-i", sshd.userKeyPath()};
        args.insert(args.end(), m_options.begin(), m_options.end());
        args.push_back(m_host);
        m_process.start(args, (folder / ("master-" + std::to_string(port) + ".log")).string());
        for (int i = 0; i < 200 && !fs::exists(m_socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!fs::exists(m_socket)) {
            std::fprintf(stderr, "the OpenSSH master connection did not come up\n");
            std::exit(1);
        }
    }

    // Runs `sftp -b` with one batch line (none when empty) over the master connection; its
    // exit status.
    int sftp(const std::string& line, const fs::path& batch) const
    {
        {
            std::ofstream out(batch);
            if (!line.empty())
                out << line << "\n";
        }
        std::vector<std::string> args = {test::findProgram("sftp"), "-o", "ControlMaster=no"};
        args.insert(args.end(), m_options.begin(), m_options.end());
        args.insert(args.end(), {"-b", batch.string(), m_host});
        return test::runProgram(args);
    }

private:
    std::string m_socket;
    std::string m_host;
    std::vector<std::string> m_options;
    test::ChildProcess m_process;
};

// Medians in seconds.
struct Figures {
    double ourDown = 0, ourDownNoSync = 0, ourUp = 0; // On the handle's open session.
    double ourFreshDown = 0, ourFreshUp = 0; // Each opening a session of its own.
    double ourOpen = 0; // Opening (and closing) a session.
    double theirDown = 0, theirUp = 0, theirEmpty = 0;
};

// `rounds` rounds in turns of ours and OpenSSH's, download and upload, over the given
// connection and master.
Figures measure(const std::shared_ptr<core::SshConnection>& connection, const OpenSshMaster& master,
    const fs::path& root, const std::string& name, uintmax_t size, int rounds)
{
    const fs::path server = root / "server";
    const fs::path local = root / "local";
    const fs::path downloads = root / "downloads";
    const fs::path uploads = root / "uploads";
    auto handle = core::SftpHandle::open(connection);
    std::vector<double> ourDown, ourDownNoSync, ourUp, ourFreshDown, ourFreshUp, ourOpen, theirDown,
        theirUp, theirEmpty;
    const auto cancel = [] { return std::make_shared<core::TransferCancel>(); };
    const std::vector<std::function<void()>> ours = {
        [&] {
            settle(server / name);
            ourDown.push_back(timed([&] {
                transfer([&](auto sink) {
                    core::SftpTransfer::download(
                        handle, (server / name).string(), downloads.string(), cancel(), sink);
                });
            }));
            checkCopy(0, downloads / name, size);
        },
        [&] {
            settle(server / name);
            core::LocalDestination::setSyncBeforeRename(false);
            ourDownNoSync.push_back(timed([&] {
                transfer([&](auto sink) {
                    core::SftpTransfer::download(
                        handle, (server / name).string(), downloads.string(), cancel(), sink);
                });
            }));
            core::LocalDestination::setSyncBeforeRename(true);
            checkCopy(0, downloads / name, size);
        },
        [&] {
            settle(local / name);
            ourUp.push_back(timed([&] {
                transfer([&](auto sink) {
                    core::SftpTransfer::upload(
                        handle, (local / name).string(), uploads.string(), cancel(), sink);
                });
            }));
            checkCopy(0, uploads / name, size);
        },
        [&] {
            settle(server / name);
            ourFreshDown.push_back(timed([&] {
                transfer([&](auto sink) {
                    core::SftpTransfer::download(
                        connection, (server / name).string(), downloads.string(), cancel(), sink);
                });
            }));
            checkCopy(0, downloads / name, size);
        },
        [&] {
            settle(local / name);
            ourFreshUp.push_back(timed([&] {
                transfer([&](auto sink) {
                    core::SftpTransfer::upload(
                        connection, (local / name).string(), uploads.string(), cancel(), sink);
                });
            }));
            checkCopy(0, uploads / name, size);
        },
        [&] { ourOpen.push_back(timed([&] { core::SftpHandle::open(connection).reset(); })); },
    };
    const std::vector<std::function<void()>> theirs = {
        [&] {
            settle(server / name);
            int status = 0;
            theirDown.push_back(timed([&] {
                status = master.sftp(
                    "get " + (server / name).string() + " " + (downloads / "sftp.bin").string(),
                    root / "batch");
            }));
            checkCopy(status, downloads / "sftp.bin", size);
        },
        [&] {
            settle(local / name);
            int status = 0;
            theirUp.push_back(timed([&] {
                status = master.sftp(
                    "put " + (local / name).string() + " " + (uploads / "sftp.bin").string(),
                    root / "batch");
            }));
            checkCopy(status, uploads / "sftp.bin", size);
        },
        [&] {
            int status = 0;
            theirEmpty.push_back(timed([&] { status = master.sftp("", root / "batch"); }));
            if (status != 0)
                std::exit(1);
        },
    };
    // A round that does not count first: the first transfers of a fresh sshd and connection
    // are slower whichever way takes them.
    for (int i = -1; i < rounds; ++i) {
        if (i % 2 == 0) {
            for (const auto& f : ours)
                f();
            for (const auto& f : theirs)
                f();
        } else {
            for (const auto& f : theirs)
                f();
            for (const auto& f : ours)
                f();
        }
        if (i < 0)
            for (auto* v : {&ourDown, &ourDownNoSync, &ourUp, &ourFreshDown, &ourFreshUp, &ourOpen,
                     &theirDown, &theirUp, &theirEmpty})
                v->clear();
    }
    return {median(ourDown), median(ourDownNoSync), median(ourUp), median(ourFreshDown),
        median(ourFreshUp), median(ourOpen), median(theirDown), median(theirUp),
        median(theirEmpty)};
}

void report(const char* title, const Figures& f, double bytes)
{
    const auto rate = [&](double s) { return bytes / s / 1e6; };
    const double theirDown = f.theirDown - f.theirEmpty;
    const double theirUp = f.theirUp - f.theirEmpty;
    std::printf("%s\n", title);
    std::printf("  OpenSSH's empty batch %.0f ms; our session open %.0f ms\n", f.theirEmpty * 1e3,
        f.ourOpen * 1e3);
    std::printf("  on an open session (OpenSSH: empty batch subtracted):\n");
    std::printf("    download, to done with fsync   tarnwick %7.1f MB/s (%.3f s)   sftp %7.1f MB/s "
                "(%.3f s)   ratio %.2f\n",
        rate(f.ourDown), f.ourDown, rate(theirDown), theirDown, theirDown / f.ourDown);
    std::printf("    download, to done without it   tarnwick %7.1f MB/s (%.3f s)   "
                "                        ratio %.2f\n",
        rate(f.ourDownNoSync), f.ourDownNoSync, theirDown / f.ourDownNoSync);
    std::printf("    upload                         tarnwick %7.1f MB/s (%.3f s)   sftp %7.1f MB/s "
                "(%.3f s)   ratio %.2f\n",
        rate(f.ourUp), f.ourUp, rate(theirUp), theirUp, theirUp / f.ourUp);
    std::printf("  set-up included (OpenSSH: the whole run; ours: a session opened for it):\n");
    std::printf("    download                       tarnwick %7.1f MB/s (%.3f s)   sftp %7.1f MB/s "
                "(%.3f s)   ratio %.2f\n",
        rate(f.ourFreshDown), f.ourFreshDown, rate(f.theirDown), f.theirDown,
        f.theirDown / f.ourFreshDown);
    std::printf("    upload                         tarnwick %7.1f MB/s (%.3f s)   sftp %7.1f MB/s "
                "(%.3f s)   ratio %.2f\n",
        rate(f.ourFreshUp), f.ourFreshUp, rate(f.theirUp), f.theirUp, f.theirUp / f.ourFreshUp);
    std::fflush(stdout);
}

// A small file down and up on an open session, in turns with OpenSSH (empty batch
// subtracted); milliseconds and round trips of `rttMs`.
void smallFile(const std::shared_ptr<core::SshConnection>& connection, const OpenSshMaster& master,
    const fs::path& root, int rounds, double rttMs)
{
    const std::string name = "small.bin";
    const uintmax_t size = 4096;
    fs::create_directories(root / "server");
    fs::create_directories(root / "local");
    fs::create_directories(root / "downloads");
    fs::create_directories(root / "uploads");
    std::string content(size, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 131 % 251);
    std::ofstream(root / "server" / name, std::ios::binary) << content;
    std::ofstream(root / "local" / name, std::ios::binary) << content;
    auto handle = core::SftpHandle::open(connection);
    std::vector<double> ourDown, ourUp, theirDown, theirUp, theirEmpty;
    const auto cancel = [] { return std::make_shared<core::TransferCancel>(); };
    for (int i = -1; i < rounds; ++i) {
        const auto ours = [&] {
            ourDown.push_back(timed([&] {
                transfer([&](auto sink) {
                    core::SftpTransfer::download(handle, (root / "server" / name).string(),
                        (root / "downloads").string(), cancel(), sink);
                });
            }));
            checkCopy(0, root / "downloads" / name, size);
            ourUp.push_back(timed([&] {
                transfer([&](auto sink) {
                    core::SftpTransfer::upload(handle, (root / "local" / name).string(),
                        (root / "uploads").string(), cancel(), sink);
                });
            }));
            checkCopy(0, root / "uploads" / name, size);
        };
        const auto theirs = [&] {
            int status = 0;
            theirDown.push_back(timed([&] {
                status = master.sftp("get " + (root / "server" / name).string() + " "
                        + (root / "downloads" / "sftp.bin").string(),
                    root / "batch");
            }));
            checkCopy(status, root / "downloads" / "sftp.bin", size);
            theirUp.push_back(timed([&] {
                status = master.sftp("put " + (root / "local" / name).string() + " "
                        + (root / "uploads" / "sftp.bin").string(),
                    root / "batch");
            }));
            checkCopy(status, root / "uploads" / "sftp.bin", size);
            theirEmpty.push_back(timed([&] { status = master.sftp("", root / "batch"); }));
        };
        if (i % 2 == 0) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
        if (i < 0)
            for (auto* v : {&ourDown, &ourUp, &theirDown, &theirUp, &theirEmpty})
                v->clear();
    }
    const double empty = median(theirEmpty);
    const auto line = [&](const char* what, double ours, double theirs) {
        std::printf("    %-8s tarnwick %6.1f ms (%.1f round trips)   sftp %6.1f ms (%.1f round "
                    "trips)   ratio %.2f\n",
            what, ours * 1e3, ours * 1e3 / rttMs, theirs * 1e3, theirs * 1e3 / rttMs,
            theirs / ours);
    };
    std::printf("  4 KiB file on an open session (OpenSSH: empty batch of %.0f ms subtracted), "
                "round trip %.0f ms:\n",
        empty * 1e3, rttMs);
    line("download", median(ourDown), median(theirDown) - empty);
    line("upload", median(ourUp), median(theirUp) - empty);
    std::fflush(stdout);
}

void makePayload(const fs::path& root, const std::string& name, int megabytes)
{
    fs::create_directories(root / "server");
    fs::create_directories(root / "local");
    fs::create_directories(root / "downloads");
    fs::create_directories(root / "uploads");
    const std::string server = (root / "server" / name).string();
    test::runProgram({"/bin/sh", "-c",
        "head -c " + std::to_string(megabytes) + "M /dev/urandom > '" + server + "' && cp '"
            + server + "' '" + (root / "local" / name).string() + "'"});
}

// Round trips of a keystroke echoed by a shell (`cat` on a terminal) on the connection, idle
// and while a folder of 30 000 entries is listed on the same connection; milliseconds.
void echoDuringListing(const std::shared_ptr<core::SshConnection>& connection, const fs::path& root)
{
    const fs::path folder = root / "many";
    fs::create_directories(folder);
    for (int i = 0; i < 30000; ++i)
        ::close(::open((folder / ("entry-with-a-longer-name-" + std::to_string(i))).c_str(),
            O_CREAT | O_WRONLY, 0644));
    auto sftp = core::SftpHandle::open(connection);
    auto shell = core::ShellHandle::open(connection, 80, 24, std::string("cat"));
    auto& box = test::CorePostBox::instance();
    const int64_t port = box.newPort();
    shell->attach(core::Sink<protocol::ShellEvent>(port));
    std::string output;
    const auto echo = [&](int i) {
        const std::string mark = "<" + std::to_string(i) + ">";
        const auto start = Clock::now();
        shell->write(mark);
        while (output.find(mark) == std::string::npos) {
            const auto message = box.next(port, std::chrono::seconds(60));
            if (!message || message->empty() || (*message)[0] != 0)
                std::exit(1);
            wire::Reader r(message->data() + 1, message->size() - 1);
            const auto event = wire::read<protocol::ShellEvent>(r);
            output.append(event.data.begin(), event.data.end());
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    std::vector<double> idle;
    for (int i = 0; i < 50; ++i)
        idle.push_back(echo(i));
    std::atomic<bool> listed {false};
    const auto started = Clock::now();
    auto listing = std::async(std::launch::async, [&] {
        sftp->list(folder.string());
        listed = true;
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    });
    std::vector<double> busy;
    for (int i = 50; !listed; ++i) {
        const double ms = echo(i);
        if (!listed)
            busy.push_back(ms);
    }
    const double listingMs = listing.get();
    shell->close();
    std::printf("shell echo: idle median %.2f ms; during a 30 000-entry listing (%.0f ms) "
                "median %.2f ms, slowest %.2f ms, %zu echoes\n",
        median(idle), listingMs, busy.empty() ? 0.0 : median(busy),
        busy.empty() ? 0.0 : *std::max_element(busy.begin(), busy.end()), busy.size());
    std::fflush(stdout);
    fs::remove_all(folder);
}

} // namespace

int main(int argc, char** argv)
{
    const int megabytes = argc > 1 ? std::atoi(argv[1]) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int delayMegabytes = argc > 3 ? std::atoi(argv[3]) : 256;
    const int delayMs = argc > 4 ? std::atoi(argv[4]) : 25;
    const int delayRounds = argc > 5 ? std::atoi(argv[5]) : 3;

    test::SshdServer sshd;
    sshd.start();
    sshd.userKey();
    auto directory = test::SshdConnection::installKeyLogin(sshd);
    test::CorePostBox::instance();
    const fs::path root = sshd.dir();

    auto connection = core::SshConnection::connect(1, nullptr);
    const std::string cipher
        = connection->call([&] { return std::string(ssh_get_cipher_out(connection->session())); });
    std::printf("ratio = OpenSSH's time / ours: above 1 we are faster. Cipher %s, medians of "
                "%d rounds taken in turns.\n",
        cipher.c_str(), rounds);

    {
        const std::string name = "payload.bin";
        makePayload(root, name, megabytes);
        OpenSshMaster master(sshd, sshd.port(), cipher, root);
        const auto f = measure(
            connection, master, root, name, static_cast<uintmax_t>(megabytes) << 20, rounds);
        const std::string title = std::to_string(megabytes) + " MiB, loopback";
        report(title.c_str(), f, static_cast<double>(megabytes) * 1024 * 1024);
        fs::remove(root / "server" / name);
        fs::remove(root / "local" / name);
    }
    echoDuringListing(connection, root);
    connection->disconnect();

    const char* relayEnv = std::getenv("TARNWICK_LATENCY_RELAY");
    const std::string relay = relayEnv && *relayEnv
        ? std::string(relayEnv)
        : (fs::path(TARNWICK_SOURCE_DIR) / ".." / "shared" / "tools" / "latency-relay")
              .lexically_normal()
              .string();
    if (delayMs > 0 && fs::exists(relay)) {
        const uint16_t relayPort = test::freePort();
        test::ChildProcess relayProcess;
        relayProcess.start({relay, std::to_string(sshd.port()), std::to_string(delayMs),
                               std::to_string(relayPort)},
            (root / "relay.log").string());
        if (!test::waitForPort(relayPort, 10000, &relayProcess)) {
            std::fprintf(stderr, "the latency relay did not start\n");
            return 1;
        }
        auto target = directory->resolve(1);
        target.server.id = 2;
        target.server.port = relayPort;
        directory->targets[2] = target;
        directory->trustHost(
            "127.0.0.1", relayPort, {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), ""});
        auto slow = core::SshConnection::connect(2, nullptr);
        const std::string name = "delayed.bin";
        if (delayMegabytes > 0)
            makePayload(root, name, delayMegabytes);
        OpenSshMaster master(sshd, relayPort, cipher, root);
        const std::string title = std::to_string(delayMegabytes) + " MiB through a relay adding "
            + std::to_string(delayMs) + " ms each way";
        std::printf("%s\n", title.c_str());
        smallFile(slow, master, root, 10, 2.0 * delayMs);
        if (delayMegabytes > 0) {
            const auto f = measure(slow, master, root, name,
                static_cast<uintmax_t>(delayMegabytes) << 20, delayRounds);
            report(title.c_str(), f, static_cast<double>(delayMegabytes) * 1024 * 1024);
        }
        slow->disconnect();
    } else {
        std::printf("(no latency relay at %s: the high-latency case is left out)\n", relay.c_str());
    }
    core::ServerDirectory::setCurrent(nullptr);
    return 0;
}

// One 256 MiB file uploaded and downloaded two ways on the same established connection: started
// from the files pane (its actions, the session's queue, the pane and transfer panel on screen)
// and through an SFTP channel of the backend alone. Both ways move the same file between the
// same folders and are timed from the start of the transfer to its final event. Rounds take the
// two ways in turns (AB, then BA: an even number of rounds), dirty pages are written out before
// each timed transfer, and results are checked (status and size) before they count. Medians
// are printed; never asserted.
//
//   QT_QPA_PLATFORM=offscreen build/bench/files_transfer_bench [rounds]
#include "app_api.h"
#include "backend/connect_trusting_host_key.h"
#include "backend/connection_pool.h"
#include "bindings/core_lib.h"
#include "files/file_session.h"
#include "files/files_pane.h"
#include "support/run_task.h"
#include "support/sshd_server.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

using namespace tarnwick;
namespace api = tarnwick::bindings::api;

namespace {

constexpr qint64 kSize = qint64(256) << 20;
constexpr int kTransferTimeoutMs = 300'000;
// Other entries of the folder on screen, so that the pane shows a list of a usual size.
constexpr int kNeighbours = 200;

// Ends the run; the folders and the sshd are cleaned up on the way out.
[[noreturn]] void die(const std::string& why)
{
    throw std::runtime_error(why);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Sleeps in the event loop (no busy turning, which would take a core from the transfer's own
// threads) until `done` holds; false after `ms`.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// CPU time of the calling (interface) thread, in milliseconds.
double threadCpuMs()
{
    rusage use {};
    getrusage(RUSAGE_THREAD, &use);
    return (double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3)
        + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

double mibPerSecond(qint64 nanoseconds)
{
    return double(kSize) / double(1 << 20) / (double(nanoseconds) / 1e9);
}

void expectFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.size() != kSize)
        die("the transfer ended without its whole file at " + path.toStdString());
}

// Wall time and the interface thread's CPU time of one transfer.
struct Timed {
    QElapsedTimer clock;
    double cpuAtStart = threadCpuMs();
    double mibPerS = 0;
    double interfaceMs = 0;

    Timed() { clock.start(); }
    void stop()
    {
        mibPerS = mibPerSecond(clock.nsecsElapsed());
        interfaceMs = threadCpuMs() - cpuAtStart;
    }
};

struct Bench {
    QString localFile; // The upload's source.
    QString remoteFolder; // The folder on screen, on the server.
    QString remoteFile;
    std::shared_ptr<RemoteFiles> direct;
    FileSession* session = nullptr;
    FilesPane* pane = nullptr;
    std::shared_ptr<QString> downloadInto;

    // Outside the timing: the server-side copy is gone (for an upload), the pane's listing is
    // current so the pane asks no question, earlier writes are on disk, and the file to be sent
    // is in the page cache (else whichever way went first would read it from disk).
    void settle(bool upload)
    {
        if (upload)
            QFile::remove(remoteFile);
        test::run(session->refresh(), 60000);
        if (session->notice())
            die("listing failed: " + *session->notice());
        ::sync();
        QFile source(upload ? localFile : remoteFile);
        if (!source.open(QIODevice::ReadOnly))
            die("cannot read " + source.fileName().toStdString());
        while (!source.read(1 << 20).isEmpty()) { }
    }

    Timed backendAlone(bool up, const QString& into)
    {
        Timed timed;
        RemoteTransfer transfer = up
            ? direct->upload(localFile.toStdString(), remoteFolder.toStdString())
            : direct->download(remoteFile.toStdString(), into.toStdString());
        std::optional<protocol::TransferEvent> last;
        bool closed = false;
        QObject context;
        auto sub = std::move(transfer.events)
                       .listen(
                           &context,
                           [&](protocol::TransferEvent e) {
                               if (e.kind != protocol::TransferEventKind::progress)
                                   last = e;
                           },
                           [&](std::exception_ptr) { closed = true; }, [&] { closed = true; });
        if (!waitFor([&] { return last.has_value() || closed; }, kTransferTimeoutMs))
            die("a backend transfer did not end");
        timed.stop();
        if (!last || last->kind != protocol::TransferEventKind::done)
            die("a backend transfer failed: "
                + (last ? last->detail : std::string("stream ended")));
        return timed;
    }

    Timed fromPane(bool up, const QString& into)
    {
        const size_t before = session->transfers().size();
        *downloadInto = into;
        auto* download = pane->findChild<QAbstractButton*>(QStringLiteral("files.download"));
        if (!up) {
            // The user selects the file and the pane shows it before the click.
            session->select("big.bin");
            pane->refreshNow();
            if (!download->isEnabled())
                die("the pane does not offer the download");
        }
        Timed timed;
        if (up)
            pane->actions().pickAndUpload(false);
        else
            download->click();
        if (!waitFor([&] { return session->transfers().size() > before; }, 10000))
            die("the pane queued nothing (a question left open?)");
        const auto transfer = session->transfers().back();
        if (!waitFor([&] { return !transfer->active(); }, kTransferTimeoutMs))
            die("a transfer from the pane did not end");
        timed.stop();
        if (transfer->status != TransferStatus::done)
            die("a transfer from the pane failed: "
                + (transfer->error ? transfer->error->toStdString() : std::string("?")));
        return timed;
    }
};

} // namespace

int measure(int argc, char** argv)
{
    std::string why;
    if (!test::SshdServer::available(&why)) {
        std::printf("sshd not available: %s\n", why.c_str());
        return 0;
    }
    // Whichever way goes first in a round is slowed by what the round did before (the other
    // direction's writes), so each way goes first equally often: an even number of rounds.
    const int asked = std::max(1, argc > 1 ? std::atoi(argv[1]) : 6);
    const int rounds = asked + asked % 2;
    test::run(bindings::CoreLib::init());
    QTemporaryDir store, local, remote;
    test::run(api::app::openStore((store.path() + "/tarnwick.db").toStdString()));
    test::run(api::app::openVault(std::nullopt));
    test::SshdServer sshd;
    sshd.start();
    protocol::Server s;
    s.name = "bench";
    s.host = "127.0.0.1";
    s.port = sshd.port();
    s.username = test::SshdServer::currentUser();
    s.auth = protocol::AuthMethod::key;
    protocol::Credentials c;
    c.privateKey = sshd.userKey().privateKey;
    const auto server = test::run(api::servers::saveServer(s, c));
    test::run(api::ssh::trustHostKey("127.0.0.1", sshd.port(),
        protocol::HostKeyInfo {sshd.hostKeyAlgorithm(), sshd.hostKeyText(), {}}));

    Bench bench;
    bench.localFile = local.path() + "/big.bin";
    bench.remoteFolder = remote.path();
    bench.remoteFile = remote.path() + "/big.bin";
    {
        QFile f(bench.localFile);
        if (!f.open(QIODevice::WriteOnly))
            die("cannot write the source file");
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < block.size(); ++i)
            block[i] = char((i * 131) ^ (i >> 7)); // Not all alike, in case anything compresses.
        for (int i = 0; i < 256; ++i)
            f.write(block);
    }
    for (int i = 0; i < kNeighbours; ++i) {
        QFile f(remote.path() + QStringLiteral("/neighbour-%1.txt").arg(i, 3, 10, QChar(u'0')));
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }

    // Both ways run on connections of one pool, opened before anything is timed.
    auto pool = ConnectionPool::create();
    ConnectOptions options;
    options.pool = pool;
    auto connection = test::run(connectTrustingHostKey(server, nullptr, options), 30000);
    bench.direct = test::run(connection->openFiles(), 30000);

    bench.downloadInto = std::make_shared<QString>();
    FilePickers pickers;
    pickers.pickFiles
        = [file = bench.localFile]() -> QCoro::Task<QStringList> { co_return QStringList {file}; };
    pickers.pickFolder = [into = bench.downloadInto](QString,
                             FilePickers::OptionalPath) -> QCoro::Task<FilePickers::OptionalPath> {
        co_return *into;
    };
    pickers.downloadsFolder
        = []() -> QCoro::Task<FilePickers::OptionalPath> { co_return std::nullopt; };

    FileSession session(server, pool, nullptr);
    QWidget window;
    window.resize(1200, 700);
    auto* pane = new FilesPane(&session, pickers, nullptr, {}, &window);
    pane->setGeometry(window.rect());
    window.show();
    if (!test::run(session.whenReady(), 30000))
        die("the files session did not connect: " + session.failure().value_or("?"));
    test::run(session.load(bench.remoteFolder.toStdString()), 30000);
    session.setShowTransfers(true);
    bench.session = &session;
    bench.pane = pane;

    // Per way and direction: each round's result.
    std::vector<Timed> upAlone, upPane, downAlone, downPane;
    auto upload = [&](bool viaPane) {
        bench.settle(true);
        (viaPane ? upPane : upAlone)
            .push_back(viaPane ? bench.fromPane(true, {}) : bench.backendAlone(true, {}));
        expectFile(bench.remoteFile);
    };
    auto download = [&](bool viaPane) {
        QTemporaryDir into;
        bench.settle(false);
        (viaPane ? downPane : downAlone)
            .push_back(viaPane ? bench.fromPane(false, into.path())
                               : bench.backendAlone(false, into.path()));
        expectFile(into.path() + "/big.bin");
    };
    std::printf("%d rounds of one 256 MiB file; MiB/s, backend alone | files pane\n", rounds);
    QStringList physicals;
    for (const auto& p : pool->alive(server.id))
        physicals << QString::number(p->channels);
    std::printf("SSH connections under both ways: %lld (channel slots taken: %s)\n",
        static_cast<long long>(physicals.size()), qPrintable(physicals.join(QStringLiteral(", "))));
    // A round that does not count first: the first transfers of a fresh sshd and connection
    // are slower whichever way takes them.
    for (int r = -1; r < rounds; ++r) {
        const bool paneFirst = r % 2 != 0;
        upload(paneFirst);
        upload(!paneFirst);
        download(paneFirst);
        download(!paneFirst);
        if (r < 0) {
            for (auto* results : {&upAlone, &upPane, &downAlone, &downPane})
                results->clear();
            continue;
        }
        std::printf("round %d (%s first): upload %6.1f | %6.1f   download %6.1f | %6.1f\n", r + 1,
            paneFirst ? "pane   " : "backend", upAlone.back().mibPerS, upPane.back().mibPerS,
            downAlone.back().mibPerS, downPane.back().mibPerS);
        std::fflush(stdout);
    }
    auto summary
        = [](const char* what, const std::vector<Timed>& alone, const std::vector<Timed>& pane) {
              std::vector<double> a, p, ratio, aCpu, pCpu;
              for (size_t i = 0; i < alone.size(); ++i) {
                  a.push_back(alone[i].mibPerS);
                  p.push_back(pane[i].mibPerS);
                  ratio.push_back(pane[i].mibPerS / alone[i].mibPerS);
                  aCpu.push_back(alone[i].interfaceMs);
                  pCpu.push_back(pane[i].interfaceMs);
              }
              std::printf("%s medians: backend %.1f MiB/s, pane %.1f MiB/s, ratio %.2f (of rounds: "
                          "%.2f); interface thread busy %.0f ms | %.0f ms\n",
                  what, median(a), median(p), median(p) / median(a), median(ratio), median(aCpu),
                  median(pCpu));
          };
    summary("upload  ", upAlone, upPane);
    summary("download", downAlone, downPane);
    std::fflush(stdout);
    session.dispose();
    return 0;
}

int main(int argc, char** argv)
{
    qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_CORE_DIR);
    QApplication app(argc, argv);
    try {
        return measure(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "files_transfer_bench: %s\n", e.what());
        return 1;
    }
}

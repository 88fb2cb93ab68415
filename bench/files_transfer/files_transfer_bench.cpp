// Upload and download of one 256 MiB file: through the files pane (session, queue, panel) and
// through the backend's SFTP channel alone. Medians of rounds taken in turns; never asserted.
#include "app_api.h"
#include "backend/connect_trusting_host_key.h"
#include "backend/connection_pool.h"
#include "bindings/core_lib.h"
#include "files/file_session.h"
#include "files/files_pane.h"
#include "support/run_task.h"
#include "support/sshd_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tarnwick;
namespace api = tarnwick::bindings::api;

namespace {

constexpr qint64 kSize = qint64(256) << 20;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double direct(RemoteFiles& files, bool up, const std::string& source, const std::string& target)
{
    QElapsedTimer t;
    t.start();
    RemoteTransfer transfer = up ? files.upload(source, target) : files.download(source, target);
    bool ended = false;
    QObject context;
    auto sub = std::move(transfer.events)
                   .listen(
                       &context,
                       [&](protocol::TransferEvent e) {
                           if (e.kind != protocol::TransferEventKind::progress)
                               ended = true;
                       },
                       [&](std::exception_ptr) { ended = true; }, [&] { ended = true; });
    test::spinUntil([&] { return ended; }, 600000);
    return double(kSize) / (1 << 20) / (double(t.nsecsElapsed()) / 1e9);
}

double viaPane(FileSession& session, bool up, const std::string& source, const std::string& target)
{
    QElapsedTimer t;
    t.start();
    if (up)
        session.upload({source});
    else
        session.download({protocol::FileEntry {"big.bin"}}, target);
    const auto transfer = session.transfers().back();
    test::spinUntil([&] { return !transfer->active(); }, 600000);
    return double(kSize) / (1 << 20) / (double(t.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", TARNWICK_CORE_DIR);
    QApplication app(argc, argv);
    std::string why;
    if (!test::SshdServer::available(&why)) {
        std::printf("sshd not available: %s\n", why.c_str());
        return 0;
    }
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
    auto pool = ConnectionPool::create();
    ConnectOptions options;
    options.pool = pool;
    auto connection = test::run(connectTrustingHostKey(server, nullptr, options), 30000);
    auto files = test::run(connection->openFiles(), 30000);

    FileSession session(server, pool, nullptr);
    QWidget window;
    window.resize(1000, 600);
    auto* pane = new FilesPane(&session, FilePickers {}, nullptr, {}, &window);
    pane->setGeometry(window.rect());
    window.show();
    test::run(session.whenReady(), 30000);
    test::run(session.load(remote.path().toStdString()), 30000);

    const std::string localFile = (local.path() + "/big.bin").toStdString();
    {
        QFile f(QString::fromStdString(localFile));
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, 'x');
        for (int i = 0; i < 256; ++i)
            f.write(block);
    }
    const std::string remoteFolder = remote.path().toStdString();
    const std::string remoteFile = remoteFolder + "/big.bin";
    std::vector<double> upDirect, upPane, downDirect, downPane;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    for (int r = 0; r < rounds; ++r) {
        QFile::remove(QString::fromStdString(remoteFile));
        upDirect.push_back(direct(*files, true, localFile, remoteFolder));
        QFile::remove(QString::fromStdString(remoteFile));
        upPane.push_back(viaPane(session, true, localFile, remoteFolder));
        QTemporaryDir into1, into2;
        downDirect.push_back(direct(*files, false, remoteFile, into1.path().toStdString()));
        downPane.push_back(viaPane(session, false, remoteFile, into2.path().toStdString()));
    }
    const double ud = median(upDirect), up = median(upPane);
    const double dd = median(downDirect), dp = median(downPane);
    std::printf("upload   backend %.1f MiB/s  pane %.1f MiB/s  ratio %.2f\n", ud, up, up / ud);
    std::printf("download backend %.1f MiB/s  pane %.1f MiB/s  ratio %.2f\n", dd, dp, dp / dd);
    session.dispose();
    return 0;
}

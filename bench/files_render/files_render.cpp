// Renders the remote files views offscreen for a look at them.
#include "../looks.h"
#include "files/file_editor.h"
#include "files/file_session.h"
#include "files/files_list_view.h"
#include "files/files_pane.h"
#include "files/scripted_remote.h"
#include "bindings/errors.h"
#include "support/run_task.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPainter>

#include <QCoro/QCoroTimer>

#include <cstdio>

using namespace tarnwick;
using protocol::FileEntry;
using protocol::FileKind;

namespace {

// A plain QWidget would leave the area behind its children to Qt's default palette; this one fills
// itself from the kit's palette, so a grabbed picture has the theme's background wherever the pane
// paints nothing.
class Page final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), kitPalette().background());
    }
};

// Turns the event loop for a fixed time and not until some condition holds, so loads, coroutines
// and repaints must fit within the time given. The 10 ms cap lets the deadline be looked at again
// even while events keep coming.
void settle(int ms = 150)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Takes one session through its states in order: listing, running, finished and failed transfers,
// lost connection, editor. Later pictures build on what earlier steps left behind, so moving a
// step changes those after it. A separate session at the end shows the waiting view. Each file
// name ends in the variant, which keeps one look from overwriting another.
void render(const QString& dir, const QString& variant)
{
    // Held here as well as by the connector, since the steps below drive the transfers through it
    // after the session has connected.
    auto connection = std::make_shared<test::ScriptedConnection>();
    connection->files->entries = {{"etc", FileKind::dir, true, 0, "drwxr-xr-x", 1710000000},
        {"logs", FileKind::dir, true, 0, "drwxr-x---", 1712000000},
        {"current", FileKind::symlink, true, 0, "lrwxrwxrwx", 1712000000},
        {".env", FileKind::file, false, 312, "-rw-------", 1713000000},
        {"backup-2024-03.tar.gz", FileKind::file, false, 734003200, "-rw-r--r--", 1709500000},
        {"deploy.sh", FileKind::file, false, 2048, "-rwxr-xr-x", 1713500000},
        {"README.md", FileKind::file, false, 15360, "-rw-r--r--", 1714000000},
        {"报告.txt", FileKind::file, false, 920, "-rw-r--r--", 1714100000}};
    FileSession session(protocol::Server {}, nullptr, nullptr);
    session.setConnector([connection]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        co_return std::shared_ptr<RemoteConnection>(connection);
    });
    // The session's clock moves only where this variable is assigned, so what the session reckons
    // from it does not depend on how fast the machine renders.
    int64_t now = 0;
    session.setClock([&now] { return now; });
    Page window;
    window.resize(1100, 640);
    auto* pane = new FilesPane(&session, FilePickers {}, nullptr, {}, &window);
    // No layout ties the pane to the window, so each resize of the window below is followed by
    // another setGeometry; without it the pane would keep its old size.
    pane->setGeometry(window.rect());
    window.show();
    settle();
    session.select("deploy.sh");
    session.toggle("README.md");
    settle();
    window.grab().save(dir + "/files-" + variant + ".png");

    session.upload({"/home/me/site.tar", "/home/me/photos", "/home/me/notes.md"});
    // The index is into the session's own listing, not the list scripted above, and needs at least
    // five entries to have loaded by now.
    session.download({session.entries()[4]}, "/home/me/Downloads");
    // A reference to the list itself, not a copy, so the started.back() calls further down see
    // transfers that begin later.
    auto& started = connection->files->started;
    started[0]->progress(0, 20'971'520, "site.tar");
    settle(50);
    now = 2'000'000;
    // The second report comes with the clock moved on from 0 to 2'000'000 and stands at 5'242'880
    // of 20'971'520 bytes, a quarter of the file.
    started[0]->progress(5'242'880, 20'971'520, "site.tar");
    // The second transfer fails while the first is still under way, which puts both states in one
    // picture.
    started[1]->end(protocol::TransferEventKind::failed, "Permission denied");
    settle();
    window.grab().save(dir + "/transfers-" + variant + ".png");

    // A finished upload whose detail wraps: the card is as tall as its two lines, the rest of
    // the path elided; beside the list and, narrower, instead of it.
    started[0]->end(protocol::TransferEventKind::done,
        "/srv/www/releases/2026-12-16/site-build-with-its-assets-and-a-long-name.tar");
    settle();
    window.grab().save(dir + "/transfers-done-" + variant + ".png");
    window.resize(560, 640);
    pane->setGeometry(window.rect());
    settle();
    window.grab().save(dir + "/transfers-done-narrow-" + variant + ".png");
    window.resize(1100, 640);
    pane->setGeometry(window.rect());
    settle();

    // A transfer that failed with a long reason, in the panel beside the list and, narrower,
    // instead of it: the reason stays inside the panel.
    session.clearFinished();
    session.upload({"/home/me/releases/site-build-with-its-assets.tar"});
    started.back()->end(protocol::TransferEventKind::failed,
        "SFTP write of /srv/www/releases/2026-12-16/site-build-with-its-assets-and-a-long-"
        "name.tar failed: Permission denied (the folder belongs to www-data and is not "
        "writable by this user)");
    session.upload({"/home/me/dump.sql"});
    // The new upload must have started before the next line: until then back() would still be an
    // earlier transfer, and the reason would go to the wrong one.
    settle(50);
    // This reason carries a line break and a tab of its own, unlike the one before, which can only
    // wrap.
    started.back()->end(protocol::TransferEventKind::failed,
        "scp: /var/backups/dump.sql: No space left on device\nThe server closed the channel "
        "before the end of the file\n\tat offset 4194304 of 9663676416");
    settle();
    window.grab().save(dir + "/transfers-failed-" + variant + ".png");
    window.resize(560, 640);
    pane->setGeometry(window.rect());
    settle();
    window.grab().save(dir + "/transfers-failed-narrow-" + variant + ".png");
    session.upload({"/home/me/exports/customer-database-export-2026-12-16-full-with-attachments-"
                    "and-audit-log.sql.gz"});
    settle(50);
    // A reason without a single space, so there is no word boundary to wrap at, shown at the
    // narrowest width of all.
    started.back()->end(protocol::TransferEventKind::failed,
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855e3b0c44298fc1c149afbf4c8"
        "996fb92427ae41e4649b934ca495991b7852b855");
    window.resize(420, 640);
    pane->setGeometry(window.rect());
    settle();
    window.grab().save(dir + "/transfers-failed-420-" + variant + ".png");
    window.resize(1100, 640);
    pane->setGeometry(window.rect());
    settle();

    // The connection lost and not coming back, with the transfers still on show beside (and,
    // narrower, instead of) the failure.
    session.setConnector([]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        throw bindings::BackendError(
            "Could not connect to deploy@web-01.example.internal:22 through the jump host "
            "bastion.example.internal: Connection timed out after 30 seconds; the jump host "
            "answered "
            "but the server behind it did not, so check that it is running and reachable");
        // Never reached, but it is what makes the lambda a coroutine. Without it the exception
        // would leave the call itself instead of arriving through the task that the session
        // awaits.
        co_return {};
    });
    // Runs the start to its end with the failing connector in place, so the attempt is over before
    // the picture is taken.
    test::run(session.start());
    settle();
    window.grab().save(dir + "/files-failed-" + variant + ".png");
    window.resize(560, 640);
    pane->setGeometry(window.rect());
    settle();
    window.grab().save(dir + "/files-failed-narrow-" + variant + ".png");
    window.resize(1100, 640);
    pane->setGeometry(window.rect());
    settle();

    protocol::TextFile text {"server {\r\n    listen 80;\r\n    root /srv/www;\r\n}\r\n", {1, 2}};
    auto* editor = new FileEditor(&window, text, "/etc/nginx/sites-enabled/default", &session);
    // The call returns with the editor still on show, which lets the grab follow; done(0) then
    // closes it before the pane goes.
    editor->open();
    settle();
    window.grab().save(dir + "/editor-" + variant + ".png");
    editor->done(0);
    // Deleted here rather than along with the window, so that the settle after it handles leftover
    // events while the session is still alive.
    delete pane;
    settle(50);

    // A session still connecting: the waiting view, held until the page goes.
    FileSession connecting(protocol::Server {}, nullptr, nullptr);
    connecting.setConnector([]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        // An hour far outlasts the settle calls, so the connector has given no answer when the
        // picture is taken.
        co_await QCoro::sleepFor(std::chrono::hours(1));
        co_return {};
    });
    Page page;
    page.resize(700, 420);
    auto* waiting = new FilesPane(&connecting, FilePickers {}, nullptr, {}, &page);
    waiting->setGeometry(page.rect());
    page.show();
    settle();
    page.grab().save(dir + "/files-connecting-" + variant + ".png");
    delete waiting;
    settle(50);
}

// A folder of 100 000 entries, scrolled part way, with a selection, a link and a name too long
// for its row: wide, and at 560 pixels.
void renderBigFolder(const QString& dir, const QString& variant)
{
    // Filled before the session gets its connector, so the first listing is already the big one.
    auto connection = std::make_shared<test::ScriptedConnection>();
    auto& entries = connection->files->entries;
    for (int i = 0; i < 100'000; ++i) {
        char name[64];
        // Multiples of 50 are tested first, so a number that is also a multiple of 97, such as
        // 4850, becomes a folder and not a link. The names used further down depend on this rule:
        // 49276 is 97 × 508 and so a link, while 49203 and 49215 are plain files.
        if (i % 50 == 0) {
            std::snprintf(name, sizeof name, "archive-%06d", i);
            entries.push_back({name, FileKind::dir, true, 0, "drwxr-xr-x", 1700000000 + i});
        } else if (i % 97 == 0) {
            std::snprintf(name, sizeof name, "current-%06d.log", i);
            entries.push_back({name, FileKind::symlink, false, 0, "lrwxrwxrwx", 1700000000 + i});
        } else {
            std::snprintf(name, sizeof name, "access-%06d.log.gz", i);
            // Sizes are scattered but repeatable: entry 49203 gives 60'864'111, which modulo
            // 9'000'000 leaves 6'864'111 bytes.
            entries.push_back({name, FileKind::file, false, int64_t(i) * 1237 % 9'000'000,
                "-rw-r--r--", 1700000000 + i * 60});
        }
    }
    // Added last, but its name begins like that of entry 49204, so in name order it falls among
    // the rows scrolled to and selected below.
    entries.push_back({"access-049204-rotated-by-logrotate-after-the-nightly-backup-of-"
                       "every-virtual-host-on-this-machine.log.gz",
        FileKind::file, false, 73400320, "-rw-r--r--", 1714000000});
    FileSession session(protocol::Server {}, nullptr, nullptr);
    session.setConnector([connection]() -> QCoro::Task<std::shared_ptr<RemoteConnection>> {
        co_return std::shared_ptr<RemoteConnection>(connection);
    });
    Page window;
    window.resize(1100, 640);
    auto* pane = new FilesPane(&session, FilePickers {}, nullptr, {}, &window);
    pane->setGeometry(window.rect());
    window.show();
    settle();
    // findChild gives null when nothing matches both the type and the object name, so the pane
    // must have built its list during the settle above.
    auto* rows = window.findChild<FilesListView*>(QStringLiteral("files.list"));
    // The row is looked up by name because the position on screen follows the session's order, not
    // the order of the scripted entries.
    rows->scrollToRow(rows->rowOf("access-049215.log.gz"));
    session.select("access-049203.log.gz");
    session.toggle("current-049276.log");
    settle();
    window.grab().save(dir + "/files-big-" + variant + ".png");
    // Neither the scroll position nor the selection is set again, so the narrow picture starts
    // from the state of the wide one.
    window.resize(560, 640);
    pane->setGeometry(window.rect());
    settle();
    window.grab().save(dir + "/files-big-560-" + variant + ".png");
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("files-render");
    // Saving a picture does not create folders, and the results of save() are not looked at, so
    // the folder has to exist before the first one.
    QDir().mkpath(dir);
    // The tag goes into each file name, so it has to differ from look to look or a later picture
    // replaces an earlier one.
    bench::forEachLook([&](const QString& tag, bool /*dark*/, bool /*zh*/) {
        render(dir, tag);
        renderBigFolder(dir, tag);
    });
    return 0;
}

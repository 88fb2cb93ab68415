// The program itself: started offscreen with an empty home folder it reaches the shell and
// writes its profile's database; a start that fails says why in the language in force, alone on
// the screen, and exits with 1.
#include "launch.h"
#include "main_window.h"

#include "l10n/localization.h"
#include "platform/host_channels.h"
#include "support/immutable_file.h"
#include "support/private_session_bus.h"
#include "support/small_disk.h"
#include "support/run_task.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>

namespace tarnwick {
namespace {

using test::spinUntil;

// Runs the program in `home` until its shell is shown (the window paints its first frame before
// that), then ends it with SIGTERM (the way Ctrl+C in a terminal does); the output it wrote.
QByteArray runUntilShown(const QString& home, const QString& bus, int* exitCode)
{
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QT_LOGGING_RULES", "tarnwick.startup.debug=true");
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus);
    // Its own runtime folder, so a Tarnwick already running for this user does not take over.
    QDir(home).mkpath("run");
    QFile::setPermissions(home + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray output;
    QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
    program.start(QStringLiteral(TARNWICK_PROGRAM), {});
    if (!program.waitForStarted())
        return "did not start";
    spinUntil(
        [&] {
            return output.contains("shell shown") || output.contains("start-up failed")
                || program.state() == QProcess::NotRunning;
        },
        60000);
    program.terminate();
    spinUntil([&] { return program.state() == QProcess::NotRunning; }, 20000);
    *exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    output += program.readAll();
    return output;
}

TEST(ProgramStart, AnEmptyHomeReachesTheShellWritesItsDatabaseAndReopensTheSame)
{
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startKeyring()) << "gnome-keyring-daemon did not start";
    QTemporaryDir home;
    const QString data = home.path() + "/.local/share/Tarnwick/profiles";

    int exitCode = -2;
    QByteArray output = runUntilShown(home.path(), bus.address(), &exitCode);
    EXPECT_TRUE(output.contains("shell shown")) << output.toStdString();
    EXPECT_TRUE(output.contains("first frame painted")) << output.toStdString();
    EXPECT_FALSE(output.contains("start-up failed")) << output.toStdString();
    EXPECT_EQ(exitCode, 0) << "SIGTERM closes the window and quits";
    EXPECT_TRUE(QFile::exists(data + "/local/tarnwick.db"));
    EXPECT_TRUE(QFile::exists(home.path() + "/.config/io.tarnwick.Tarnwick/window.ini"));
    QFile active(data + "/active");
    ASSERT_TRUE(active.open(QIODevice::ReadOnly));
    EXPECT_EQ(active.readAll(), "");

    output = runUntilShown(home.path(), bus.address(), &exitCode);
    EXPECT_TRUE(output.contains("shell shown for \"local profile\"")) << output.toStdString();
    EXPECT_EQ(exitCode, 0);
}

// The start-up error alert once it shows, or null.
QMessageBox* startFailureAlert()
{
    QMessageBox* box = nullptr;
    spinUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "startup.error" && w->isVisible())
                    box = qobject_cast<QMessageBox*>(w);
            return box != nullptr;
        },
        30000);
    return box;
}

// Whatever shows over `box`: another window across it, or a widget laid over its text or its
// button (a short message at the bottom of the window); empty when nothing does.
std::string shownOver(QMessageBox* box)
{
    std::string over;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != box && w->isVisible() && w->frameGeometry().intersects(box->frameGeometry()))
            over += std::string("the window ") + w->metaObject()->className() + " ";
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    for (QWidget* w : box->findChildren<QWidget*>()) {
        if (!w->isVisible() || w == label || w == ok || w->isAncestorOf(label)
            || w->isAncestorOf(ok))
            continue;
        const QRect place(w->mapTo(box, QPoint(0, 0)), w->size());
        for (QWidget* covered : {static_cast<QWidget*>(label), static_cast<QWidget*>(ok)})
            if (covered
                && place.intersects(QRect(covered->mapTo(box, QPoint(0, 0)), covered->size())))
                over += w->objectName().toStdString() + " over "
                    + (covered == ok ? "the OK button " : "the text ");
    }
    return over;
}

// Makes the profile's folder and database files immutable until it goes.
class LockedProfile {
public:
    explicit LockedProfile(const QString& folder)
    {
        for (const QString& path : {folder + "/tarnwick.db", folder + "/tarnwick.db-wal",
                 folder + "/tarnwick.db-shm", folder}) {
            const int error = test::setImmutable(path.toStdString(), true);
            if (error == ENOENT)
                continue;
            if (error) {
                m_failed = true;
                return;
            }
            m_locked.append(path);
        }
    }
    ~LockedProfile()
    {
        for (const QString& path : m_locked)
            test::setImmutable(path.toStdString(), false);
    }
    [[nodiscard]] bool locked() const { return !m_failed && !m_locked.isEmpty(); }

private:
    QStringList m_locked;
    bool m_failed = false;
};

// One way a profile comes to refuse every write, and what the alert then says of it.
struct Refusal {
    const char* kind;
    // Made before the program first runs (the disk the profile is kept on); null, with the reason
    // in `why`, where this machine cannot have it. None when nothing is needed.
    std::function<std::shared_ptr<void>(const QString& folder, std::string& why)> prepare;
    // Keeps the profile in `folder` from being written while what it gives lives; null with the
    // reason in `why` where it cannot.
    std::function<std::shared_ptr<void>(const QString& folder, void* prepared, std::string& why)>
        refuse;
    QStringList english;
    QStringList chinese;
};

const Refusal kRefusals[] = {
    {"can't be written", {},
        [](const QString& folder, void*, std::string& why) -> std::shared_ptr<void> {
            auto lock = std::make_shared<LockedProfile>(folder);
            if (lock->locked())
                return lock;
            why = "files cannot be made immutable here";
            return nullptr;
        },
        {"Its profile can't be written to.",
            "Make this folder and the files in it writable, then start Tarnwick again."},
        {"它的配置无法写入。", "请让这个文件夹和其中的文件可以写入,然后重新启动 Tarnwick。"}},
    {"disk full",
        [](const QString& folder, std::string& why) -> std::shared_ptr<void> {
            QDir().mkpath(QFileInfo(folder).path());
            auto disk = std::make_shared<test::SmallDisk>(folder.toStdString(), 8 << 20);
            if (disk->mounted())
                return disk;
            why = disk->why();
            return nullptr;
        },
        [](const QString&, void* prepared, std::string& why) -> std::shared_ptr<void> {
            auto* disk = static_cast<test::SmallDisk*>(prepared);
            if (disk->fill())
                return std::shared_ptr<void>(
                    disk, [](void* d) { static_cast<test::SmallDisk*>(d)->free(); });
            why = "the small disk could not be filled";
            return nullptr;
        },
        {"The disk that holds its profile is full.",
            "Free some space on that disk, then start Tarnwick again."},
        {"存放配置的磁盘已满。", "请在这个磁盘上腾出一些空间,然后重新启动 Tarnwick。"}},
};

// Keeps `language` ("zh", "en"; empty: none) as the profile's chosen language in its database,
// as the settings page stores it, with the program not running.
void chooseLanguage(const QString& folder, const QString& language)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/tarnwick.db").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                  language.isEmpty() ? "DELETE FROM settings WHERE key = 'appearance.language'"
                                     : "INSERT OR REPLACE INTO settings(key, value) "
                                       "VALUES('appearance.language', ?1)",
                  -1, &statement, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(db);
    const QByteArray value = language.toUtf8();
    if (!language.isEmpty())
        sqlite3_bind_text(statement, 1, value.constData(), int(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Started again on a profile that can no longer be written (its files made immutable, as a file
// system remounted read-only leaves them, or its disk full), the program tells the user in the
// language the profile chose, read from its files without writing to them, or in the language of
// their system where it chose none: that it could not start, why in the user's words, the
// profile's folder and what to do; never the backend's raw text. The alert is sized to its text
// and nothing lies over it. Run once per system language by its own test entries (the system's
// language is read when the process starts), which set TARNWICK_TEST_LANGUAGE; each time also
// with the profile choosing the other language.
TEST(ProgramStart, AProfileThatCantBeWrittenIsToldInTheUsersWordsAloneOnScreen)
{
    const QString language = qEnvironmentVariable("TARNWICK_TEST_LANGUAGE");
    if (language.isEmpty())
        GTEST_SKIP() << "run by the entries that set the system's language";
    ASSERT_EQ(resolveLocale(platformLocale()), language) << "the system's language is not set";
    const bool zh = language == "zh";
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.isUp());
    ASSERT_TRUE(bus.startKeyring()) << "gnome-keyring-daemon did not start";
    const QString other = zh ? "en" : "zh";
    std::string skipped;
    for (const Refusal& row : kRefusals) {
        for (const QString& chosen : {QString(), other}) {
            SCOPED_TRACE(std::string(row.kind) + ", the profile's language: "
                + (chosen.isEmpty() ? std::string("the system's") : chosen.toStdString()));
            const bool inChinese = chosen.isEmpty() ? zh : chosen == "zh";
            QTemporaryDir home;
            ASSERT_TRUE(home.isValid());
            const QString support = home.path() + "/.local/share/Tarnwick";
            const QString folder = support + "/profiles/local";
            std::string why;
            std::shared_ptr<void> prepared;
            if (row.prepare && !(prepared = row.prepare(folder, why))) {
                skipped += std::string(row.kind) + ": " + why + "; ";
                continue;
            }
            int exitCode = -2;
            const QByteArray output = runUntilShown(home.path(), bus.address(), &exitCode);
            ASSERT_TRUE(output.contains("shell shown")) << output.toStdString();
            chooseLanguage(folder, chosen);
            const std::shared_ptr<void> refused = row.refuse(folder, prepared.get(), why);
            if (!refused) {
                skipped += std::string(row.kind) + ": " + why + "; ";
                continue;
            }

            HostChannels channels;
            MainWindow window(channels, home.path() + "/window.ini");
            std::unique_ptr<AppRuntime> runtime;
            StartOptions options;
            options.supportFolder = support;
            launch(window, channels, runtime, std::move(options));
            QMessageBox* box = startFailureAlert();
            ASSERT_NE(box, nullptr);
            // Whatever the failure left queued (a refused write no screen told of) has been
            // handled.
            test::settle();
            EXPECT_FALSE(runtime);
            EXPECT_FALSE(window.isVisible()) << "never an empty window";

            const QString text = box->text() + box->informativeText() + box->detailedText();
            QStringList expected = inChinese ? row.chinese : row.english;
            expected << (inChinese ? "Tarnwick 无法启动。" : "Tarnwick could not start.") << folder;
            for (const QString& words : expected)
                EXPECT_TRUE(text.contains(words)) << words.toStdString() << " not in:\n"
                                                  << text.toStdString();
            for (const char* raw : {"BackendError", "Database", "database", "readonly", "SQL"})
                EXPECT_FALSE(text.contains(raw)) << raw << " in:\n" << text.toStdString();
            EXPECT_FALSE(text.contains(inChinese ? "could not start" : "无法启动"))
                << "one language";
            EXPECT_EQ(box->button(QMessageBox::Ok)->text(),
                inChinese ? QStringLiteral("确定") : QStringLiteral("OK"))
                << box->button(QMessageBox::Ok)->text().toStdString();

            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            ASSERT_NE(label, nullptr);
            // Sized to its text: as wide as its longest line (the folder's path among them) up to
            // half the screen, and tall enough for all of it.
            const QFontMetrics metrics(label->font());
            int widest = 0;
            for (const QString& line : text.split('\n'))
                widest = std::max(widest, metrics.horizontalAdvance(line));
            const int halfScreen = box->screen()->availableGeometry().width() / 2;
            EXPECT_GE(label->contentsRect().width(), std::min(widest, halfScreen));
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            } else {
                EXPECT_GE(label->contentsRect().width(), widest);
            }
            EXPECT_TRUE(
                box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())));
            EXPECT_EQ(shownOver(box), "");

            QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
            EXPECT_EQ(QApplication::exec(), 1);
        }
    }
    if (!skipped.empty())
        std::cout << "[  SKIPPED ] " << skipped << '\n';
}

TEST(ProgramStart, AFailedStartShowsItsErrorInTheLanguageInForceAndExitsWithOne)
{
    QTemporaryDir tmp;
    QFile blocker(tmp.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    HostChannels channels;
    MainWindow window(channels, tmp.path() + "/window.ini");
    std::unique_ptr<AppRuntime> runtime;
    StartOptions options;
    options.supportFolder = tmp.path() + "/file/Tarnwick"; // Under a file: cannot be made.
    launch(window, channels, runtime, std::move(options));

    QMessageBox* box = nullptr;
    ASSERT_TRUE(spinUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "startup.error" && w->isVisible())
                    box = qobject_cast<QMessageBox*>(w);
            return box != nullptr;
        },
        30000));
    EXPECT_FALSE(runtime);
    EXPECT_FALSE(window.isVisible()) << "never an empty window";
    const QString text = box->text();
    EXPECT_TRUE(text.startsWith(tx(u"Tarnwick could not start.", u"Tarnwick 无法启动。")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(tmp.path() + "/file/Tarnwick")) << text.toStdString();
    EXPECT_TRUE(text.contains(tx(u"could not be created", u"无法创建数据文件夹")))
        << text.toStdString();
    EXPECT_FALSE(text.contains("Bad state")) << text.toStdString();
    QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(QApplication::exec(), 1);
}

} // namespace
} // namespace tarnwick

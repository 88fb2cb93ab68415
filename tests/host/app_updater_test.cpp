/*
 * Drives AppUpdater as the application does, through named method calls, and checks the events it
 * sends back, its dialogs and the files it keeps. Driver gives each test its own signing key,
 * settings and download folder; FeedServer serves the feed and the archives over HTTPS. A test has
 * to call "start" with a feed before a check can do anything. Checks then run either in the
 * background or as the user's own "check", which also opens a dialog. Downloads finish after the
 * check has returned, so they are awaited through downloadFinished.
 */
#include "app_updater.h"
#include "platform/method_channel.h"
#include "support/run_task.h"
#include "update_test_support.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using tarnwick::MethodChannelError;
using tarnwick::host::AppUpdater;
using tarnwick::test::feedOf;
using tarnwick::test::FeedServer;
using tarnwick::test::run;
using tarnwick::test::signedItem;
using tarnwick::test::SigningKey;
using tarnwick::test::spinUntil;

namespace {

// An updater with everything it touches kept inside a temporary folder. The updater is declared
// after the folder and the key, so it is destroyed before either of them.
struct Driver {
    QTemporaryDir dir;
    SigningKey key;
    std::unique_ptr<AppUpdater> updater;
    QList<std::pair<QString, QVariant>> events;

    // Without `withKey` the public key is a single byte, which "start" must refuse. `trusted`
    // lists the extra certificates accepted for HTTPS; left empty, the test server is not
    // believed.
    explicit Driver(QList<QSslCertificate> trusted = {}, bool withKey = true)
    {
        AppUpdater::Options options;
        options.publicKey = withKey ? key.publicKey : QByteArray(1, 'x');
        options.currentBuild = "0.1.0";
        options.caCertificates = std::move(trusted);
        // Flags and a skipped version therefore cannot leak from one test into the next.
        options.settingsFile = dir.filePath("settings.ini");
        options.downloadFolder = dir.filePath("downloads");
        updater = std::make_unique<AppUpdater>(options);
        // Captures `this`, so a Driver has to stay where it was constructed.
        updater->sendToApp = [this](const QString& method, const QVariant& argument) {
            events.append({method, argument});
        };
    }

    // Runs the task to its end; an error it raises comes out here as an exception, which
    // errorCode() relies on.
    QVariant call(const QString& method, const QVariant& argument = {})
    {
        return run(updater->handle(method, argument));
    }

    QStringList eventNames() const
    {
        QStringList names;
        for (const auto& [name, argument] : events)
            names << name;
        return names;
    }
};

// Joins code and message as "code: message", or returns an empty string when the call succeeds.
QString errorCode(Driver& d, const QString& method, const QVariant& argument)
{
    try {
        d.call(method, argument);
    } catch (const MethodChannelError& e) {
        return e.code() + ": " + e.message();
    }
    return {};
}

// Takes the folder a "Show in Folder" opens, in place of the desktop's file manager.
class FolderCatcher final : public QObject {
    Q_OBJECT

public:
    // Qt calls the handler by slot name and keeps one per scheme for the whole process, so the
    // destructor must take it away again before this object is gone.
    FolderCatcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~FolderCatcher() override { QDesktopServices::unsetUrlHandler("file"); }

    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// Waits for a top-level widget that has this name and is visible, as a dialog closed earlier may
// still exist. Returns null if none turns up in time or if it is not a T.
template <class T> T* visibleDialog(const char* name)
{
    T* found = nullptr;
    spinUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String(name) && w->isVisible())
                found = qobject_cast<T*>(w);
        }
        return found != nullptr;
    });
    return found;
}

} // namespace

TEST(AppUpdater, StartRefusesBadArgumentsAndUnsafeFeeds)
{
    Driver d;
    const QString feedRequired = "bad_args: feed is required";
    EXPECT_EQ(errorCode(d, "start", "https://x.example/feed.json"), feedRequired);
    EXPECT_EQ(errorCode(d, "start", QVariantMap {}), feedRequired);
    EXPECT_EQ(errorCode(d, "start", QVariantMap {{"feed", ""}}), feedRequired);
    // A QVariant holding 42 converts to the string "42", so the type has to be checked, not just
    // the converted text.
    EXPECT_EQ(errorCode(d, "start", QVariantMap {{"feed", 42}}), feedRequired);
    // The argument has the right shape here, so the refusal is a failed start and not bad_args.
    EXPECT_TRUE(errorCode(d, "start", QVariantMap {{"feed", "http://x.example/feed.json"}})
                    .startsWith("start_failed: "));
    EXPECT_FALSE(d.updater->started());
    EXPECT_TRUE(errorCode(d, "nope", {}).startsWith(MethodChannelError::kNotImplemented));

    Driver keyless({}, false);
    EXPECT_EQ(errorCode(keyless, "start", QVariantMap {{"feed", "https://x.example/f"}}),
        "start_failed: no update signing key is built into this program");
    // The refused start left the updater unstarted, and "state" answers null until it has started.
    EXPECT_FALSE(keyless.call("state").isValid());
}

TEST(AppUpdater, CallsBeforeStartChangeNothingAndFlagsFollowTheirRules)
{
    Driver d;
    EXPECT_FALSE(d.call("state").isValid());
    // Before the start a setter answers an empty map and stores nothing: the state below still
    // shows checks on and downloads off, the opposite of what is asked here.
    EXPECT_EQ(d.call("setAutomaticChecks", false), QVariant(QVariantMap {}));
    EXPECT_EQ(d.call("setAutomaticDownloads", true), QVariant(QVariantMap {}));
    EXPECT_FALSE(d.call("check").isValid());

    int started = 0;
    d.updater->onStarted = [&] { ++started; };
    const QVariantMap state
        = d.call("start", QVariantMap {{"feed", "https://a.example/f"}}).toMap();
    EXPECT_EQ(state.value("automaticChecks"), true);
    EXPECT_EQ(state.value("automaticDownloads"), false);
    // Both checks are needed, since value() also gives an invalid QVariant for a key that is
    // absent. The key must be there and hold null.
    EXPECT_TRUE(state.contains("lastCheck"));
    EXPECT_FALSE(state.value("lastCheck").isValid());

    // A second start only changes the feed.
    d.call("start", QVariantMap {{"feed", "https://b.example/f"}});
    EXPECT_EQ(started, 1);
    EXPECT_EQ(d.updater->feed(), "https://b.example/f");

    // Anything but a boolean: checks on, downloads off.
    d.call("setAutomaticChecks", false);
    // Both flags now hold the opposite of their fallback, so the two "yes" calls below have
    // something to change. Plain conversion would read "yes" as true and turn downloads on.
    d.call("setAutomaticDownloads", true);
    EXPECT_EQ(d.call("state").toMap().value("automaticChecks"), false);
    EXPECT_EQ(d.call("state").toMap().value("automaticDownloads"), true);
    EXPECT_EQ(d.call("setAutomaticChecks", "yes").toMap().value("automaticChecks"), true);
    EXPECT_EQ(d.call("setAutomaticDownloads", "yes").toMap().value("automaticDownloads"), false);
}

TEST(AppUpdater, ASignedItemOverHttpsIsFoundAndABadSignatureIsNot)
{
    FeedServer server;
    Driver d({server.certificate()});
    d.call("start", QVariantMap {{"feed", server.url()}});

    // Build 0.2.0 is newer than the driver's 0.1.0 and is signed with the key the updater was
    // given.
    server.setFeed(feedOf({signedItem(d.key, "0.2", "0.2.0")}));
    run(d.updater->checkInBackground());
    ASSERT_EQ(d.eventNames(), QStringList({"updateFound", "checked"}));
    EXPECT_EQ(d.events[0].second,
        QVariant(QVariantMap {{"version", "0.2"}, {"build", "0.2.0"}, {"downloaded", false}}));
    EXPECT_TRUE(d.events[1].second.toMap().value("lastCheck").toLongLong() > 0);

    d.events.clear();
    // The second item is newer still, but its signature belongs to another key. It must count as
    // no update, which also withdraws the 0.2 found before.
    const SigningKey stranger;
    server.setFeed(feedOf({signedItem(stranger, "0.3", "0.3.0")}));
    run(d.updater->checkInBackground());
    EXPECT_EQ(d.eventNames(), QStringList({"updateCleared", "checked"}));
}

TEST(AppUpdater, AnUntrustedServerGivesNoAnswerButTheCycleEnds)
{
    FeedServer server;
    Driver d; // the test certificate is not trusted
    d.call("start", QVariantMap {{"feed", server.url()}});
    server.setFeed(feedOf({signedItem(d.key, "0.2", "0.2.0")}));
    run(d.updater->checkInBackground());
    // A feed that could not be fetched says nothing about updates, so neither updateFound nor
    // updateCleared is sent; "checked" still marks the end of the check.
    EXPECT_EQ(d.eventNames(), QStringList({"checked"}));
}

TEST(AppUpdater, AUserCheckOffersTheUpdateAndSkippingItClearsIt)
{
    FeedServer server;
    Driver d({server.certificate()});
    d.call("start", QVariantMap {{"feed", server.url()}});
    server.setFeed(feedOf({signedItem(d.key, "0.2", "0.2.0")}));

    d.call("check");
    // The call returns while the dialog is still open, which is what lets the test find it and
    // press its buttons.
    auto* box = visibleDialog<QMessageBox>("update.available");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(d.eventNames(), QStringList({"updateFound", "checked"}));
    box->findChild<QPushButton*>("update.skip")->click();
    EXPECT_EQ(d.eventNames(), QStringList({"updateFound", "checked", "updateCleared"}));

    // Scheduled checks leave the skipped version alone.
    d.events.clear();
    // The feed still offers 0.2, yet a background check now reports it as cleared because the skip
    // was remembered.
    run(d.updater->checkInBackground());
    EXPECT_EQ(d.eventNames(), QStringList({"updateCleared", "checked"}));

    // Nothing new: the user is told so.
    server.setFeed(feedOf({}));
    d.call("check");
    auto* none = visibleDialog<QMessageBox>("update.none");
    ASSERT_NE(none, nullptr);
    none->close();
}

TEST(AppUpdater, AutomaticDownloadsKeepOnlyAFileThatMatchesTheSignedDigest)
{
    FeedServer server;
    Driver d({server.certificate()});
    d.call("start", QVariantMap {{"feed", server.url()}});
    d.call("setAutomaticDownloads", true);
    const QByteArray archive = "the new program";
    // The digest travels inside the signed item as lower-case hex, so the signature vouches for
    // the archive's content too.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex());
    const QString kept = d.dir.filePath("downloads/tarnwick-0.2.0.tar.gz");

    // Served content that is not what was signed is thrown away.
    server.setFile("tarnwick-0.2.0.tar.gz", "something else");
    server.setFeed(feedOf(
        {signedItem(d.key, "0.2", "0.2.0", server.fileUrl("tarnwick-0.2.0.tar.gz"), digest)}));
    // A failed download reports an empty path, so only an unset optional can mean "not finished
    // yet".
    std::optional<QString> finished;
    QObject::connect(d.updater.get(), &AppUpdater::downloadFinished, d.updater.get(),
        [&](const QString& path) { finished = path; });
    run(d.updater->checkInBackground());
    ASSERT_TRUE(spinUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, "");
    EXPECT_FALSE(QFile::exists(kept));
    // The folder must hold no file under any name, so a partial download may not stay behind
    // either.
    EXPECT_TRUE(QDir(d.dir.filePath("downloads")).entryList(QDir::Files).isEmpty());

    // The feed is unchanged and only the served bytes now match. A rejected download must not keep
    // the next check from trying again.
    server.setFile("tarnwick-0.2.0.tar.gz", archive);
    finished.reset();
    run(d.updater->checkInBackground());
    ASSERT_TRUE(spinUntil([&] { return finished.has_value(); }));
    EXPECT_EQ(*finished, kept);
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), archive);

    // The dialog of a user check now deals with a downloaded update, and says so to the app.
    d.events.clear();
    d.call("check");
    auto* box = visibleDialog<QMessageBox>("update.available");
    ASSERT_NE(box, nullptr);
    // The second updateFound is the one that carries downloaded = true, as the next line checks.
    EXPECT_EQ(d.eventNames(), QStringList({"updateFound", "updateFound", "checked"}));
    EXPECT_EQ(d.events[1].second.toMap().value("downloaded"), true);
    EXPECT_NE(box->findChild<QPushButton*>("update.show"), nullptr);
    // Putting it off tells the application nothing.
    box->findChild<QPushButton*>("update.later")->click();
    // The same three events as before the click, so nothing was added.
    EXPECT_EQ(d.eventNames(), QStringList({"updateFound", "updateFound", "checked"}));
}

TEST(AppUpdater, TheUsersDownloadKeepsTheVerifiedFileAndShowsItsFolder)
{
    FeedServer server;
    Driver d({server.certificate()});
    FolderCatcher folders;
    // Automatic downloads stay off in this test, so the file can only come from the button pressed
    // below.
    d.call("start", QVariantMap {{"feed", server.url()}});
    const QByteArray archive = "the new program";
    server.setFile("tarnwick-0.2.0.tar.gz", archive);
    server.setFeed(
        feedOf({signedItem(d.key, "0.2", "0.2.0", server.fileUrl("tarnwick-0.2.0.tar.gz"),
            QString::fromLatin1(
                QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()))}));
    std::optional<QString> finished;
    QObject::connect(d.updater.get(), &AppUpdater::downloadFinished, d.updater.get(),
        [&](const QString& path) { finished = path; });

    d.call("check");
    auto* box = visibleDialog<QMessageBox>("update.available");
    ASSERT_NE(box, nullptr);
    box->findChild<QPushButton*>("update.download")->click();
    ASSERT_TRUE(spinUntil([&] { return finished.has_value(); }));
    const QString kept = d.dir.filePath("downloads/tarnwick-0.2.0.tar.gz");
    EXPECT_EQ(*finished, kept);
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), archive);
    // Awaited separately, because downloadFinished does not promise that the folder has been
    // opened by then.
    ASSERT_TRUE(spinUntil([&] { return !folders.opened.isEmpty(); }));
    // The folder itself is opened, not the archive inside it.
    EXPECT_EQ(folders.opened, QList<QUrl>({QUrl::fromLocalFile(d.dir.filePath("downloads"))}));
}

#include "app_updater_test.moc"

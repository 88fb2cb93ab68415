/*
 * Runs update checks and downloads as coroutines on the GUI thread. A request or the timer leads
 * to runCheck, which reads and verifies the feed through fetchFeed, reports to the application
 * through sendToApp and, for a user check, opens dialogs. A wanted item then goes through
 * download, which keeps the file only when its digest matches. Nothing is checked until start has
 * accepted a feed address. Since this object can be destroyed while a coroutine waits, each one
 * works on local copies or tests a QPointer to this before touching members again.
 */
#include "app_updater.h"

#include "l10n/localization.h"
#include "platform/method_channel.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QScopeGuard>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

#include <algorithm>
#include <memory>

namespace tarnwick::host {

namespace {

Q_LOGGING_CATEGORY(lcUpdate, "tarnwick.update")

#ifndef TARNWICK_UPDATE_PUBLIC_KEY
#define TARNWICK_UPDATE_PUBLIC_KEY ""
#endif
#ifndef TARNWICK_BUILD_VERSION
#define TARNWICK_BUILD_VERSION "0"
#endif

constexpr qint64 kMaxFeedBytes = 1 << 20;
// This and the next limit are transfer timeouts: they count time without progress, not the whole
// transfer, so a slow but steady download is not cut off.
constexpr int kFeedTimeoutMs = 30000;
constexpr int kDownloadStallMs = 60000;
constexpr qint64 kCheckIntervalMs = 24LL * 60 * 60 * 1000;
// Lower bound of the wait in scheduleNextCheck, so that even an overdue check does not run at the
// very moment of starting.
constexpr qint64 kFirstCheckDelayMs = 60 * 1000;

// These keys name values already stored in users' settings; renaming one silently returns that
// preference to its default.
const QString kAutomaticChecks = QStringLiteral("updates/automaticChecks");
const QString kAutomaticDownloads = QStringLiteral("updates/automaticDownloads");
const QString kLastCheck = QStringLiteral("updates/lastCheck");
// Holds a single build, so skipping another one replaces it and a later build is offered again.
const QString kSkipped = QStringLiteral("updates/skippedBuild");

// Being noreturn, it lets callers go on after a failed test without a return of their own.
[[noreturn]] void refuse(const QString& code, const QString& message)
{
    throw MethodChannelError(code, message);
}

// Tests the stored type rather than convertibility: a number would pass through toString() but is
// refused here.
bool isText(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

// QMessageBox shows only its main text as plain text by request; its informative line is
// made plain here too, as it may carry outside text (an error from the network).
void setPlainInformativeText(QMessageBox* box, const QString& text)
{
    // The text has to be set first, because the message box creates the label only when it gets an
    // informative text. The label is found by Qt's internal object name; if there is none, the
    // text keeps its default format.
    box->setInformativeText(text);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

// The file name a download is kept under: the last part of its address when that is a plain
// name, else one made from the build.
QString downloadFileName(const UpdateItem& item)
{
    // The first character must be a letter or digit, which rules out names such as ".." and hidden
    // files, and the whole name is at most 128 characters.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._+-]{0,127}$"));
    const QString name = QUrl(item.url).fileName();
    if (plain.match(name).hasMatch())
        return name;
    // For example, build "2.1 beta/3" becomes "2.1_beta_3" and the file
    // "tarnwick-update-2.1_beta_3". The build part is cut to 64 characters.
    QString build = item.build;
    build.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._+-]")), QStringLiteral("_"));
    return QStringLiteral("tarnwick-update-%1").arg(build.left(64));
}

// QUrl lower-cases the scheme while parsing, so "HTTPS:" passes too. The host test refuses an
// address that names no server.
bool isHttps(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

} // namespace

AppUpdater::AppUpdater(QObject* parent)
    : AppUpdater(Options {}, parent)
{
}

// Replaces empty options by their defaults once, so the other methods can read m_options directly.
// The key is not judged here: start refuses one that is not 32 bytes long.
AppUpdater::AppUpdater(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_network(new QNetworkAccessManager(this))
{
    if (m_options.publicKey.isEmpty())
        m_options.publicKey = QByteArray::fromBase64(TARNWICK_UPDATE_PUBLIC_KEY);
    if (m_options.currentBuild.isEmpty())
        m_options.currentBuild = QStringLiteral(TARNWICK_BUILD_VERSION);
    m_settings = m_options.settingsFile.isEmpty()
        ? std::make_unique<QSettings>(
            QStringLiteral("io.tarnwick.Tarnwick"), QStringLiteral("Tarnwick"))
        : std::make_unique<QSettings>(m_options.settingsFile, QSettings::IniFormat);
    // Fires once per arming; the cycle it starts arms it again at its end through
    // scheduleNextCheck. A shot that lands during a running cycle is therefore not lost, since
    // that cycle rearms the timer as well.
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, [this] { checkInBackground(); });
}

// The checking dialog is a child of the dialog parent, or of nothing, so it would outlive this
// object. The QPointer is null when the dialog has already gone, and deleting null does nothing.
AppUpdater::~AppUpdater()
{
    delete m_progress;
}

QCoro::Task<QVariant> AppUpdater::handle(QString method, QVariant argument)
{
    if (method == u"start")
        co_return start(argument);
    // Before a successful start this answers null, whereas the two setters below answer an empty
    // map and store nothing.
    if (method == u"state")
        co_return m_started ? QVariant(state()) : QVariant();
    if (method == u"check") {
        // Not awaited: the caller gets its null answer while the check still runs, and learns the
        // outcome from the events sent by runCheck.
        checkForUpdates();
        co_return QVariant();
    }
    if (method == u"setAutomaticChecks") {
        // An argument that is not a bool counts as the default, here on and for automatic
        // downloads off, the same defaults that state() reads.
        if (m_started)
            setAutomaticChecks(argument.typeId() == QMetaType::Bool ? argument.toBool() : true);
        co_return QVariant(state());
    }
    if (method == u"setAutomaticDownloads") {
        if (m_started)
            setAutomaticDownloads(argument.typeId() == QMetaType::Bool ? argument.toBool() : false);
        co_return QVariant(state());
    }
    throw MethodChannelError::notImplemented(QStringLiteral("tarnwick/updater"), method);
}

// Every test comes before the first assignment, so a refused call leaves an earlier feed and
// schedule as they were. A repeated successful call only replaces the feed address, which the next
// check uses.
QVariant AppUpdater::start(const QVariant& argument)
{
    const QVariantMap map = argument.toMap();
    const QVariant feed = map.value(QStringLiteral("feed"));
    if (argument.typeId() != QMetaType::QVariantMap || !isText(feed) || feed.toString().isEmpty())
        refuse(QStringLiteral("bad_args"), QStringLiteral("feed is required"));
    // Updates are only ever taken from a signed feed over an encrypted connection.
    if (m_options.publicKey.size() != 32)
        refuse(QStringLiteral("start_failed"),
            QStringLiteral("no update signing key is built into this program"));
    if (!isHttps(feed.toString()))
        refuse(QStringLiteral("start_failed"),
            QStringLiteral("the update feed address must be an https address"));
    m_feed = feed.toString();
    if (!m_started) {
        // Has to be set before scheduleNextCheck, which arms nothing while this is false.
        m_started = true;
        scheduleNextCheck();
        if (onStarted)
            onStarted();
    }
    return state();
}

QVariantMap AppUpdater::state() const
{
    if (!m_started)
        return {};
    // A missing value is kept as null, so that "never checked" can be told from a time of 0.
    const QVariant last = m_settings->value(kLastCheck);
    return {
        {QStringLiteral("automaticChecks"), m_settings->value(kAutomaticChecks, true).toBool()},
        {QStringLiteral("automaticDownloads"),
            m_settings->value(kAutomaticDownloads, false).toBool()},
        {QStringLiteral("lastCheck"), last.isValid() ? QVariant(last.toLongLong()) : QVariant()},
    };
}

// Rescheduling makes the change work at once: off stops the waiting timer, and on arms it from the
// time of the last check.
void AppUpdater::setAutomaticChecks(bool on)
{
    m_settings->setValue(kAutomaticChecks, on);
    scheduleNextCheck();
}

// Starts no download by itself; runCheck reads the setting when it next finds an update.
void AppUpdater::setAutomaticDownloads(bool on)
{
    m_settings->setValue(kAutomaticDownloads, on);
}

// Arms the timer for 24 hours after the last check, held between one minute and 24 hours from now.
// A check 10 hours ago gives 14 hours, or 50,400,000 ms; one 3 days ago, or none at all, gives one
// minute. If the clock was set back and the last check seems to lie in the future, the upper bound
// keeps the wait to a day. That bound also makes the cast to int fit.
void AppUpdater::scheduleNextCheck()
{
    m_schedule.stop();
    if (!m_started || !m_settings->value(kAutomaticChecks, true).toBool())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 last = m_settings->value(kLastCheck, 0).toLongLong();
    const qint64 due
        = std::clamp(last + kCheckIntervalMs - now, kFirstCheckDelayMs, kCheckIntervalMs);
    m_schedule.start(static_cast<int>(due));
}

void AppUpdater::checkForUpdates()
{
    if (m_started)
        runCheck(true);
}

QCoro::Task<void> AppUpdater::checkInBackground()
{
    co_await runCheck(false);
}

// One whole cycle: fetch, report, offer or download, reschedule. m_checking spans all of it,
// including the suspension in fetchFeed, and is cleared only at the end, so any return added in
// between must clear it as well.
QCoro::Task<void> AppUpdater::runCheck(bool withDialogs)
{
    if (!m_started)
        co_return;
    if (m_checking) {
        // One cycle at a time; a user asking again sees the one that runs.
        if (withDialogs && m_progress)
            m_progress->raise();
        co_return;
    }
    m_checking = true;
    QPointer<AppUpdater> self(this);
    if (withDialogs) {
        auto* progress = new QProgressDialog(m_dialogParent);
        progress->setObjectName(QStringLiteral("update.checking"));
        progress->setAttribute(Qt::WA_DeleteOnClose);
        progress->setWindowTitle(tx(u"Software Update", u"软件更新"));
        progress->setLabelText(tx(u"Checking for updates…", u"正在检查更新…"));
        progress->setCancelButtonText(tx(u"Cancel", u"取消"));
        // An empty range makes the dialog show a busy bar, as the length of the check is unknown.
        progress->setRange(0, 0);
        progress->setMinimumDuration(0);
        // Must be set before fetchFeed is called, because that is where the dialog's Cancel is
        // tied to the network reply.
        m_progress = progress;
        progress->open();
    }

    // This object may be destroyed while the fetch is suspended, so self is tested before any
    // member is used.
    CheckResult result = co_await fetchFeed();
    if (!self)
        co_return;
    // Taken from the result before the dialog is closed. close() makes a progress dialog report a
    // cancel, but by now that reaches only fetchFeed's own flag and cannot turn a finished check
    // into a cancelled one.
    const bool cancelled = result.cancelled;
    if (m_progress) {
        m_progress->disconnect(this);
        m_progress->close();
    }
    // Written after failed and cancelled cycles too, so the next scheduled check counts its 24
    // hours from this one.
    m_settings->setValue(kLastCheck, QDateTime::currentMSecsSinceEpoch());

    if (result.error.isEmpty()) {
        // A skipped build is passed over only in background checks. With build "120" skipped, the
        // schedule stays quiet about 120 but reports 121, and a user who asks is offered 120
        // again.
        const bool skipped = result.update && !withDialogs
            && m_settings->value(kSkipped).toString() == result.update->build;
        if (result.update && !skipped) {
            found(*result.update, false);
            if (withDialogs && !cancelled) {
                // The event is sent a second time with downloaded set, so the application ends up
                // with the later state.
                if (isDownloaded(*result.update))
                    found(*result.update, true);
                showUpdateDialog(*result.update);
            } else if (m_settings->value(kAutomaticDownloads, false).toBool()) {
                // Not awaited, so the cycle ends and the next check is scheduled while the
                // download goes on.
                downloadInBackground(*result.update);
            }
        } else {
            // Reached when there is no newer build and also when a background check met the
            // skipped one; both withdraw an earlier "updateFound".
            send(QStringLiteral("updateCleared"));
            if (withDialogs && !cancelled)
                showMessage(tx(u"You’re up to date!", u"已是最新版本！"),
                    tx(u"Tarnwick %1 is the newest version available.",
                        u"Tarnwick %1 是目前的最新版本。")
                        .arg(m_options.currentBuild),
                    false);
        }
    } else {
        qCWarning(lcUpdate) << "update check failed:" << result.error;
        if (withDialogs && !cancelled)
            showMessage(tx(u"Update Error!", u"更新出错！"), result.error, true);
    }
    // Sent after the result event and after the time was stored, so the state it carries already
    // holds this check's lastCheck.
    send(QStringLiteral("checked"), state());
    m_checking = false;
    scheduleNextCheck();
}

QNetworkRequest AppUpdater::request(const QString& address) const
{
    QNetworkRequest request {QUrl(address)};
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!m_options.caCertificates.isEmpty())
        ssl.addCaCertificates(m_options.caCertificates);
    // Starts from the default configuration, so the extra authorities are added to the system's
    // and do not replace them.
    request.setSslConfiguration(ssl);
    // Never from https down to http.
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(kFeedTimeoutMs);
    return request;
}

// Copies the key and build before suspending and uses no member afterwards, as this object may be
// gone by then. Failures come back as text in the result.
QCoro::Task<AppUpdater::CheckResult> AppUpdater::fetchFeed()
{
    const QNetworkRequest request = this->request(m_feed);
    const QByteArray publicKey = m_options.publicKey;
    const QString currentBuild = m_options.currentBuild;

    QNetworkReply* raw = m_network->get(request);
    // The reply belongs to the network manager, which may go with this object meanwhile.
    QPointer<QNetworkReply> guard(raw);
    // Frees the reply on every way out, and does nothing if the network manager has already
    // deleted it.
    const auto release = qScopeGuard([guard] {
        if (guard)
            guard->deleteLater();
    });
    // Shared rather than plain locals: the handlers stay connected until the reply is really
    // deleted, which is after this coroutine and its locals have ended.
    auto tooLarge = std::make_shared<bool>(false);
    connect(raw, &QNetworkReply::downloadProgress, raw, [raw, tooLarge](qint64 received, qint64) {
        if (received > kMaxFeedBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    auto cancelled = std::make_shared<bool>(false);
    // Null in a background check, which then has no way to be cancelled.
    if (auto* progress = qobject_cast<QProgressDialog*>(m_progress.data())) {
        connect(progress, &QProgressDialog::canceled, raw, [raw, cancelled] {
            *cancelled = true;
            raw->abort();
        });
    }
    co_await qCoro(raw).waitForFinished();

    CheckResult result;
    // The reply went away together with its manager; raw must not be touched from here on.
    if (!guard) {
        result.cancelled = true;
        result.error = QStringLiteral("cancelled");
        co_return result;
    }
    result.cancelled = *cancelled;
    // Tested before the reply's error, because abort() also sets one and its general text would
    // hide the real cause.
    if (*tooLarge) {
        result.error = tx(u"The update feed is too large.", u"更新源过大。");
        co_return result;
    }
    if (raw->error() != QNetworkReply::NoError) {
        result.error = raw->errorString();
        co_return result;
    }
    // Asking for one byte more than the limit shows whether the body exceeds it: 1,048,576 bytes
    // pass, 1,048,577 do not.
    const QByteArray body = raw->read(kMaxFeedBytes + 1);
    if (body.size() > kMaxFeedBytes) {
        result.error = tx(u"The update feed is too large.", u"更新源过大。");
        co_return result;
    }
    // readUpdateFeed reports a feed it rejects by throwing; the message becomes the error that
    // runCheck logs or shows.
    try {
        const UpdateFeed feed = readUpdateFeed(body, publicKey);
        result.update = newestUpdate(feed, currentBuild);
    } catch (const std::exception& e) {
        result.error = QString::fromUtf8(e.what());
    }
    co_return result;
}

void AppUpdater::found(const UpdateItem& item, bool downloaded)
{
    send(QStringLiteral("updateFound"),
        QVariantMap {
            {QStringLiteral("version"), item.version},
            {QStringLiteral("build"), item.build},
            {QStringLiteral("downloaded"), downloaded},
        });
}

void AppUpdater::send(const QString& method, const QVariant& argument)
{
    if (sendToApp)
        sendToApp(method, argument);
}

// Opens without blocking, so the choice arrives later in the buttonClicked handler, which keeps
// its own copy of the item.
void AppUpdater::showUpdateDialog(const UpdateItem& item)
{
    const bool downloaded = isDownloaded(item);
    auto* box = new QMessageBox(m_dialogParent);
    box->setObjectName(QStringLiteral("update.available"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tx(u"Software Update", u"软件更新"));
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(tx(u"A new version of Tarnwick is available!", u"Tarnwick 有新版本可用！"));
    // Both values go into one arg() call, which fills the places in a single pass; chained calls
    // would also replace a "%2" that came in with the version text.
    setPlainInformativeText(box,
        downloaded ? tx(u"Tarnwick %1 has been downloaded — you have %2. Install it from its "
                        u"folder when you are ready.",
            u"Tarnwick %1 已下载，你的版本是 %2。准备好后从其文件夹安装。")
                         .arg(item.version, m_options.currentBuild)
                   : tx(u"Tarnwick %1 is now available — you have %2. Download it now?",
                       u"Tarnwick %1 现已推出，你的版本是 %2。要现在下载吗？")
                         .arg(item.version, m_options.currentBuild));
    if (!item.notes.isEmpty())
        box->setDetailedText(item.notes);
    auto* accept = downloaded
        ? box->addButton(tx(u"Show in Folder", u"在文件夹中显示"), QMessageBox::AcceptRole)
        : box->addButton(tx(u"Download", u"下载"), QMessageBox::AcceptRole);
    accept->setObjectName(
        downloaded ? QStringLiteral("update.show") : QStringLiteral("update.download"));
    auto* skip
        = box->addButton(tx(u"Skip This Version", u"跳过此版本"), QMessageBox::DestructiveRole);
    skip->setObjectName(QStringLiteral("update.skip"));
    auto* later = box->addButton(tx(u"Remind Me Later", u"稍后提醒"), QMessageBox::RejectRole);
    later->setObjectName(QStringLiteral("update.later"));
    box->setDefaultButton(accept);
    // Only two buttons act. Remind Me Later stores nothing, so the next check that finds this
    // build offers it again.
    connect(box, &QMessageBox::buttonClicked, this,
        [this, accept, skip, item](QAbstractButton* button) {
            if (button == accept) {
                // Tests for the finished file again, so a file deleted while the dialog was open
                // is downloaded anew.
                downloadAndShow(item);
            } else if (button == skip) {
                m_settings->setValue(kSkipped, item.build);
                send(QStringLiteral("updateCleared"));
            }
        });
    box->open();
}

// The record lives in memory only and is empty after a restart. The file is looked up each time
// because the user may have moved or deleted it.
bool AppUpdater::isDownloaded(const UpdateItem& item) const
{
    return !m_downloadedPath.isEmpty() && m_downloadedBuild == item.build
        && QFileInfo::exists(m_downloadedPath);
}

void AppUpdater::downloadInBackground(const UpdateItem& item)
{
    if (m_downloading || isDownloaded(item))
        return;
    // The lambda captures nothing and takes its values as parameters, because a coroutine's
    // parameters are kept in its frame while captures would die with the temporary lambda.
    [](QPointer<AppUpdater> self, UpdateItem item) -> QCoro::Task<void> {
        const DownloadResult result = co_await self->download(item, false);
        if (self && !result.error.isEmpty())
            qCWarning(lcUpdate) << "update download failed:" << result.error;
    }(QPointer<AppUpdater>(this), item);
}

QCoro::Task<void> AppUpdater::downloadAndShow(UpdateItem item)
{
    QPointer<AppUpdater> self(this);
    QString path = isDownloaded(item) ? m_downloadedPath : QString();
    if (path.isEmpty()) {
        if (m_downloading)
            co_return;
        const DownloadResult result = co_await download(item, true);
        if (!self)
            co_return;
        // A cancelled download has neither error nor path, so it shows no message and opens no
        // folder.
        if (!result.error.isEmpty())
            showMessage(tx(u"Update Error!", u"更新出错！"), result.error, true);
        path = result.path;
    }
    // Installing is the user's step: show the verified file where it lies.
    if (!path.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

// Streams the file to disk while hashing it, and returns a path only after the digest matched.
// Callers test m_downloading first; nothing suspends between that test and the point where it is
// set here, so two downloads cannot overlap.
QCoro::Task<AppUpdater::DownloadResult> AppUpdater::download(UpdateItem item, bool withDialog)
{
    DownloadResult result;
    const QString folder = m_options.downloadFolder.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
            + QStringLiteral("/updates")
        : m_options.downloadFolder;
    if (!QDir().mkpath(folder)) {
        result.error = tx(u"The download folder cannot be created.", u"无法创建下载文件夹。");
        co_return result;
    }
    const QString path = folder + u'/' + downloadFileName(item);
    // QSaveFile writes to a temporary file and puts it under the final name only in commit(), so
    // an unverified or partial file never appears there and an earlier one stays until then.
    auto file = std::make_shared<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        result.error = file->errorString();
        co_return result;
    }
    QPointer<AppUpdater> self(this);
    m_downloading = true;
    QNetworkRequest request = this->request(item.url);
    request.setTransferTimeout(kDownloadStallMs);
    QNetworkReply* raw = m_network->get(request);
    QPointer<QNetworkReply> guard(raw);
    const auto release = qScopeGuard([guard] {
        if (guard)
            guard->deleteLater();
    });
    auto hash = std::make_shared<QCryptographicHash>(QCryptographicHash::Sha256);
    auto writeError = std::make_shared<QString>();
    // Each chunk goes to both the hash and the file, so the digest covers just the bytes that were
    // written. After the first write error nothing more is written.
    auto take = [raw, file, hash, writeError] {
        const QByteArray chunk = raw->readAll();
        hash->addData(chunk);
        if (writeError->isEmpty() && file->write(chunk) != chunk.size()) {
            *writeError = file->errorString();
            raw->abort();
        }
    };
    connect(raw, &QNetworkReply::readyRead, raw, take);

    QPointer<QProgressDialog> progress;
    auto cancelled = std::make_shared<bool>(false);
    if (withDialog) {
        progress = new QProgressDialog(m_dialogParent);
        progress->setObjectName(QStringLiteral("update.downloading"));
        progress->setAttribute(Qt::WA_DeleteOnClose);
        progress->setWindowTitle(tx(u"Software Update", u"软件更新"));
        progress->setLabelText(tx(u"Downloading update…", u"正在下载更新…"));
        progress->setCancelButtonText(tx(u"Cancel", u"取消"));
        progress->setMinimumDuration(0);
        progress->setRange(0, 0);
        connect(raw, &QNetworkReply::downloadProgress, progress,
            [progress](qint64 received, qint64 total) {
                // The total is not positive while the size is unknown, and the bar stays busy.
                // Otherwise progress is scaled to thousandths, which keeps large sizes within int:
                // 5,000,000 of 20,000,000 bytes gives 250.
                if (total > 0) {
                    progress->setRange(0, 1000);
                    progress->setValue(static_cast<int>(received * 1000 / total));
                }
            });
        connect(progress, &QProgressDialog::canceled, raw, [raw, cancelled] {
            *cancelled = true;
            raw->abort();
        });
        progress->open();
    }
    co_await qCoro(raw).waitForFinished();
    if (progress) {
        // Closing a progress dialog reports it as cancelled; only the user's Cancel is one.
        progress->disconnect(raw);
        progress->close();
    }
    if (!guard || !self) {
        file->cancelWriting();
        co_return result;
    }
    // Cleared only after the test of self above, since it is a member.
    m_downloading = false;
    if (raw->error() == QNetworkReply::NoError)
        take();
    // The order matters: a cancel and a write error both abort the reply, which then carries a
    // network error too. Testing that first would show a message for the user's own cancel and
    // hide the disk's error. The drain above comes earlier still, as it can itself meet a write
    // error.
    if (*cancelled) {
        file->cancelWriting();
    } else if (!writeError->isEmpty()) {
        file->cancelWriting();
        result.error = *writeError;
    } else if (raw->error() != QNetworkReply::NoError) {
        file->cancelWriting();
        result.error = raw->errorString();
    } else if (QString::fromLatin1(hash->result().toHex()) != item.sha256) {
        // Only the digest ties the file to the signed item; anything else is thrown away.
        file->cancelWriting();
        result.error = tx(u"The downloaded file does not match the signed update and was deleted.",
            u"下载的文件与已签名的更新不符，已删除。");
    } else if (!file->commit()) {
        result.error = file->errorString();
    } else {
        result.path = path;
        m_downloadedBuild = item.build;
        m_downloadedPath = path;
    }
    // Sent after the flag and the downloaded file are recorded, so a receiver already sees the
    // final state.
    emit downloadFinished(result.path);
    co_return result;
}

void AppUpdater::showMessage(const QString& text, const QString& detail, bool failure)
{
    auto* box = new QMessageBox(m_dialogParent);
    box->setObjectName(failure ? QStringLiteral("update.failed") : QStringLiteral("update.none"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tx(u"Software Update", u"软件更新"));
    box->setIcon(failure ? QMessageBox::Warning : QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    setPlainInformativeText(box, detail);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

} // namespace tarnwick::host

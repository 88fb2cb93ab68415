/*
 * Keeps the update state that the interface shows and emits `changed` when it is replaced. `start`
 * must succeed before the commands do anything; after that, state comes both from the answers to
 * commands and from host events delivered through the `on...` methods. The object may be destroyed
 * while a call is awaited, so the coroutines that touch members afterwards check a weak pointer
 * first.
 */
#include "update_controller.h"

#include "bindings/errors.h"
#include "platform/method_channel.h"

#include <QLoggingCategory>
#include <QPointer>

namespace tarnwick {

Q_LOGGING_CATEGORY(lcUpdate, "tarnwick.update")

QString updateFeed()
{
#ifdef TARNWICK_UPDATE_FEED
    return QStringLiteral(TARNWICK_UPDATE_FEED);
#else
    return {};
#endif
}

UpdateController::UpdateController(SparkleUpdater& updater, QString feed, QObject* parent)
    : QObject(parent)
    , m_updater(updater)
    , m_feed(std::move(feed))
{
}

QCoro::Task<void> UpdateController::start()
{
    // `m_starting` covers the time while the answer is awaited and `m_started` the time after it.
    // A failure leaves both false, so a later call can try again.
    if (m_feed.isEmpty() || m_started || m_starting)
        co_return;
    m_starting = true;
    QPointer self(this);
    // Set before the call goes out, so host events that arrive during the await already reach this
    // object.
    m_updater.setController(this);
    const QString feed = m_feed;
    try {
        const UpdaterSettings settings = co_await m_updater.start(feed);
        if (!self)
            co_return;
        m_settings = settings;
        m_started = true;
    } catch (const MethodChannelError& e) {
        if (!self)
            co_return;
        // The code stands in when the error carries no message, so the start error has text if
        // either does.
        m_startError = e.message().isEmpty() ? e.code() : e.message();
        qCWarning(lcUpdate) << "software update did not start:" << e.what();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        m_startError = QString::fromStdString(bindings::errorText(e));
        qCWarning(lcUpdate) << "software update did not start:" << e.what();
    }
    m_starting = false;
    emit changed();
}

QCoro::Task<void> UpdateController::check()
{
    if (!m_started)
        co_return;
    co_await m_updater.check();
}

QCoro::Task<void> UpdateController::setAutomaticChecks(bool on)
{
    if (!m_started)
        co_return;
    QPointer self(this);
    const UpdaterSettings settings = co_await m_updater.setAutomaticChecks(on);
    if (!self)
        co_return;
    // The state the host answered is stored, not the requested `on`, so the interface shows what
    // really took effect.
    m_settings = settings;
    emit changed();
}

QCoro::Task<void> UpdateController::setAutomaticDownloads(bool on)
{
    if (!m_started)
        co_return;
    QPointer self(this);
    const UpdaterSettings settings = co_await m_updater.setAutomaticDownloads(on);
    if (!self)
        co_return;
    m_settings = settings;
    emit changed();
}

void UpdateController::onUpdateFound(PendingUpdate update)
{
    m_pending = std::move(update);
    emit changed();
}

void UpdateController::onUpdateCleared()
{
    // Clearing when nothing is pending changes nothing, so no signal is sent.
    if (!m_pending)
        return;
    m_pending.reset();
    emit changed();
}

void UpdateController::onChecked(UpdaterSettings settings)
{
    m_settings = std::move(settings);
    emit changed();
}

} // namespace tarnwick

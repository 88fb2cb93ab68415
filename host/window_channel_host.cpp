/*
 * Serves method calls from the window and device channels, acting on the main window directly or
 * emitting signals for other parts of the program. The constructor installs one coroutine handler
 * per channel, and these forward to handleWindow and handleDevice, which pick the action by method
 * name. Keep-running mode, brightness and language are stored before their signals go out, so a
 * slot that reads the getters sees the new value.
 */
#include "window_channel_host.h"

#include "lan_network.h"
#include "main_window.h"
#include "platform/host_channels.h"

#include <QApplication>
#include <QSysInfo>

namespace tarnwick {
namespace {

// Tests the stored type, not convertibility: QVariant would also turn a bool or the text "5" into
// a double, but neither counts as a number here.
bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isMap(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

bool isText(const QVariant& v)
{
    return v.typeId() == QMetaType::QString;
}

} // namespace

WindowChannelHost::WindowChannelHost(HostChannels& channels, MainWindow& window, QObject* parent)
    : QObject(parent)
    , m_channels(channels)
    , m_window(&window)
{
    // The handlers are stored in channels this object does not own, so they hold a guarded
    // pointer, which turns null once the object is destroyed, and check it on each call.
    QPointer self(this);
    channels.window.setHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        if (!self)
            co_return QVariant();
        co_return co_await self->handleWindow(std::move(method), std::move(argument));
    });
    channels.device.setHandler([self](QString method, QVariant argument) -> QCoro::Task<QVariant> {
        // The channel name is spelled out because m_channels cannot be reached once the host is
        // gone.
        if (!self)
            throw MethodChannelError::notImplemented(QStringLiteral("tarnwick/device"), method);
        co_return co_await self->handleDevice(std::move(method), std::move(argument));
    });
}

QVariantMap WindowChannelHost::deviceInfo()
{
    return {{QStringLiteral("name"), QSysInfo::machineHostName()}};
}

QCoro::Task<QVariant> WindowChannelHost::handleDevice(QString method, QVariant)
{
    if (method == u"info")
        co_return deviceInfo();
    throw MethodChannelError::notImplemented(m_channels.device.name(), method);
}

QCoro::Task<QVariant> WindowChannelHost::handleWindow(QString method, QVariant argument)
{
    const auto unknown
        = [&] { return MethodChannelError::notImplemented(m_channels.window.name(), method); };
    if (method == u"setWidthLimits") {
        if (!isMap(argument))
            throw unknown();
        const QVariantMap map = argument.toMap();
        const QVariant min = map.value(QStringLiteral("min"));
        const QVariant ensure = map.value(QStringLiteral("ensure"));
        // A missing key yields an invalid QVariant, which fails isNumber, so without a numeric
        // "min" nothing is applied and the call still succeeds. For example, {"min": 400, "side":
        // "left"} calls applyWidthLimits(400.0, nullopt, true); a "side" other than "left", or
        // none, passes false.
        if (isNumber(min) && m_window) {
            std::optional<double> ensured;
            if (isNumber(ensure))
                ensured = ensure.toDouble();
            m_window->applyWidthLimits(min.toDouble(), ensured,
                map.value(QStringLiteral("side")) == QStringLiteral("left"));
        }
        co_return QVariant();
    }
    if (method == u"setKeepRunning") {
        if (!isMap(argument))
            throw unknown();
        const QVariantMap map = argument.toMap();
        QVariantMap labels;
        for (const char* key : {"show", "running", "pauseAll", "quit"}) {
            const QVariant v = map.value(QLatin1String(key));
            if (isText(v))
                labels.insert(QLatin1String(key), v);
        }
        const QVariant on = map.value(QStringLiteral("on"));
        // Only a real bool turns the mode on: 1, the text "true" or a missing key leaves it off,
        // although toBool alone would accept the first two.
        m_keepRunning = on.typeId() == QMetaType::Bool && on.toBool();
        emit keepRunningChanged(m_keepRunning, labels);
        co_return QVariant();
    }
    if (method == u"notify") {
        if (!isMap(argument))
            throw unknown();
        const QVariantMap map = argument.toMap();
        // Values under other keys are checked too, and before anything is emitted. A missing title
        // or body passes and becomes an empty string.
        for (const auto& v : map)
            if (!isText(v))
                throw unknown();
        emit notificationRequested(map.value(QStringLiteral("title")).toString(),
            map.value(QStringLiteral("body")).toString());
        co_return QVariant();
    }
    if (method == u"requestAttention") {
        // With no duration given, the alert lasts until the window becomes active.
        if (m_window)
            QApplication::alert(m_window);
        co_return QVariant();
    }
    if (method == u"lanNetwork")
        co_return lan::report();
    // Any text other than "light" counts as dark, so after the first call m_brightness holds one
    // of two words; before it, the string is empty.
    if (method == u"setBrightness") {
        if (!isText(argument))
            throw unknown();
        // The desktop draws the decorations; the brightness is kept for the tray's icons.
        m_brightness
            = argument.toString() == u"light" ? QStringLiteral("light") : QStringLiteral("dark");
        emit brightnessChanged(m_brightness);
        co_return QVariant();
    }
    if (method == u"setLanguage") {
        if (!isText(argument))
            throw unknown();
        m_language = argument.toString();
        emit languageChanged(m_language);
        co_return QVariant();
    }
    throw unknown();
}

} // namespace tarnwick

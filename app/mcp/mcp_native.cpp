/*
 * Passes the MCP service's requests to the host program through a single channel pointer shared by
 * the whole process. Requests that need no answer go through call, which ends quietly when there
 * is no channel or the host reports an error. lanNetwork invokes the channel itself because it
 * needs the reply, and hands that to readLanReport. Until setChannel has been given a channel,
 * requests do nothing and reports are empty.
 */
#include "mcp/mcp_native.h"

#include "platform/method_channel.h"

#include <QPointer>
#include <QVariantList>

namespace tarnwick {

namespace {

// The QPointer turns null by itself when the channel is destroyed, so later calls see no channel
// rather than a dangling pointer.
QPointer<MethodChannel>& channelSlot()
{
    static QPointer<MethodChannel> channel;
    return channel;
}

} // namespace

void McpNative::setChannel(MethodChannel* channel)
{
    channelSlot() = channel;
}

// The arguments are taken by value so that they live in the coroutine's frame while the host is
// working.
QCoro::Task<void> McpNative::call(QString method, QVariant argument)
{
    QPointer<MethodChannel> channel = channelSlot();
    if (!channel)
        co_return;
    try {
        co_await channel->invoke(method, argument);
    } catch (const MethodChannelError&) {
        // No handler, or the host's own failure: the call is dropped.
    }
}

std::optional<HostLanReport> McpNative::readLanReport(const QVariant& answer)
{
    if (!answer.isValid() || answer.isNull() || answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = answer.toMap();
    HostLanReport report;
    // Reads leniently: an entry that is not a map or has no string name is skipped, and the rest
    // are kept. A missing list gives a report without interfaces, not an empty optional.
    for (const QVariant& element : map.value(QStringLiteral("interfaces")).toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = element.toMap();
        const QVariant name = entry.value(QStringLiteral("name"));
        if (name.typeId() != QMetaType::QString)
            continue;
        HostInterface i;
        const QString kind = entry.value(QStringLiteral("kind")).toString();
        // A missing or unfamiliar kind becomes other, so a new word from the host does not lose
        // the interface.
        i.kind = kind == u"wifi"  ? LanKind::wifi
            : kind == u"ethernet" ? LanKind::ethernet
                                  : LanKind::other;
        i.router = entry.value(QStringLiteral("router")).toString();
        report.interfaces.emplace_back(name.toString(), i);
    }
    report.primary = map.value(QStringLiteral("primary")).toString();
    return report;
}

QCoro::Task<std::optional<HostLanReport>> McpNative::lanNetwork()
{
    QPointer<MethodChannel> channel = channelSlot();
    if (!channel)
        co_return std::nullopt;
    QVariant answer;
    try {
        answer = co_await channel->invoke(QStringLiteral("lanNetwork"));
    } catch (const MethodChannelError&) {
        co_return std::nullopt;
    }
    co_return readLanReport(answer);
}

QCoro::Task<void> McpNative::notify(QString body)
{
    QVariantMap map;
    map.insert(QStringLiteral("title"), QStringLiteral("Tarnwick"));
    map.insert(QStringLiteral("body"), body);
    co_await call(QStringLiteral("notify"), map);
}

QCoro::Task<void> McpNative::requestAttention()
{
    co_await call(QStringLiteral("requestAttention"), QVariant());
}

QCoro::Task<void> McpNative::setKeepRunning(bool on, QVariantMap labels)
{
    QVariantMap map;
    map.insert(QStringLiteral("on"), on);
    // Labels go in after "on", so a label with that same key would replace the flag.
    for (auto it = labels.cbegin(); it != labels.cend(); ++it)
        map.insert(it.key(), it.value());
    co_await call(QStringLiteral("setKeepRunning"), map);
}

} // namespace tarnwick

/*
 * Picks the English or Chinese wording by the locale name, for fixed texts, counted texts and
 * sentences with names inserted. Sentences with names are joined from literal pieces per language,
 * so a change of wording has to be made in both branches.
 */
#include "app_localizations.h"

namespace tarnwick {

QString AppLocalizations::text(QStringView en, QStringView zh) const
{
    // The views are copied into an owned string here, so the result does not depend on the
    // caller's buffers.
    return (isZh() ? zh : en).toString();
}

QString AppLocalizations::plural(
    qint64 count, QStringView one, QStringView other, QStringView zh) const
{
    // The count matters in English alone: 1 gives `one`, while 0 and 2 give `other`.
    if (isZh())
        return zh.toString();
    return (count == 1 ? one : other).toString();
}

QString AppLocalizations::mcpNotifyBody(const QString& client, const QString& server) const
{
    return isZh() ? client + QStringLiteral(" 请求在 ") + server + QStringLiteral(" 上执行一条命令")
                  : client + QStringLiteral(" wants to run a command on ") + server;
}

QString AppLocalizations::mcpNotifyTransferBody(const QString& client, const QString& server) const
{
    return isZh()
        ? client + QStringLiteral(" 请求在本机和 ") + server + QStringLiteral(" 之间传输文件")
        : client + QStringLiteral(" wants to move a file between this device and ") + server;
}

QString AppLocalizations::beaconAddWhereServer(const QString& server) const
{
    return isZh() ? QStringLiteral("一键安装到 ") + server
                  : QStringLiteral("Install on ") + server + QStringLiteral(" for me");
}

QString AppLocalizations::beaconUpdateWhereServer(const QString& server) const
{
    return isZh() ? QStringLiteral("一键更新 ") + server
                  : QStringLiteral("Update on ") + server + QStringLiteral(" for me");
}

} // namespace tarnwick

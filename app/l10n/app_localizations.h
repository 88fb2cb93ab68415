// The localisation of one interface language. Every user text is written inline in both
// languages at the place it is used; `text` picks the one of this localisation:
//
//     l10n.text(u"Import failed: ", u"导入失败:")
//
// Texts with values inserted are built from the literal pieces around the values in each
// language; where a count changes the English wording, `plural` picks the English singular for
// a count of one (Chinese has one form).
#pragma once

#include <QString>
#include <QStringView>

namespace tarnwick {

class AppLocalizations {
public:
    // "en" or "zh".
    [[nodiscard]] const QString& localeName() const { return m_localeName; }
    [[nodiscard]] bool isZh() const { return m_localeName == u"zh"; }

    [[nodiscard]] QString text(QStringView en, QStringView zh) const;
    // English: `one` when count is 1, else `other`; Chinese: always `zh`.
    [[nodiscard]] QString plural(
        qint64 count, QStringView one, QStringView other, QStringView zh) const;

    // client + " wants to run a command on " + server (approval notifications of the MCP service).
    [[nodiscard]] QString mcpNotifyBody(const QString& client, const QString& server) const;
    // client + " wants to move a file between this device and " + server.
    [[nodiscard]] QString mcpNotifyTransferBody(const QString& client, const QString& server) const;
    [[nodiscard]] QString beaconAddWhereServer(const QString& server) const;
    [[nodiscard]] QString beaconUpdateWhereServer(const QString& server) const;

    // Two localisations are the same language when their locale names are equal.
    friend bool operator==(const AppLocalizations& a, const AppLocalizations& b)
    {
        return a.m_localeName == b.m_localeName;
    }

protected:
    explicit AppLocalizations(QString localeName)
        : m_localeName(std::move(localeName))
    {
    }

private:
    QString m_localeName;
};

class AppLocalizationsEn final : public AppLocalizations {
public:
    AppLocalizationsEn()
        : AppLocalizations(QStringLiteral("en"))
    {
    }
};

class AppLocalizationsZh final : public AppLocalizations {
public:
    AppLocalizationsZh()
        : AppLocalizations(QStringLiteral("zh"))
    {
    }
};

} // namespace tarnwick

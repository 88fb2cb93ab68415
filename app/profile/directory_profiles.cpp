/*
 * Maps an account id, or its absence, to paths below one folder, and deletes or renames whole
 * profile folders. Each profile path is built on dir, which refuses a malformed id before it
 * becomes part of a path. The active profile is a separate record: moving or removing folders does
 * not update it, so the caller writes it with writeActive.
 */
#include "directory_profiles.h"

#include "bindings/errors.h"
#include "l10n/worded_text.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace tarnwick {

using bindings::ArgumentError;
using bindings::StateError;

DirectoryProfiles::DirectoryProfiles(QString profilesFolder)
    : m_folder(std::move(profilesFolder))
{
}

bool DirectoryProfiles::isAccountId(const QString& text)
{
    // Upper-case digits do not match, and neither do slashes or dots, so an id that passes names a
    // folder directly below the profiles folder.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

QString DirectoryProfiles::dir(const AccountId& accountId) const
{
    if (!accountId)
        return m_folder + QStringLiteral("/local");
    if (!isAccountId(*accountId))
        throw ArgumentError("Invalid argument (accountId): \"" + accountId->toStdString() + "\"");
    return m_folder + QLatin1Char('/') + *accountId;
}

QString DirectoryProfiles::databasePath(const AccountId& accountId) const
{
    const QString folder = dir(accountId);
    if (!QDir().mkpath(folder))
        throw stateError(
            WordedText::words(u"Could not create the profile folder ", u"无法创建配置文件夹 ")
            + WordedText::same(folder));
    return folder + QStringLiteral("/tarnwick.db");
}

QString DirectoryProfiles::filesDir(const AccountId& accountId) const
{
    return dir(accountId) + QStringLiteral("/files");
}

AccountId DirectoryProfiles::readActive() const
{
    QFile file(m_folder + QStringLiteral("/active"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.readAll()).trimmed();
    if (text.isEmpty() || !isAccountId(text))
        return std::nullopt;
    return text;
}

void DirectoryProfiles::writeActive(const AccountId& accountId) const
{
    // Done before anything is written, so a malformed id leaves the stored record as it was.
    if (accountId)
        (void)dir(accountId); // Checks the id.
    if (!QDir().mkpath(m_folder))
        throw stateError(
            WordedText::words(u"Could not create the profiles folder ", u"无法创建配置文件夹 ")
            + WordedText::same(m_folder));
    // QSaveFile replaces the old file only on commit, so a failed write keeps the previous record.
    // The local profile writes zero bytes, which is why only a negative result counts as failure.
    QSaveFile file(m_folder + QStringLiteral("/active"));
    if (!file.open(QIODevice::WriteOnly) || file.write(accountId.value_or(QString()).toUtf8()) < 0
        || !file.commit())
        throw stateError(WordedText::words(u"Could not write ", u"无法写入 ")
            + WordedText::same(file.fileName()) + WordedText::words(u": ", u":")
            + WordedText::same(file.errorString()));
}

bool DirectoryProfiles::exists(const AccountId& accountId) const
{
    // The database file decides, not the folder, because databasePath creates the folder as it
    // answers.
    return QFile::exists(databasePath(accountId));
}

void DirectoryProfiles::remove(const AccountId& accountId) const
{
    QDir folder(dir(accountId));
    // A folder that is already missing counts as removed.
    if (folder.exists() && !folder.removeRecursively())
        throw StateError("Could not delete the profile folder " + folder.path().toStdString());
}

void DirectoryProfiles::adoptLocal(const QString& accountId) const
{
    replace(std::nullopt, accountId);
}

void DirectoryProfiles::giveToLocal(const QString& accountId) const
{
    replace(accountId, std::nullopt);
}

// Both ids are checked by dir before anything is deleted. The target goes first because the rename
// does not overwrite an existing folder. The two must differ, or the source itself would be
// deleted.
void DirectoryProfiles::replace(const AccountId& from, const AccountId& to) const
{
    const QString source = dir(from);
    const QString target = dir(to);
    remove(to);
    // With no source the call still succeeds, and the target stays deleted.
    if (!QDir(source).exists())
        return;
    if (!QDir().rename(source, target))
        throw StateError(
            "Could not move the profile " + source.toStdString() + " to " + target.toStdString());
}

} // namespace tarnwick

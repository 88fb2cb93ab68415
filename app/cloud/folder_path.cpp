#include "cloud/folder_path.h"

#include <QStringList>

namespace tarnwick::FolderPath {

QString normalize(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts << trimmed;
    }
    return parts.join(QLatin1Char('/'));
}

bool isWithin(const QString& folder, const QString& parent)
{
    if (folder.isEmpty())
        return false;
    return parent.isEmpty() || folder == parent || folder.startsWith(parent + QLatin1Char('/'));
}

QString rebase(const QString& folder, const QString& from, const QString& to)
{
    return normalize(to + folder.mid(from.size()));
}

} // namespace tarnwick::FolderPath

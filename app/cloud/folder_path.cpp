/*
 * Plain text work on slash-separated paths; splitting is the base step, and normalising and
 * rebasing both go through it.
 */
#include "cloud/folder_path.h"

namespace tarnwick::FolderPath {

QString normalize(const QString& path)
{
    return segments(path).join(QLatin1Char('/'));
}

QStringList segments(const QString& path)
{
    QStringList parts;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        const QString trimmed = part.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    return parts;
}

bool isWithin(const QString& folder, const QString& within)
{
    if (folder.isEmpty())
        return false;
    // The added slash keeps siblings apart: "ab" is not within "a", but "a/b" is.
    return within.isEmpty() || folder == within || folder.startsWith(within + QLatin1Char('/'));
}

QString rebase(const QString& folder, const QString& from, const QString& to)
{
    // Moving "a/b" from "a" to "" gives "/b", and normalising drops that slash.
    return normalize(to + folder.mid(from.size()));
}

} // namespace tarnwick::FolderPath

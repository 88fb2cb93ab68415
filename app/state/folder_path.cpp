/*
 * Works on folder paths purely as text, without looking at any store. `normalize` and `rebase`
 * give cleaned paths; the other functions that take a path apart count on slashes standing only
 * between names, so "a/" would have an empty name. The empty path is the top level throughout.
 */
#include "state/folder_path.h"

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
        // ".." is dropped without cancelling the part before it: " a //b/../c" gives a, b, c.
        if (!trimmed.isEmpty() && trimmed != QLatin1String(".") && trimmed != QLatin1String(".."))
            parts.append(trimmed);
    }
    return parts;
}

QString name(const QString& path)
{
    const qsizetype at = path.lastIndexOf(QLatin1Char('/'));
    return at < 0 ? path : path.mid(at + 1);
}

QString parent(const QString& path)
{
    const qsizetype at = path.lastIndexOf(QLatin1Char('/'));
    return at < 0 ? QString() : path.left(at);
}

QString join(const QString& parent, const QString& name)
{
    return parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
}

int depth(const QString& path)
{
    return path.isEmpty() ? 0 : static_cast<int>(path.count(QLatin1Char('/'))) + 1;
}

QStringList withAncestors(const QString& path)
{
    QStringList out;
    if (path.isEmpty())
        return out;
    // "a/b/c" gives "a", then "a/b"; the whole path follows after the loop.
    for (qsizetype at = path.indexOf(QLatin1Char('/')); at >= 0;
         at = path.indexOf(QLatin1Char('/'), at + 1))
        out.append(path.left(at));
    out.append(path);
    return out;
}

bool isWithin(const QString& folder, const QString& within)
{
    if (folder.isEmpty())
        return false;
    // The added slash keeps "workshop" from counting as within "work".
    return within.isEmpty() || folder == within || folder.startsWith(within + QLatin1Char('/'));
}

QString rebase(const QString& folder, const QString& from, const QString& to)
{
    // The rest keeps its leading slash: "a/b/c" from "a/b" to "x" gives "x/c", and to the top
    // level "/c", which normalising turns into "c".
    return normalize(to + folder.mid(from.size()));
}

} // namespace tarnwick::FolderPath

/*
 * Builds the ordered list of asset folders anew for each lookup and returns the first path that
 * exists, so a file under an earlier root hides one of the same name under a later root.
 */
#include "asset_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tarnwick {

QStringList assetRoots()
{
    QStringList roots;
    // `applicationDirPath` needs an application object; without one only the source folders are
    // searched.
    if (QCoreApplication::instance()) {
        const QString bin = QCoreApplication::applicationDirPath();
        roots << QDir::cleanPath(bin + QStringLiteral("/../share/tarnwick"))
              << QDir::cleanPath(bin);
    }
    const QString fromEnv = qEnvironmentVariable("TARNWICK_SOURCE_DIR");
    if (!fromEnv.isEmpty())
        roots << fromEnv;
#ifdef TARNWICK_SOURCE_DIR
    roots << QStringLiteral(TARNWICK_SOURCE_DIR);
#endif
    roots.removeDuplicates();
    return roots;
}

std::optional<QString> findAsset(const QString& relative)
{
    for (const QString& root : assetRoots()) {
        const QString path = root + u'/' + relative;
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

} // namespace tarnwick

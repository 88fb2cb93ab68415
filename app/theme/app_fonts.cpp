/*
 * Makes the icon, monospace, CJK and emoji faces usable by Qt and records which of them were
 * found. loadAppFonts runs load once and keeps its result. For the text and emoji faces, load asks
 * the font database first, adds files from fixed paths only when the family is absent, then asks
 * again. The icon font differs: it is found as an asset, and its family name is read from the
 * file.
 */
#include "app_fonts.h"

#include "platform/asset_paths.h"
#include "theme/app_palette.h"

#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QLoggingCategory>

namespace tarnwick {
namespace {

Q_LOGGING_CATEGORY(lcFonts, "tarnwick.theme")

// Adds a font file; the families it holds, empty on failure.
QStringList addFont(const QString& path)
{
    // A missing file is passed over quietly, because the system paths need not exist; only a file
    // that is there but does not load is logged.
    if (!QFileInfo::exists(path))
        return {};
    const int id = QFontDatabase::addApplicationFont(path);
    if (id < 0) {
        qCWarning(lcFonts) << "cannot load font" << path;
        return {};
    }
    return QFontDatabase::applicationFontFamilies(id);
}

bool hasFamily(const QString& family)
{
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

AppFontStatus load()
{
    AppFontStatus status;
    if (const auto lucide = findAsset(QStringLiteral("assets/fonts/lucide.ttf"))) {
        const QStringList families = addFont(*lucide);
        if (!families.isEmpty())
            status.lucideFamily = families.first();
    } else {
        qCWarning(lcFonts) << "the Lucide icon font is missing; run scripts/setup";
    }

    const QString monoDir = QStringLiteral("/usr/share/fonts/truetype/jetbrains-mono/");
    if (!hasFamily(QStringLiteral("JetBrains Mono"))) {
        for (const char* face : {"Regular", "Bold", "Italic", "Medium"})
            addFont(monoDir + QStringLiteral("JetBrainsMono-") + QLatin1String(face)
                + QStringLiteral(".ttf"));
    }
    // Asked again instead of using the results of addFont, so it is true for a face that was
    // already installed as well as for one just added.
    status.monospace = hasFamily(QStringLiteral("JetBrains Mono"));

    if (!hasFamily(QStringLiteral("Noto Sans CJK SC"))) {
        const QString cjkDir = QStringLiteral("/usr/share/fonts/opentype/noto/");
        addFont(cjkDir + QStringLiteral("NotoSansCJK-Regular.ttc"));
        addFont(cjkDir + QStringLiteral("NotoSansCJK-Bold.ttc"));
    }
    status.cjk = hasFamily(QStringLiteral("Noto Sans CJK SC"));

    if (!hasFamily(emojiFontFamily()))
        addFont(QStringLiteral("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"));
    status.emoji = hasFamily(emojiFontFamily());
    // Every font family list of the interface and the terminal ends with the CJK faces; emoji
    // none of them has come from the colour face after them.
    if (status.emoji)
        QFont::insertSubstitution(cjkFallbackFamilies().constLast(), emojiFontFamily());
    return status;
}

} // namespace

QString emojiFontFamily()
{
    return QStringLiteral("Noto Color Emoji");
}

const AppFontStatus& loadAppFonts()
{
    // Initialised on the first call only, so a font installed while the program runs does not
    // change the status.
    static const AppFontStatus status = load();
    return status;
}

} // namespace tarnwick

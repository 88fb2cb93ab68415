/*
 * Keeps a process-wide list of callbacks that produce licence entries. Registration stores only
 * the callback; each collect() runs the whole list again, so files are read at that moment and
 * nothing is cached. The list has no lock, so registering, collecting and resetting must not
 * overlap across threads.
 */
#include "license_registry.h"

#include "platform/asset_paths.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace tarnwick {
namespace {

Q_LOGGING_CATEGORY(lcLicenses, "tarnwick.theme")

std::vector<LicenseRegistry::Collector>& collectors()
{
    // Created on first use, so a collector can be registered even while other static objects are
    // still being initialised.
    static std::vector<LicenseRegistry::Collector> list;
    return list;
}

// The text of an asset, or nothing when it is not installed.
QString readLicense(const QString& asset)
{
    if (const auto found = findAsset(asset)) {
        QFile file(*found);
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
    }
    // Reached both when the asset is not found and when its file cannot be opened; the empty text
    // then yields no paragraphs.
    qCWarning(lcLicenses) << "licence text missing:" << asset;
    return {};
}

} // namespace

void LicenseRegistry::addCollector(Collector collector)
{
    collectors().push_back(std::move(collector));
}

std::vector<LicenseEntry> LicenseRegistry::collect()
{
    std::vector<LicenseEntry> out;
    for (const auto& collector : collectors())
        for (auto& entry : collector())
            out.push_back(std::move(entry));
    return out;
}

void LicenseRegistry::reset()
{
    collectors().clear();
}

QStringList LicenseRegistry::paragraphsOf(const QString& text)
{
    QStringList out;
    static const QRegularExpression blank(QStringLiteral("\\n[ \\t]*\\n"));
    QString normalised = text;
    // This must precede the split: the pattern allows only spaces and tabs between two newlines,
    // so the carriage return in an empty CRLF line would hide the break.
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& part : normalised.split(blank)) {
        const QString trimmed = part.trimmed();
        // Blank lines at the start or end of the text, or several in a row, leave empty parts,
        // which are dropped.
        if (!trimmed.isEmpty())
            out << trimmed;
    }
    return out;
}

void registerFontLicenses()
{
    LicenseRegistry::addCollector([] {
        struct Source {
            const char* package;
            const char* asset;
        };
        // The font's own OFL text is shipped: Debian's copyright file for the font package still
        // names the licence of an older release.
        const Source sources[] = {
            {"Lucide", "assets/fonts/Lucide-LICENSE.txt"},
            {"JetBrains Mono", "assets/fonts/JetBrainsMono-OFL.txt"},
            {"Lobe Icons", "assets/brands/LICENSE.txt"},
        };
        std::vector<LicenseEntry> entries;
        for (const Source& s : sources)
            entries.push_back(LicenseEntry {{QString::fromLatin1(s.package)},
                LicenseRegistry::paragraphsOf(readLicense(QString::fromLatin1(s.asset)))});
        return entries;
    });
}

} // namespace tarnwick

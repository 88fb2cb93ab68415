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
    static std::vector<LicenseRegistry::Collector> list;
    return list;
}

// The text of the first of `paths` that exists (asset-relative first, then absolute ones).
QString readLicense(const QString& asset, const QStringList& fallbacks)
{
    QStringList candidates;
    if (const auto found = findAsset(asset))
        candidates << *found;
    candidates << fallbacks;
    for (const QString& path : candidates) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            return QString::fromUtf8(file.readAll());
    }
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
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QString& part : normalised.split(blank)) {
        const QString trimmed = part.trimmed();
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
            QStringList fallbacks;
        };
        const Source sources[] = {
            {"Lucide", "assets/fonts/Lucide-LICENSE.txt", {}},
            // Debian's font package carries its licence in its copyright file.
            {"JetBrains Mono", "assets/fonts/JetBrainsMono-OFL.txt",
                {QStringLiteral("/usr/share/doc/fonts-jetbrains-mono/copyright")}},
            {"Lobe Icons", "assets/brands/LICENSE.txt", {}},
        };
        std::vector<LicenseEntry> entries;
        for (const Source& s : sources)
            entries.push_back(LicenseEntry {{QString::fromLatin1(s.package)},
                LicenseRegistry::paragraphsOf(
                    readLicense(QString::fromLatin1(s.asset), s.fallbacks))});
        return entries;
    });
}

} // namespace tarnwick

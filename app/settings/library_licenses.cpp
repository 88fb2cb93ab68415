#include "settings/library_licenses.h"

#include "theme/license_registry.h"

#include <QFile>

namespace tarnwick {
namespace {

QString readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

void registerLibraryLicenses()
{
    LicenseRegistry::addCollector([] {
        struct Source {
            // The licence page lists this name and merges entries that share it.
            const char* package;
            // Debian documents each package's licence in its copyright file.
            const char* debianPackage;
        };
        static const Source sources[] = {
            {"Qt", "libqt6core6"},
            {"libssh", "libssh-4"},
            {"SQLite", "libsqlite3-0"},
            {"libsodium", "libsodium23"},
            {"libvterm", "libvterm0"},
            {"FreeRDP", "libfreerdp2-2"},
            {"QtKeychain", "libqt6keychain1"},
            {"QCoro", "libqcoro6core0"},
            {"cmark-gfm", "libcmark-gfm0.29.0.gfm.6"},
            {"nlohmann/json", "nlohmann-json3-dev"},
            {"cpp-httplib", "libcpp-httplib0.11"},
            {"Noto Sans CJK", "fonts-noto-cjk"},
            {"Noto Color Emoji", "fonts-noto-color-emoji"},
        };
        std::vector<LicenseEntry> entries;
        for (const Source& s : sources)
            entries.push_back(LicenseEntry {{QString::fromLatin1(s.package)},
                LicenseRegistry::paragraphsOf(readText(QStringLiteral("/usr/share/doc/")
                    + QString::fromLatin1(s.debianPackage) + QStringLiteral("/copyright")))});
        return entries;
    });
}

} // namespace tarnwick

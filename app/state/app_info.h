// What the program knows about itself, read once at start-up and handed to every profile's
// state (the settings window's about section shows it).
#pragma once

#include <QString>
#include <QStringList>

namespace tarnwick {

struct AppInfo {
    QString version;
    QString system;
    QString systemDetail;

    // The non-empty ones of `system` and `systemDetail`, joined by one space.
    [[nodiscard]] QString systemLabel() const
    {
        QStringList parts;
        for (const QString* p : {&system, &systemDetail})
            if (!p->isEmpty())
                parts << *p;
        return parts.join(QLatin1Char(' '));
    }
    bool operator==(const AppInfo&) const = default;
};

} // namespace tarnwick

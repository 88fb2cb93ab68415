// This computer as the account lists it: its name and its operating-system label. Read once at
// start-up; never fails.
#pragma once

#include <QString>

#include <QCoro/QCoroTask>

namespace tarnwick {

class MethodChannel;

struct ThisDevice {
    QString name;
    QString os;

    // Asks the host for "info" on "tarnwick/device" (any failure counts as no answer); the
    // trimmed "name", else the host name.
    static QCoro::Task<ThisDevice> read(MethodChannel& device);

    // The local host name without one trailing ".local"; "" when it cannot be read.
    [[nodiscard]] static QString hostName(const QString& machineHostName);
    [[nodiscard]] static QString hostName();
    // "Linux" and the first dotted (else plain) number of the version text.
    [[nodiscard]] static QString osLabel(const QString& versionText);
};

} // namespace tarnwick

// The real program as a user runs it on a desktop of their own: on an Xvfb display of its own, in
// a home folder of its own (its runtime folder inside), on a session bus of its own with a
// keyring and the accessibility bus, its controls read and operated over AT-SPI. The program is
// ended with the object.
#pragma once

#include "support/atspi_tree.h"
#include "support/private_session_bus.h"
#include "support/xvfb_display.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <string>

namespace tarnwick::test {

class DesktopProgram {
public:
    // `name` tells the desktop's connections apart from another desktop's in the same test.
    explicit DesktopProgram(QString name);
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    // Starts `program` with the variables of `extra` set over the desktop's own, waiting up to
    // `ms` for the accessibility registry and again for the shell; an empty text once the shell
    // shows on the accessibility bus (the rail's account button), else why not.
    std::string start(const QString& program, const QProcessEnvironment& extra, int ms);

    // The display's name, as DISPLAY takes it.
    [[nodiscard]] const QString& display() const { return m_display.name(); }
    // All the program printed so far, its errors among it.
    [[nodiscard]] std::string output() const { return m_output.toStdString(); }

    AtspiTree ui;

private:
    QString m_name;
    QTemporaryDir m_home;
    XvfbDisplay m_display {QStringLiteral("1280x900x24")};
    PrivateSessionBus m_bus;
    QProcess m_program;
    QByteArray m_output;
};

} // namespace tarnwick::test

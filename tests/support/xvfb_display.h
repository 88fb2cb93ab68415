// An Xvfb display of a test's own: Xvfb picks a free number and writes it to its output, so
// tests never assume a display number.
#pragma once

#include "support/run_task.h"

#include <QProcess>
#include <QString>

namespace tarnwick::test {

class XvfbDisplay {
public:
    // `screen` as Xvfb takes it, e.g. "1280x900x24". name() is empty when Xvfb did not start.
    explicit XvfbDisplay(const QString& screen)
    {
        // Without -noreset the server starts over whenever its last client leaves, refusing
        // connections meanwhile and forgetting every selection and property.
        m_xvfb.start(QStringLiteral("Xvfb"),
            {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        if (!m_xvfb.waitForStarted(10000))
            return;
        QByteArray out;
        spinUntil(
            [&] {
                m_xvfb.waitForReadyRead(50);
                out += m_xvfb.readAllStandardOutput();
                return out.contains('\n') || m_xvfb.state() == QProcess::NotRunning;
            },
            20000);
        const QByteArray number = out.trimmed();
        if (!number.isEmpty())
            m_display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~XvfbDisplay()
    {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5000))
            m_xvfb.kill();
        m_xvfb.waitForFinished(5000);
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    [[nodiscard]] const QString& name() const { return m_display; }

private:
    QProcess m_xvfb;
    QString m_display;
};

} // namespace tarnwick::test

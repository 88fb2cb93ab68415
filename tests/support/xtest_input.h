// Pointer and keyboard input as a hand gives it: events made by the X server's XTest extension
// (through xdotool) on a display, which the program under test reads from the server like any
// other, with the server's own times and click counting.
#pragma once

#include <QPoint>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <string>

namespace tarnwick::test {

class XTestInput {
public:
    explicit XTestInput(QString display)
        : m_display(std::move(display))
    {
    }

    // Whether the input can be made here, and why not.
    static bool available(std::string* why)
    {
        if (!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return true;
        if (why)
            *why = "xdotool is not installed (scripts/setup installs it)";
        return false;
    }

    // Moves the pointer to `at` (screen pixels).
    bool moveTo(QPoint at) { return run({QStringLiteral("mousemove"), x(at), y(at)}); }
    // Moves the pointer to `at` and presses and releases the left button `count` times, the
    // presses `gapMs` apart: within the display's double-click time they count as one double
    // (or triple) click, as a hand's do.
    bool click(QPoint at, int count = 1, int gapMs = 60)
    {
        return run({QStringLiteral("mousemove"), x(at), y(at), QStringLiteral("click"),
            QStringLiteral("--repeat"), QString::number(count), QStringLiteral("--delay"),
            QString::number(gapMs), QStringLiteral("1")});
    }
    bool doubleClick(QPoint at) { return click(at, 2); }
    // Presses the left button at `from`, moves the pointer to `to` in `steps` even steps, as a
    // hand drags, and lets go there.
    bool drag(QPoint from, QPoint to, int steps = 8)
    {
        QStringList args {QStringLiteral("mousemove"), x(from), y(from),
            QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int step = 1; step <= steps; ++step) {
            const QPoint at = from + (to - from) * step / steps;
            args << QStringLiteral("mousemove") << x(at) << y(at);
        }
        args << QStringLiteral("mouseup") << QStringLiteral("1");
        return run(args);
    }
    // Presses and releases keys by their X names ("Return", "ctrl+a"), one after the other.
    bool keys(const QStringList& names) { return run(QStringList {QStringLiteral("key")} + names); }

private:
    static QString x(QPoint at) { return QString::number(at.x()); }
    static QString y(QPoint at) { return QString::number(at.y()); }

    bool run(const QStringList& args)
    {
        QProcess xdotool;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        xdotool.setProcessEnvironment(env);
        xdotool.setProcessChannelMode(QProcess::ForwardedChannels);
        xdotool.start(QStringLiteral("xdotool"), args);
        return xdotool.waitForFinished(30000) && xdotool.exitStatus() == QProcess::NormalExit
            && xdotool.exitCode() == 0;
    }

    QString m_display;
};

} // namespace tarnwick::test

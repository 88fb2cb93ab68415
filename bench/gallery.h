// What the render programs share: letting layouts, queued calls and animations finish before a
// grab, saving a grab as PNG with a line on stdout, the window's background behind the screens,
// and closing the dialogs a screen opened.
#pragma once

#include "widgets/modal_route.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWidget>

namespace tarnwick::bench {

// Lets layouts, queued calls and the 120-200 ms animations finish.
inline void settle(int ms = 250)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

inline bool save(QWidget* widget, const QString& path)
{
    settle();
    const bool ok = widget->grab().save(path);
    QTextStream(stdout) << (ok ? "wrote " : "failed ") << path << '\n';
    return ok;
}

// The window's background behind the screens, optionally around one content widget.
class Backdrop final : public QWidget {
public:
    explicit Backdrop(QWidget* content = nullptr)
    {
        if (!content)
            return;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
    }
};

inline void closeRoutes(QWidget* window)
{
    for (auto* route : window->findChildren<ModalRoute*>())
        route->reject();
    settle();
}

// What every render program over the real backend sets before its QApplication: no animations,
// and the backend library's folder unless one is given.
inline void prepareGallery(const char* coreDir)
{
    qputenv("TARNWICK_NO_ANIMATIONS", "1");
    if (qEnvironmentVariableIsEmpty("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR"))
        qputenv("CORE_LOAD_EXTERNAL_LIBRARY_NATIVE_LIB_DIR", coreDir);
}

// The folder the pictures go to: the first argument, or `fallback`; made when missing.
inline QString galleryDir(int argc, char** argv, const char* fallback)
{
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString::fromLatin1(fallback);
    QDir().mkpath(dir);
    return dir;
}

} // namespace tarnwick::bench

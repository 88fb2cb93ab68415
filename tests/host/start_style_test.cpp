// The first frame's style: a menu bar made in it reads no image file, so Qt loads no
// image-format plugin before the window shows, and its overflow button's icon is still the
// platform style's own once drawn.
#include "start_style.h"

#include <QApplication>
#include <QFile>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarnwick::host {
namespace {

bool imageFormatPluginLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/imageformats/");
}

TEST(StartStyle, AMenuBarMadeInItLoadsNoImagePluginAndItsOverflowIconIsTheStylesOwn)
{
    // In a process of its own, where no other test has loaded a plugin yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            useStartStyle();
            QMenuBar bar;
            bar.addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Quit"));
            bar.resize(bar.sizeHint());
            bar.show();
            QCoreApplication::processEvents();
            // Without the handlers run at exit: under the leak checker they would judge the
            // child's system libraries, where only the flag is asked.
            std::_Exit(imageFormatPluginLoaded() ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");

    StartStyle style;
    for (const auto which :
        {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon deferred = style.standardIcon(which, nullptr, nullptr);
        const QIcon own = style.baseStyle()->standardIcon(which);
        EXPECT_FALSE(deferred.isNull());
        EXPECT_EQ(deferred.availableSizes(), own.availableSizes());
        EXPECT_EQ(deferred.pixmap(16).toImage(), own.pixmap(16).toImage());
    }
}

} // namespace
} // namespace tarnwick::host

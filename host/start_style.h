// The style the window's first frame is drawn in: the platform's own, except that the icon of a
// menu bar's or tool bar's overflow button is read only when that button is first drawn. Read
// when the menu bar is made, that icon made Qt load every image-format plugin it has (each one
// asked whether it reads the file) before the window could show; the button stays hidden
// unless the menus overflow. Start-up later puts the application's own style in its place.
// GUI thread only.
#pragma once

#include <QProxyStyle>

namespace tarnwick::host {

class StartStyle final : public QProxyStyle {
    Q_OBJECT

public:
    // Over a new copy of the application's current style.
    StartStyle();

    [[nodiscard]] QIcon standardIcon(
        StandardPixmap which, const QStyleOption* option, const QWidget* widget) const override;
};

// Makes a StartStyle the application's style (the application owns it).
void useStartStyle();

} // namespace tarnwick::host

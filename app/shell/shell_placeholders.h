// What the shell shows where a screen of a later part of the program will be: one empty state
// with the screen's title and "Not available yet".
#pragma once

#include "theme/app_icons.h"

#include <QWidget>

namespace tarnwick {

// A whole page (or pane) not built yet, keyed like the page it stands for.
[[nodiscard]] QWidget* makePlaceholderPage(
    const QString& key, AppIcon icon, const QString& title, QWidget* parent = nullptr);

// A side list or right panel not built yet: a title row and the empty state, on the panel
// colour. `onClose`, when given, adds a Close button to the title row.
class PlaceholderPanel final : public QWidget {
    Q_OBJECT

public:
    PlaceholderPanel(const QString& key, AppIcon icon, const QString& title,
        std::function<void()> onClose = {}, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tarnwick

// The controls page of the kit gallery: every control of the kit in the language and theme in
// force. The gallery renders it to PNG files; the accessibility test walks it.
#pragma once

#include <QWidget>

#include <memory>
#include <vector>

namespace tarnwick::gallery {

// A window-like widget filled with the theme's background.
class Page final : public QWidget {
public:
    explicit Page(QWidget* parent = nullptr)
        : QWidget(parent)
    {
    }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The controls page; objects it needs that are not widgets land in `keep`.
[[nodiscard]] QWidget* controlsPage(std::vector<std::unique_ptr<QObject>>& keep);

// Helpers of the gallery's pages.
[[nodiscard]] QWidget* caption(const QString& text);
[[nodiscard]] QWidget* row(QList<QWidget*> widgets, int spacing = 12);
[[nodiscard]] QWidget* column(QList<QWidget*> widgets, int spacing = 10);
[[nodiscard]] QWidget* textField(
    const QString& key, const QString& hint, const QString& text, const QString& error = {});

} // namespace tarnwick::gallery

// A miniature of one theme's colours: a side strip, a divider and a content area of bars, and
// (when not compact) a small terminal block. Fills the space it is given; draws only the theme
// it was handed, never the theme in force.
#pragma once

#include "theme/app_theme_spec.h"

#include <QWidget>

#include <optional>

class QPainter;

namespace tarnwick {

class ThemePreview final : public QWidget {
    Q_OBJECT

public:
    ThemePreview(AppThemeSpec theme, bool compact, QWidget* parent = nullptr);

    void setTheme(const AppThemeSpec& theme);
    [[nodiscard]] const AppThemeSpec& theme() const { return m_theme; }
    [[nodiscard]] bool isCompact() const { return m_compact; }

    // The side strip's width: 22 compact, 40 otherwise.
    [[nodiscard]] int sideWidth() const { return m_compact ? 22 : 40; }
    // How many bars the side strip holds: 3 compact, 4 otherwise.
    [[nodiscard]] int sideBarCount() const { return m_compact ? 3 : 4; }
    [[nodiscard]] bool hasTerminalBlock() const { return !m_compact; }
    // The selection mark at the top right, drawn in the theme's own colours so that it reads on
    // the miniature: filled when the theme is in use, a ring when only selected; none hides it.
    void setMark(std::optional<bool> inUse);
    [[nodiscard]] std::optional<bool> mark() const { return m_mark; }
    // Where the mark is drawn.
    [[nodiscard]] QRect markRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintMiniature(QPainter& painter);

    AppThemeSpec m_theme;
    bool m_compact;
    std::optional<bool> m_mark;
};

} // namespace tarnwick

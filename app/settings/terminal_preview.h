// A few lines of a sample shell exchange in the terminal font and the terminal colours of the
// theme in force, ending in the cursor shape chosen; follows the theme controller at once.
#pragma once

#include "theme/terminal_appearance.h"

#include <QFont>
#include <QWidget>

namespace tarnwick {

class CursorShapeMark;
class ThemeController;

// The font a terminal draws with: the family (JetBrains Mono when empty) at the size, with the
// CJK fallbacks behind it.
[[nodiscard]] QFont terminalFontOf(const TerminalFont& font);

class TerminalPreview final : public QWidget {
    Q_OBJECT

public:
    explicit TerminalPreview(ThemeController& themes, QWidget* parent = nullptr);

    // Reads the font and the cursor shape again.
    void refresh();
    [[nodiscard]] CursorShapeMark* cursorMark() const { return m_cursor; }
    [[nodiscard]] TerminalCursorShape cursorShape() const { return m_cursorShape; }
    [[nodiscard]] QFont previewFont() const { return m_font; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] qreal lineHeight() const;
    void placeCursor();

    ThemeController& m_themes; // Not owned.
    QFont m_font;
    CursorShapeMark* m_cursor; // Child.
    TerminalCursorShape m_cursorShape;
    QColor m_cursorColor;
};

} // namespace tarnwick

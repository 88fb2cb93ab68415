// Draws rows of terminal cells: backgrounds as runs of one colour, text as glyph runs of cells
// that share colour and style, placed on the cell grid. Glyph indexes are cached per style and
// character; characters the terminal font lacks come from its CJK fallback, and the rare ones
// neither has are drawn through QPainter's own font fallback.
#pragma once

#include "terminal/terminal_cell.h"
#include "terminal/terminal_theme.h"

#include <QFont>
#include <QHash>
#include <QRawFont>

#include <array>

class QPainter;

namespace tarnwick {

class TerminalRenderer {
public:
    // `lineHeight` is a multiple of the pixel size (0: the font's own line spacing).
    void setFont(const QFont& font, qreal lineHeight);
    [[nodiscard]] const QFont& font() const { return m_fonts[0]; }
    // Cell width (fractional) and height (whole pixels, so rows scroll by whole pixels).
    [[nodiscard]] qreal cellWidth() const { return m_cellWidth; }
    [[nodiscard]] int cellHeight() const { return m_cellHeight; }
    // Left edge of column `column`, in whole pixels from the row's left.
    [[nodiscard]] int columnX(int column) const { return qRound(column * m_cellWidth); }

    // Paints `columns` cells with their top-left at `origin`; cells in [selectFrom, selectTo)
    // get the selection background.
    void paintRow(QPainter& painter, QPoint origin, const Cell* cells, int columns,
        const TerminalTheme& theme, int selectFrom = 0, int selectTo = 0);
    // Paints one character in `color` at the cell `origin` (the cursor's own cell).
    void paintCell(QPainter& painter, QPoint origin, const Cell& cell, const QColor& color);

    // The colours a cell is drawn in, reverse video applied.
    static std::pair<QColor, QColor> colorsOf(const CellAttrs& attrs, const TerminalTheme& theme);

private:
    struct Glyph {
        int8_t font = -1; // 0 the terminal font, 1 its CJK fallback, -1 neither
        quint32 index = 0;
    };
    [[nodiscard]] static int styleOf(uint16_t flags)
    {
        return ((flags & cellBold) ? 1 : 0) | ((flags & cellItalic) ? 2 : 0);
    }
    Glyph glyph(int style, char32_t ch);
    void drawText(QPainter& painter, int style, const QColor& color, QPoint origin,
        const Cell* cells, int from, int to);

    std::array<QFont, 4> m_fonts; // regular, bold, italic, bold italic
    std::array<QRawFont, 4> m_raw;
    std::array<QRawFont, 4> m_fallback;
    std::array<std::array<Glyph, 128>, 4> m_ascii {};
    std::array<bool, 4> m_asciiReady {};
    std::array<QHash<char32_t, Glyph>, 4> m_other;
    qreal m_cellWidth = 8;
    int m_cellHeight = 16;
    qreal m_baseline = 12; // from the row's top
    qreal m_underline = 14;
    qreal m_strike = 8;
    qreal m_lineWidth = 1;
    // Reused between rows.
    QVector<quint32> m_indexes;
    QVector<QPointF> m_positions;
};

} // namespace tarnwick

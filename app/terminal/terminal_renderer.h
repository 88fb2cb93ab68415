// Draws rows of terminal cells: backgrounds as runs of one colour, text as glyph runs of cells
// that share colour and style, placed on the cell grid. Glyph indexes are cached per style and
// character; characters the terminal font lacks come from its CJK fallback, then from the colour
// emoji font (centred on its two cells), and the rare ones none has are drawn through QPainter's
// own font fallback. A character with combining marks is shaped as one cluster in its cell.
#pragma once

#include "terminal/terminal_cell.h"
#include "terminal/terminal_theme.h"

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QRawFont>

#include <array>

class QPainter;

namespace tarnwick {

class TerminalClusters;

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

    // The code points of cells holding a character with combining marks (the model's); without
    // them such cells show their base character only.
    void setClusters(const TerminalClusters* clusters) { m_clusters = clusters; }
    // The colour emoji font is there.
    [[nodiscard]] bool hasEmojiFont() const { return m_emoji.isValid(); }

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
        int8_t font = -1; // 0 the terminal font, 1 its CJK fallback, 2 colour emoji, -1 none
        quint32 index = 0;
        float advance = 0; // an emoji's, to centre it on its cells
    };
    // A character with its combining marks, shaped once.
    struct Cluster {
        QList<QGlyphRun> runs;
        qreal ascent = 0;
        qreal width = 0;
    };
    [[nodiscard]] static int styleOf(uint16_t flags)
    {
        return ((flags & cellBold) ? 1 : 0) | ((flags & cellItalic) ? 2 : 0);
    }
    static constexpr qsizetype kClusterCacheSize = 4096;
    [[nodiscard]] const QRawFont& rawFont(int style, int font) const;
    Glyph glyph(int style, char32_t ch);
    const Cluster& cluster(int style, const QString& text);
    void drawText(QPainter& painter, int style, const QColor& color, QPoint origin,
        const Cell* cells, int from, int to);

    std::array<QFont, 4> m_fonts; // regular, bold, italic, bold italic
    std::array<QRawFont, 4> m_raw;
    std::array<QRawFont, 4> m_fallback;
    QRawFont m_emoji; // invalid without the colour emoji font
    std::array<QHash<QString, Cluster>, 4> m_clusterCache;
    const TerminalClusters* m_clusters = nullptr;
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

/*
 * Draws terminal rows from cells onto a fixed grid. setFont must come first: it derives the cell
 * size, baseline and line positions and empties the caches that glyph and cluster fill as
 * characters appear. paintRow lays down the backgrounds and then hands runs of equal attributes to
 * drawText, which batches glyphs by font; paintCell uses the same path for a single cell. A
 * character is looked up in the terminal font, then a Chinese fallback, then colour emoji, while
 * cells holding a cluster id are shaped as text.
 */
#include "terminal/terminal_renderer.h"

#include "terminal/terminal_clusters.h"
#include "theme/app_fonts.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tarnwick {

namespace {

// `top` (possibly translucent, as the theme's selection is) laid over the opaque `bottom`.
QColor over(const QColor& top, const QColor& bottom)
{
    // At alpha 0.25, white over black gives 0.25 in each channel; the result is opaque.
    const qreal a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
        float(top.greenF() * a + bottom.greenF() * (1 - a)),
        float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace

void TerminalRenderer::setFont(const QFont& font, qreal lineHeight)
{
    // The index is a pair of bits, bold 1 and italic 2, so 3 is both. Cached glyph numbers belong
    // to the old font and would draw wrong shapes if they were kept.
    for (int style = 0; style < 4; ++style) {
        QFont f = font;
        f.setBold(style & 1);
        f.setItalic(style & 2);
        f.setKerning(false);
        m_fonts[size_t(style)] = f;
        m_raw[size_t(style)] = QRawFont::fromFont(f);
        m_fallback[size_t(style)] = QRawFont::fromFont(f, QFontDatabase::SimplifiedChinese);
        m_asciiReady[size_t(style)] = false;
        m_other[size_t(style)].clear();
        m_clusterCache[size_t(style)].clear();
    }
    const QFontMetricsF metrics(m_fonts[0]);
    // The regular style's M sets the width for all four styles, as they share one grid.
    m_cellWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    const qreal natural = metrics.ascent() + metrics.descent();
    const qreal height = lineHeight > 0 ? lineHeight * font.pixelSize() : metrics.lineSpacing();
    // Never less than the glyphs' own height, whatever line height is asked for. A 14 px font at
    // 1.2 asks for 16.8 and gets 17.
    m_cellHeight = std::max(1, int(std::ceil(std::max(height, natural))));
    // Spare height is split above and below the text: cell 20, ascent 12 and descent 4 put the
    // baseline at 2 + 12 = 14.
    m_baseline = std::round((m_cellHeight - natural) / 2 + metrics.ascent());
    m_lineWidth = std::max<qreal>(1, metrics.lineWidth());
    // Held inside the cell, so a low underline does not run into the next row.
    m_underline = std::min<qreal>(m_baseline + metrics.underlinePos(), m_cellHeight - m_lineWidth);
    m_strike = m_baseline - metrics.strikeOutPos();

    // Colour emoji, no larger than the two cells a wide character takes.
    QFont emoji(emojiFontFamily());
    emoji.setPixelSize(std::max(1, QFontInfo(font).pixelSize()));
    m_emoji = QRawFont::fromFont(emoji);
    // Qt substitutes another font when the family is absent, so the name is checked. Otherwise the
    // font is left invalid and glyph passes over it.
    if (m_emoji.isValid() && m_emoji.familyName() == emojiFontFamily()) {
        const auto face = m_emoji.glyphIndexesForString(QStringLiteral("\U0001F600"));
        const qreal advance = face.size() == 1 && face[0] != 0
            ? m_emoji.advancesForGlyphIndexes(face).value(0).x()
            : 0;
        // Scaled by a sample glyph: with cells 8 wide, an advance of 20 at 16 px becomes 16 * 16 /
        // 20 = 12.8 px.
        if (advance > 2 * m_cellWidth)
            m_emoji.setPixelSize(m_emoji.pixelSize() * 2 * m_cellWidth / advance);
    } else {
        m_emoji = QRawFont();
    }
}

TerminalRenderer::Glyph TerminalRenderer::glyph(int style, char32_t ch)
{
    const auto lookup = [this, style](char32_t c) {
        Glyph g;
        const QString text = QString::fromUcs4(&c, 1);
        for (int font = 0; font < 3; ++font) {
            const QRawFont& raw = rawFont(style, font);
            if (!raw.isValid() || !raw.supportsCharacter(c))
                continue;
            const auto indexes = raw.glyphIndexesForString(text);
            if (indexes.size() == 1 && indexes[0] != 0) {
                g.font = int8_t(font);
                g.index = indexes[0];
                // The advance is needed just for emoji, which drawText centres; other glyphs start
                // at their cell's left edge.
                if (font == 2)
                    g.advance = float(raw.advancesForGlyphIndexes(indexes).value(0).x());
                return g;
            }
        }
        return g;
    };
    if (ch < 128) {
        auto& table = m_ascii[size_t(style)];
        // The printable range is looked up in one go on first use, so plain text then costs an
        // array access.
        if (!m_asciiReady[size_t(style)]) {
            for (char32_t c = 0x20; c < 0x7f; ++c)
                table[c] = lookup(c);
            m_asciiReady[size_t(style)] = true;
        }
        return table[ch];
    }
    auto& cache = m_other[size_t(style)];
    const auto it = cache.constFind(ch);
    if (it != cache.constEnd())
        return *it;
    const Glyph g = lookup(ch);
    // A character found in no font is stored as well, which saves repeating the failed search.
    cache.insert(ch, g);
    return g;
}

const QRawFont& TerminalRenderer::rawFont(int style, int font) const
{
    return font == 0 ? m_raw[size_t(style)] : font == 1 ? m_fallback[size_t(style)] : m_emoji;
}

// The reference is good until the next call, which may empty the cache or add to it.
const TerminalRenderer::Cluster& TerminalRenderer::cluster(int style, const QString& text)
{
    auto& cache = m_clusterCache[size_t(style)];
    const auto it = cache.constFind(text);
    if (it != cache.constEnd())
        return *it;
    // At the limit everything is dropped at once; clusters still in use are shaped again when next
    // drawn.
    if (cache.size() >= kClusterCacheSize)
        cache.clear();
    // Shaped as one piece of text, so the marks sit on their base (and a font that has them
    // all is chosen for the whole cluster where there is one).
    QTextLayout layout(text, m_fonts[size_t(style)]);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough that a cluster does not wrap, as just the first line is created.
    line.setLineWidth(1e6);
    layout.endLayout();
    Cluster shaped;
    shaped.runs = layout.glyphRuns();
    shaped.ascent = line.ascent();
    shaped.width = line.naturalTextWidth();
    return *cache.insert(text, std::move(shaped));
}

std::pair<QColor, QColor> TerminalRenderer::colorsOf(
    const CellAttrs& attrs, const TerminalTheme& theme)
{
    QColor fg = theme.resolve(attrs.fg, true);
    QColor bg = theme.resolve(attrs.bg, false);
    // Swapped after resolving, so default colours are exchanged too.
    if (attrs.flags & cellReverse)
        std::swap(fg, bg);
    return {fg, bg};
}

// The selection is half open: 3 to 5 covers cells 3 and 4. Backgrounds of the whole row come
// first, or a later cell's fill would cut off a glyph reaching over from its left.
void TerminalRenderer::paintRow(QPainter& painter, QPoint origin, const Cell* cells, int columns,
    const TerminalTheme& theme, int selectFrom, int selectTo)
{
    // Backgrounds: one rectangle per run of equal colour.
    int c = 0;
    while (c < columns) {
        const bool selected = c >= selectFrom && c < selectTo;
        QColor bg = colorsOf(cells[c].attrs, theme).second;
        if (selected)
            bg = over(theme.selection, bg);
        int end = c + 1;
        while (end < columns) {
            const bool s = end >= selectFrom && end < selectTo;
            if (s != selected || !(cells[end].attrs == cells[c].attrs))
                break;
            ++end;
        }
        // Both edges come from columnX, so neighbouring rectangles meet exactly even where the
        // cell width is a fraction.
        painter.fillRect(
            QRect(origin.x() + columnX(c), origin.y(), columnX(end) - columnX(c), m_cellHeight),
            bg);
        c = end;
    }
    // Text: runs of cells with equal attributes.
    c = 0;
    while (c < columns) {
        int end = c + 1;
        while (end < columns && cells[end].attrs == cells[c].attrs)
            ++end;
        const CellAttrs& attrs = cells[c].attrs;
        const QColor fg = colorsOf(attrs, theme).first;
        drawText(painter, styleOf(attrs.flags), fg, origin, cells, c, end);
        if (attrs.flags & (kAnyUnderline | cellStrike)) {
            const qreal x0 = origin.x() + columnX(c);
            const qreal x1 = origin.x() + columnX(end);
            const auto line = [&](qreal y) {
                painter.fillRect(QRectF(x0, origin.y() + y, x1 - x0, m_lineWidth), fg);
            };
            if (attrs.flags & (cellUnderline | cellCurlyUnderline))
                line(m_underline);
            if (attrs.flags & cellDoubleUnderline) {
                line(m_underline);
                // Two thicknesses higher leaves a gap of one: with the underline at 15 and a
                // thickness of 1, the lines lie at 15 and 13.
                line(m_underline - 2 * m_lineWidth);
            }
            if (attrs.flags & cellStrike)
                line(m_strike);
        }
        c = end;
    }
}

// Draws the character alone, in the caller's colour, without background or lines. The cell is
// passed as column 0, so the origin is its own corner, not the row's.
void TerminalRenderer::paintCell(
    QPainter& painter, QPoint origin, const Cell& cell, const QColor& color)
{
    Cell one = cell;
    drawText(painter, styleOf(cell.attrs.flags), color, origin, &one, 0, 1);
}

void TerminalRenderer::drawText(QPainter& painter, int style, const QColor& color, QPoint origin,
    const Cell* cells, int from, int to)
{
    // No batch is open while this is -2. Glyphs gather as long as their font stays the same, and
    // are flushed before anything is drawn another way.
    int font = -2;
    const auto flush = [&] {
        if (font >= 0 && !m_indexes.isEmpty()) {
            QGlyphRun run;
            run.setRawFont(rawFont(style, font));
            run.setGlyphIndexes(m_indexes);
            run.setPositions(m_positions);
            painter.drawGlyphRun(QPointF(0, 0), run);
        }
        m_indexes.clear();
        m_positions.clear();
    };
    painter.setPen(color);
    const qreal baseline = origin.y() + m_baseline;
    for (int c = from; c < to; ++c) {
        const char32_t ch = cells[c].ch;
        if (ch == 0 || ch == U' ' || ch == kWideTail)
            continue;
        // Worked out from the column and not from summed advances, so an odd glyph width cannot
        // shift the rest of the row.
        const qreal x = origin.x() + c * m_cellWidth;
        const qreal span = (cells[c].attrs.flags & cellWide) ? 2 * m_cellWidth : m_cellWidth;
        if (TerminalClusters::isId(ch)) {
            flush();
            font = -2;
            const QString text = m_clusters ? m_clusters->text(ch) : QString();
            if (text.isEmpty())
                continue;
            const Cluster& shaped = cluster(style, text);
            // The shaped runs count from the top of their line, so the ascent is taken off to
            // bring them to the row's baseline. A cluster 12 wide in a span of 16 moves right by
            // 2; a wider one starts at the edge.
            const QPointF at(
                x + std::max<qreal>(0, (span - shaped.width) / 2), baseline - shaped.ascent);
            for (const QGlyphRun& run : shaped.runs)
                painter.drawGlyphRun(at, run);
            continue;
        }
        const Glyph g = glyph(style, ch);
        QPointF position(x, baseline);
        if (g.font == 2)
            position.rx() += std::max<qreal>(0, (span - g.advance) / 2);
        // None of the three fonts has the character, so the painter draws it as text and Qt looks
        // for a font.
        if (g.font < 0) {
            flush();
            font = -2;
            painter.setFont(m_fonts[size_t(style)]);
            painter.drawText(position, QString::fromUcs4(&ch, 1));
            continue;
        }
        if (g.font != font) {
            flush();
            font = g.font;
        }
        m_indexes.append(g.index);
        m_positions.append(position);
    }
    // The last batch is still waiting when the loop ends.
    flush();
}

} // namespace tarnwick

/*
 * Paints a fixed six-line shell exchange in the terminal font and theme colours, with a child
 * cursor mark parked after its last prompt. refresh() takes the font and cursor shape from the
 * controller, then sizes the widget and moves the mark; paintEvent() reads the colours from the
 * kit palette each time it runs. placeCursor() and paintEvent() measure the same runs with the
 * same font and padding, and the mark lands where the text ends only while the two agree.
 */
#include "settings/terminal_preview.h"

#include "terminal/cursor_shape_mark.h"
#include "theme/app_palette.h"
#include "theme/theme_controller.h"
#include "widgets/kit_theme.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tarnwick {
namespace {

constexpr qreal kLineHeight = 1.3;
constexpr int kPadX = 12;
constexpr int kPadY = 8;

struct Run {
    QString text;
    std::optional<ThemeToken> color; // none: the terminal's text colour
};

QString promptUser()
{
    return QStringLiteral("tarn@web-1");
}

// The bare prompt has to stay last, since placeCursor() measures that line to find the cursor's
// column. The list has six lines, and the factor 6 in the height sums and the 5 in placeCursor()
// must change with it.
QList<QList<Run>> sampleLines()
{
    const QList<Run> prompt {{promptUser(), ThemeToken::termGreen}, {QStringLiteral(":"), {}},
        {QStringLiteral("~/app"), ThemeToken::termBlue}, {QStringLiteral("$ "), {}}};
    QList<Run> first = prompt;
    first.append({QStringLiteral("systemctl status nginx"), {}});
    return {
        first,
        {{QStringLiteral("● "), ThemeToken::termGreen},
            {QStringLiteral("nginx.service - A high performance web server"), {}}},
        {{QStringLiteral("     Active: "), {}},
            {QStringLiteral("active (running)"), ThemeToken::termGreen},
            {QStringLiteral(" since Mon 09:41:07  0O 1lI"), {}}},
        {{QStringLiteral("[warn]"), ThemeToken::termYellow},
            {QStringLiteral(" 1024 worker_connections are not enough"), {}}},
        {{QStringLiteral("[error]"), ThemeToken::termRed},
            {QStringLiteral(" connect() failed (111: Connection refused)"), {}}},
        prompt,
    };
}

} // namespace

// Builds the fallback order without repeats: when the effective family is already JetBrains Mono,
// that name is skipped and the CJK families follow directly. The size is rounded to whole pixels,
// so 13.4 draws at 13.
QFont terminalFontOf(const TerminalFont& font)
{
    QFont out;
    QStringList families {font.effectiveFamily()};
    for (const QString& fallback :
        QStringList {QStringLiteral("JetBrains Mono")} + cjkFallbackFamilies())
        if (!families.contains(fallback))
            families << fallback;
    out.setFamilies(families);
    out.setPixelSize(qRound(font.size));
    out.setStyleHint(QFont::Monospace);
    return out;
}

TerminalPreview::TerminalPreview(ThemeController& themes, QWidget* parent)
    : QWidget(parent)
    , m_themes(themes)
    , m_cursor(new CursorShapeMark(themes.cursorShape(), {}, this))
    , m_cursorShape(themes.cursorShape())
{
    m_cursor->setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("settings.terminalPreview"));
    m_cursor->setObjectName(QStringLiteral("settings.terminalPreview.cursor"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    refresh();
}

void TerminalPreview::refresh()
{
    m_font = terminalFontOf(m_themes.terminalFont());
    if (m_themes.cursorShape() != m_cursorShape) {
        m_cursorShape = m_themes.cursorShape();
        m_cursor->setShape(m_cursorShape);
    }
    // At 13 pixels a line is 16.9 high; six make 101.4, rounded up to 102, and the padding brings
    // the widget to 118.
    setFixedHeight(qCeil(lineHeight() * 6) + 2 * kPadY);
    // Needed besides resizeEvent(): a new family at the same size keeps the height, so no resize
    // would move the mark although the text widths changed.
    placeCursor();
    update();
}

qreal TerminalPreview::lineHeight() const
{
    return m_font.pixelSize() * kLineHeight;
}

QSize TerminalPreview::sizeHint() const
{
    return {480, qCeil(lineHeight() * 6) + 2 * kPadY};
}

QSize TerminalPreview::minimumSizeHint() const
{
    return {120, sizeHint().height()};
}

void TerminalPreview::placeCursor()
{
    const QFontMetricsF metrics(m_font);
    qreal x = kPadX;
    const QList<QList<Run>> lines = sampleLines();
    for (const Run& run : lines.constLast())
        x += metrics.horizontalAdvance(run.text);
    const qreal lineTop = kPadY + lineHeight() * 5;
    // The mark sits on the line's bottom.
    m_cursor->move(qRound(x), qRound(lineTop + lineHeight() - m_cursor->height()));
    // Hides the mark when it would reach the one-pixel border on the right, as on a widget too
    // narrow for the prompt.
    m_cursor->setVisible(x + m_cursor->width() <= width() - 1);
}

void TerminalPreview::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCursor();
}

void TerminalPreview::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    // The mark repaints on every colour it is given: hand it only a new one.
    const QColor cursor = palette.token(ThemeToken::termCursor);
    if (cursor != m_cursorColor) {
        m_cursorColor = cursor;
        m_cursor->setColor(cursor);
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette.terminalBorder(), 1));
    painter.setBrush(palette.terminal());
    painter.drawRoundedRect(box, 4, 4);

    // Keeps long sample lines from painting over the border; they are cut at the edge, not
    // wrapped.
    painter.setClipRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    painter.setFont(m_font);
    const QFontMetricsF metrics(m_font);
    const qreal line = lineHeight();
    // Centre the font's own height inside the taller line.
    const qreal baseline = (line - metrics.height()) / 2 + metrics.ascent();
    qreal y = kPadY;
    for (const QList<Run>& runs : sampleLines()) {
        qreal x = kPadX;
        for (const Run& run : runs) {
            painter.setPen(palette.token(run.color.value_or(ThemeToken::termForeground)));
            painter.drawText(QPointF(x, y + baseline), run.text);
            x += metrics.horizontalAdvance(run.text);
        }
        y += line;
    }
}

} // namespace tarnwick

/*
 * Draws a small picture of the app in a given theme: a side strip, a few bars for text and, in the
 * full form, a terminal block, with an optional badge on top. The colours come from the stored
 * theme, not from the one in force, so previews of different themes can stand side by side. The
 * setters store a value and ask for a repaint only when it changed.
 */
#include "settings/theme_preview.h"

#include "widgets/app_check_badge.h"

#include <QPainter>

namespace tarnwick {
namespace {

void bar(QPainter& painter, qreal x, qreal y, qreal width, qreal height, const QColor& color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(x, y, width, height), 3, 3);
}

} // namespace

ThemePreview::ThemePreview(AppThemeSpec theme, bool compact, QWidget* parent)
    : QWidget(parent)
    , m_theme(std::move(theme))
    , m_compact(compact)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Half of a mode card beside the assistant in the smallest window.
    setMinimumSize(24, 20);
}

void ThemePreview::setTheme(const AppThemeSpec& theme)
{
    if (m_theme == theme)
        return;
    m_theme = theme;
    update();
}

// Without a value no badge is drawn; false draws it in the secondary text colour, true in the
// accent.
void ThemePreview::setMark(std::optional<bool> inUse)
{
    if (inUse == m_mark)
        return;
    m_mark = inUse;
    update();
}

// Sixteen pixels square, 7 in from the top and right edges: at a width of 200 it starts at x 177.
QRect ThemePreview::markRect() const
{
    return {width() - 7 - 16, 7, 16, 16};
}

void ThemePreview::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintMiniature(painter);
    if (m_mark) {
        const QColor mark = *m_mark ? m_theme.color(ThemeToken::accent)
                                    : m_theme.color(ThemeToken::textSecondary);
        AppCheckBadge::paint(painter, markRect().topLeft(), *m_mark, mark,
            *m_mark ? m_theme.color(ThemeToken::onAccent) : mark);
    }
}

void ThemePreview::paintMiniature(QPainter& painter)
{
    const auto c = [this](ThemeToken token) { return m_theme.color(token); };
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF all(rect());
    painter.fillRect(all, c(ThemeToken::background));

    // Side strip.
    const qreal side = sideWidth();
    painter.fillRect(QRectF(0, 0, side, all.height()), c(ThemeToken::panel));
    const qreal sideBar = side - 12;
    qreal y = 6;
    bar(painter, 6, y, sideBar, 5, c(ThemeToken::accent));
    y += 5 + 4;
    bar(painter, 6, y, sideBar, 4, c(ThemeToken::textSecondary));
    y += 4 + 4;
    bar(painter, 6, y, sideBar, 4, c(ThemeToken::textMuted));
    if (!m_compact) {
        y += 4 + 4;
        bar(painter, 6, y, sideBar, 4, c(ThemeToken::textMuted));
    }
    painter.fillRect(QRectF(side, 0, 1, all.height()), c(ThemeToken::border));

    // Content area.
    const qreal left = side + 1 + 8;
    // Clamped so that a narrow widget gives bars of zero width, not negative. With a side strip of
    // 40 and a width of 120, left is 49 and room 63, so the 84-wide bar shrinks to 63.
    const qreal room = std::max<qreal>(0, all.width() - left - 8);
    y = 8;
    bar(painter, left, y, std::min<qreal>(m_compact ? 28 : 54, room), 5, c(ThemeToken::text));
    y += 5 + 5;
    bar(painter, left, y, std::min<qreal>(m_compact ? 40 : 84, room), 4,
        c(ThemeToken::textSecondary));
    y += 4 + 5;
    if (m_compact) {
        bar(painter, left, y, std::min<qreal>(18, room), 6, c(ThemeToken::accent));
        return;
    }
    // y is 27 here, so the block gets the widget's height less 35; in a widget lower than 39 it
    // would be under 4 high and is left out.
    const QRectF block(left, y, room, std::max<qreal>(0, all.height() - y - 8));
    if (block.height() < 4)
        return;
    painter.setPen(QPen(c(ThemeToken::border), 1));
    painter.setBrush(c(ThemeToken::termBackground));
    painter.drawRoundedRect(block.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    // The bars in the block have fixed widths and can be wider than it; the clip cuts them inside
    // the border, and restore() lifts it again.
    painter.save();
    painter.setClipRect(block.adjusted(1, 1, -1, -1));
    qreal x = block.left() + 5;
    const qreal row1 = block.top() + 5;
    bar(painter, x, row1, 20, 3, c(ThemeToken::termGreen));
    bar(painter, x + 23, row1, 34, 3, c(ThemeToken::termForeground));
    const qreal row2 = row1 + 6;
    bar(painter, x, row2, 14, 3, c(ThemeToken::termBlue));
    bar(painter, x + 17, row2, 22, 3, c(ThemeToken::termYellow));
    bar(painter, x + 42, row2, 12, 3, c(ThemeToken::termRed));
    painter.restore();
}

} // namespace tarnwick

/*
 * Lays the line out as three boxes side by side, paints each, and tests the mouse against the
 * middle one alone. Mouse, keyboard and assistive technology all end in the same copy step, which
 * fills the clipboard, shows a tip window and starts the timer. That single timer serves two
 * phases, told apart by a flag: first the confirmation, then a short wait before the wording
 * returns. Changed inputs can cut both phases short.
 */
#include "widgets/copyable_text.h"

#include "l10n/localization.h"
#include "widgets/copy_with_toast.h"
#include "widgets/kit_theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace tarnwick {

CopyableText::CopyableText(CopyableTextInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_in(std::move(inputs))
{
    // Without tracking, moves arrive only while a button is held, and the hover colour and cursor
    // would not follow the pointer.
    setMouseTracking(true);
    m_timer.setSingleShot(true);
    // The first timeout, 2000 ms after a copy, hides the tip and starts the timer again for 200
    // ms; the second clears the copied state. So the words "Click to copy" return after about 2200
    // ms and cannot flash up while the tip goes away.
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_fading) {
            // Hide every tooltip, then change the words back once it has faded.
            QToolTip::hideText();
            hideCopiedTip();
            m_fading = true;
            m_timer.start(kFadeTime);
        } else {
            m_fading = false;
            m_copied = false;
        }
    });
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setFocusPolicy(m_in.enabled ? Qt::TabFocus : Qt::NoFocus);
}

void CopyableText::setInputs(CopyableTextInputs inputs)
{
    // Compared before the move below overwrites the old inputs. New display text, font or colours
    // alone leave a running confirmation in place.
    const bool same = inputs.copyValue == m_in.copyValue && inputs.enabled && m_in.enabled;
    m_in = std::move(inputs);
    setFocusPolicy(m_in.enabled ? Qt::TabFocus : Qt::NoFocus);
    if (!same) {
        m_timer.stop();
        m_fading = false;
        m_copied = false;
        hideCopiedTip();
        if (!m_in.enabled)
            setHovered(false);
    }
    updateGeometry();
    update();
}

QFont CopyableText::textFont() const
{
    return m_in.font.value_or(kitFont(12));
}

QString CopyableText::tooltipText() const
{
    if (!m_in.enabled)
        return {};
    return m_copied ? tx(u"Copied", u"复制成功") : tx(u"Click to copy", u"点击复制");
}

QSize CopyableText::sizeHint() const
{
    const QFontMetrics metrics(textFont());
    const int width = metrics.horizontalAdvance(m_in.prefix + m_in.text + m_in.suffix);
    // The spare pixel absorbs rounding: the layout adds up fractional widths, and a sum just above
    // a whole-number hint would otherwise cut the text.
    return {width + 1, metrics.height()};
}

CopyableText::Parts CopyableText::layoutParts() const
{
    const QFontMetricsF metrics(textFont());
    const qreal h = height();
    qreal wp = m_in.prefix.isEmpty() ? 0 : metrics.horizontalAdvance(m_in.prefix);
    qreal wt = metrics.horizontalAdvance(m_in.text);
    qreal ws = m_in.suffix.isEmpty() ? 0 : metrics.horizontalAdvance(m_in.suffix);
    const qreal total = wp + wt + ws;
    if (total > width()) {
        // Too narrow: the parts share the width in proportion to their lengths in characters
        // (the text counts at least 1), each taking no more than it needs, so a long address is
        // cut in all three parts alike rather than losing its end.
        const qreal w = std::max<qreal>(0, width());
        const qreal lp = m_in.prefix.size();
        const qreal lt = std::max<qsizetype>(1, m_in.text.size());
        const qreal ls = m_in.suffix.size();
        // Never zero, as the text counts at least 1. Example: 100 px for 2, 6 and 2 characters
        // that need 30, 90 and 12 px gives shares of 20, 60 and 20; the suffix takes only its 12,
        // and the 8 left over stay empty at the right.
        const qreal length = lp + lt + ls;
        wp = std::min(wp, w * lp / length);
        wt = std::min(wt, w * lt / length);
        ws = std::min(ws, w * ls / length);
    }
    return {QRectF(0, 0, wp, h), QRectF(wp, 0, wt, h), QRectF(wp + wt, 0, ws, h)};
}

// Rounded outwards to whole pixels. Clicks, hover, tooltip and the tip's position all use this
// box, so they agree with what is painted.
QRect CopyableText::textRect() const
{
    return layoutParts().text.toAlignedRect();
}

void CopyableText::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    const QColor color = m_in.color.value_or(p.textSecondary());
    QPainter painter(this);
    painter.setFont(textFont());
    painter.setPen(color);
    // Disabled, nothing reacts, so the whole line is drawn as one string with a single ellipsis at
    // its end.
    if (!m_in.enabled) {
        paintElidedText(painter, QRectF(rect()), m_in.prefix + m_in.text + m_in.suffix,
            Qt::AlignVCenter | Qt::AlignLeft);
        return;
    }
    const Parts parts = layoutParts();
    if (!m_in.prefix.isEmpty())
        paintElidedText(painter, parts.prefix, m_in.prefix, Qt::AlignVCenter | Qt::AlignLeft);
    painter.setPen(m_hovered ? m_in.hoverColor.value_or(p.accentText()) : color);
    paintElidedText(painter, parts.text, m_in.text, Qt::AlignVCenter | Qt::AlignLeft);
    painter.setPen(color);
    if (!m_in.suffix.isEmpty())
        paintElidedText(painter, parts.suffix, m_in.suffix, Qt::AlignVCenter | Qt::AlignLeft);
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1));
        painter.drawLine(
            parts.text.bottomLeft() - QPointF(0, 0.5), parts.text.bottomRight() - QPointF(0, 0.5));
    }
}

void CopyableText::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (m_in.enabled && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)) {
        copy();
        // Returning without the base class leaves the key event accepted, so Enter does not travel
        // on to a parent such as a dialog.
        return;
    }
    QWidget::keyPressEvent(event);
}

void CopyableText::setHovered(bool hovered)
{
    // Called for every mouse move; the early return saves a repaint when nothing changed.
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    setCursor(hovered ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void CopyableText::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(m_in.enabled && textRect().contains(event->position().toPoint()));
}

void CopyableText::leaveEvent(QEvent* event)
{
    setHovered(false);
    QWidget::leaveEvent(event);
}

void CopyableText::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_in.enabled
        && textRect().contains(event->position().toPoint()))
        copy();
}

bool CopyableText::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // While the copied state lasts, neither branch runs, and the event is still taken: the
        // ordinary tooltip cannot appear beside the tip window.
        if (m_in.enabled && !m_copied && textRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), tooltipText(), this);
        else if (!m_copied)
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void CopyableText::copy()
{
    if (!m_in.enabled)
        return;
    QGuiApplication::clipboard()->setText(m_in.copyValue);
    m_copied = true;
    // A copy made during the 200 ms phase must leave it, or the next timeout would end the
    // confirmation without hiding the tip. Starting the timer again restarts it, so each copy gets
    // its full 2 s.
    m_fading = false;
    QToolTip::hideText();
    showCopiedTip();
    m_timer.start(kConfirmTime);
}

void CopyableText::showCopiedTip()
{
    if (!m_tip) {
        m_tip = copiedMessage(14, 4);
        // The window flags make the child a top-level window, hence the global coordinates below,
        // while the parent still deletes it. It is built at the first copy and reused.
        m_tip->setParent(this, Qt::ToolTip | Qt::FramelessWindowHint);
        m_tip->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_tip->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    m_tip->adjustSize();
    const QRect text = textRect();
    m_tip->move(mapToGlobal(QPoint(text.left(), text.bottom() + 6)));
    m_tip->show();
}

void CopyableText::hideCopiedTip()
{
    if (m_tip)
        m_tip->hide();
}

} // namespace tarnwick

/*
 * Lays out a popup menu as a column of self-drawn entry widgets and reports one outcome through
 * `finished`. `open` builds the popup, settles each entry's height, places the menu's box inside
 * the window, then shows and focuses it. The popup holds the current index and takes the keys;
 * entries pass pointer events to `setCurrent` and `choose` by the index they were built with,
 * which is also the position in `m_views` and `m_entries`. A choice is reported before the popup
 * closes, since hiding reports -1 and the first report wins.
 */
#include "widgets/app_menu_popup.h"
#include "widgets/floating_surface.h"

#include "theme/app_style.h"
#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>

#include <cmath>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Space above the first entry and below the last. The column's margins and `menuTopAbove` both
// count it, so they must keep using the same value.
constexpr int kMenuPadding = 4;

// One entry of the popup. Items and choices highlight under the pointer and choose on click;
// headers and dividers only draw.
class MenuEntryWidget final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    // The popup must pass an index that matches this widget's place in its lists, because `choose`
    // and `setCurrent` look the entry up by it.
    MenuEntryWidget(const MenuEntryView& view, AppMenuPopup* popup, int index)
        : QWidget(popup)
        , m_view(view)
        , m_popup(popup)
        , m_index(index)
    {
        using Kind = MenuEntryView::Kind;
        // The same heights as the `kHeight` constants in app_menu.h, which `menuAbovePosition`
        // adds up before any widget exists; change them together. The 46 is also `kChoiceHeight`
        // below.
        const int height = view.kind == Kind::item ? 30
            : view.kind == Kind::choice            ? 46
            : view.kind == Kind::header            ? 26
                                                   : 9;
        setFixedHeight(height);
        // The column takes the widest entry, so these set how narrow a menu without a fixed width
        // can get: 148 with an item, 260 with a choice.
        setMinimumWidth(view.kind == Kind::choice ? 260 : view.kind == Kind::item ? 148 : 0);
        if (selectable())
            setCursor(view.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The focus stays on the popup, whose `keyPressEvent` handles the arrows, Enter and Escape
        // for the whole menu.
        setFocusPolicy(Qt::NoFocus);
        if (!view.key.isEmpty())
            setObjectName(view.key);
        if (view.leading) {
            m_leading = view.leading();
            // A factory may return null; the entry is then measured and painted as if it had no
            // leading view.
            if (m_leading) {
                m_leading->setParent(this);
                // The pointer acts on the entry beneath, so hovering or clicking the icon counts
                // as hovering or clicking the entry.
                m_leading->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
        }
        if (view.tag) {
            m_tag = view.tag();
            if (m_tag) {
                m_tag->setParent(this);
                m_tag->setAttribute(Qt::WA_TransparentForMouseEvents);
            }
        }
    }

    // Tells the kind apart and ignores `enabled`, so a disabled item still counts here. The
    // popup's own `selectable` also asks for `enabled`.
    [[nodiscard]] bool selectable() const
    {
        return m_view.kind == MenuEntryView::Kind::item
            || m_view.kind == MenuEntryView::Kind::choice;
    }
    [[nodiscard]] bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered)
    {
        // `setCurrent` calls this on every entry at each move; the early return limits repainting
        // to the entries whose state changes.
        if (hovered == m_hovered)
            return;
        m_hovered = hovered;
        update();
    }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        switch (m_view.kind) {
        case MenuEntryView::Kind::divider:
            return QAccessible::Separator;
        case MenuEntryView::Kind::header:
            return QAccessible::StaticText;
        default:
            return QAccessible::MenuItem;
        }
    }
    [[nodiscard]] QString accessibleLabel() const override
    {
        if (m_view.kind == MenuEntryView::Kind::choice && !m_view.subtitle.isEmpty())
            return m_view.label + QStringLiteral(", ") + m_view.subtitle;
        return m_view.label;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        // Headers and dividers are not reported as disabled: they are never selectable in the
        // first place.
        state.disabled = selectable() && !m_view.enabled;
        state.hotTracked = m_hovered;
        if (m_view.kind == MenuEntryView::Kind::choice) {
            state.checkable = true;
            state.checked = m_view.checked;
        }
        return state;
    }
    [[nodiscard]] bool canPress() const override { return selectable() && m_view.enabled; }
    // No check is needed here, as `choose` ignores an entry that can't be selected.
    void accessiblePress() override { m_popup->choose(m_index); }

    // The height of a choice `width` wide: the subtitle wraps onto as many lines as its words
    // need below the title, so a long description reads whole; the entry is never lower than
    // the two lines of the usual box.
    [[nodiscard]] int heightAt(int width) const
    {
        if (m_view.kind != MenuEntryView::Kind::choice || m_view.subtitle.isEmpty())
            return height();
        // At 340 px without a leading view the text runs from 12 to 304, so the subtitle wraps at
        // 292.
        const qreal subtitle = subtitleHeight(subtitleRight(width) - textLeft());
        const qreal usual = QFontMetricsF(kitFont(11)).height();
        // Swaps the one subtitle line contained in the usual 46 px for the measured height. With
        // 14 px lines, three lines give 46 - 14 + 42 = 74. Rounding up keeps the last line from
        // being cut by a fraction.
        return std::max(kChoiceHeight, int(std::ceil(kChoiceHeight - usual + subtitle)));
    }

    // Adds up the same insets and gaps that the paint methods use; a change in one needs the same
    // change in the other, or labels elide in a menu sized to fit them. An item with an icon and a
    // 60 px label asks for 12 + 24 + 60 + 12 = 108, which the minimum width raises to 148.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics metrics(kitFont(12));
        int width = 4 + 8;
        if (m_view.kind == MenuEntryView::Kind::item) {
            if (m_view.icon)
                width += 16 + 8;
            if (m_leading)
                width += m_leading->sizeHint().width() + 8;
            width += metrics.horizontalAdvance(m_view.label);
            if (!m_view.shortcut.isEmpty())
                width += 12 + metrics.horizontalAdvance(m_view.shortcut);
        } else if (m_view.kind == MenuEntryView::Kind::choice) {
            if (m_leading)
                width += m_leading->sizeHint().width() + 8;
            int title = QFontMetrics(m_view.mono ? kitMonoFont(12) : kitFont(12))
                            .horizontalAdvance(m_view.label);
            if (m_tag)
                title += 8 + m_tag->sizeHint().width();
            width += std::max(title, QFontMetrics(kitFont(11)).horizontalAdvance(m_view.subtitle));
            // The gap and the check mark's column are reserved even when the choice is unchecked,
            // so titles end at the same place either way.
            width += 8 + 16;
        } else if (m_view.kind == MenuEntryView::Kind::header) {
            width = 24 + QFontMetrics(kitFont(11)).horizontalAdvance(m_view.label);
        }
        return {width + 8 + 4, height()};
    }

protected:
    // Moving onto a header or divider passes -1, which clears the highlight; a disabled entry ends
    // the same way inside `setCurrent`.
    void enterEvent(QEnterEvent*) override { m_popup->setCurrent(selectable() ? m_index : -1); }
    void leaveEvent(QEvent*) override { setHovered(false); }
    // Accepting the press stops it from travelling on to the popup's own `mousePressEvent`.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The choice falls on release and inside the entry, so a press can still be abandoned by
        // dragging off before letting go.
        if (event->button() == Qt::LeftButton && selectable() && m_view.enabled
            && rect().contains(event->position().toPoint()))
            m_popup->choose(m_index);
    }

    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        switch (m_view.kind) {
        case MenuEntryView::Kind::divider:
            // One pixel at y 4 of the 9 px entry, leaving 4 px on either side.
            painter.fillRect(QRect(0, 4, width(), 1), p.border());
            return;
        case MenuEntryView::Kind::header:
            painter.setFont(kitFont(11));
            painter.setPen(p.textMuted());
            // The 12 px inset is the box's margin of 4 plus its padding of 8, which lines the
            // header up with the entries' text.
            paintElidedText(painter, QRectF(12, 0, width() - 24, height() - 4), m_view.label,
                Qt::AlignLeft | Qt::AlignBottom);
            return;
        case MenuEntryView::Kind::item:
            paintItem(painter, p);
            return;
        case MenuEntryView::Kind::choice:
            paintChoice(painter, p);
            return;
        }
    }

private:
    [[nodiscard]] QRectF box() const { return QRectF(4, 0, width() - 8, height()); }

    void fillBox(QPainter& painter, const QColor& color)
    {
        QPainterPath path;
        path.addRoundedRect(box(), 4, 4);
        painter.fillPath(path, color);
    }

    // Places a leading view at `x`, centred in the entry's height, and moves `x` past it and an 8
    // px gap. It runs at paint time, so the view follows the height the entry was finally given.
    void placeChild(QWidget* child, qreal& x)
    {
        const QSize hint = child->sizeHint();
        child->setGeometry(int(x), (height() - hint.height()) / 2, hint.width(), hint.height());
        child->show();
        x += hint.width() + 8;
    }

    void paintItem(QPainter& painter, const AppPalette& p)
    {
        if (m_hovered && m_view.enabled)
            fillBox(painter, p.field());
        // Disabled comes first: a destructive entry that is disabled is muted, not red.
        const QColor ink = !m_view.enabled ? p.textMuted()
            : m_view.destructive           ? p.dangerText()
                                           : p.text();
        qreal x = box().left() + 8;
        const qreal right = box().right() - 8;
        if (m_view.icon) {
            AppIcons::paint(painter, QRectF(x, (height() - 16) / 2.0, 16, 16), *m_view.icon, ink);
            x += 16 + 8;
        }
        if (m_leading)
            placeChild(m_leading, x);
        painter.setFont(kitFont(12));
        // The shortcut takes its room first and the label elides in the rest. In a 340 px entry
        // the content ends at 328, so a 40 px shortcut starts at 288 and the label stops at 276.
        qreal labelRight = right;
        if (!m_view.shortcut.isEmpty()) {
            const qreal shortcutWidth = painter.fontMetrics().horizontalAdvance(m_view.shortcut);
            painter.setPen(p.textMuted());
            painter.drawText(QRectF(right - shortcutWidth, 0, shortcutWidth, height()),
                Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, m_view.shortcut);
            labelRight = right - shortcutWidth - 12;
        }
        painter.setPen(ink);
        paintElidedText(painter, QRectF(x, 0, labelRight - x, height()), m_view.label,
            Qt::AlignVCenter | Qt::AlignLeft);
    }

    void paintChoice(QPainter& painter, const AppPalette& p)
    {
        // A checked choice keeps its fill without the pointer, and hovering doesn't change its
        // colour. A disabled one gets no fill, even when checked.
        const bool highlighted = m_view.enabled && (m_hovered || m_view.checked);
        if (highlighted)
            fillBox(painter, m_view.checked ? p.accentSurface() : p.field());
        qreal x = box().left() + 8;
        const qreal right = box().right() - 8;
        if (m_leading)
            placeChild(m_leading, x);
        // `x` now equals `textLeft()`, and with the same right edge the subtitle wraps here
        // exactly as `heightAt` measured it. Keep the two in step, or the entry's height no longer
        // fits its lines.
        const qreal textRight = subtitleRight(width());
        const QColor title = !m_view.enabled ? p.textMuted() : m_view.titleColor.value_or(p.text());
        const QFont subtitleFont = kitFont(11);
        const qreal lineOne = QFontMetricsF(titleFont()).height();
        const qreal lineTwo = subtitleHeight(textRight - x);
        // Centres title and subtitle as one block. It goes negative when the two are taller than
        // the entry.
        const qreal top = (height() - lineOne - lineTwo) / 2;
        painter.setFont(titleFont());
        painter.setPen(title);
        qreal titleWidth
            = std::min<qreal>(painter.fontMetrics().horizontalAdvance(m_view.label), textRight - x);
        // The tag follows the title directly, so a long title gives up the tag's width and an 8 px
        // gap and elides earlier.
        if (m_tag)
            titleWidth = std::min(titleWidth, textRight - x - m_tag->sizeHint().width() - 8);
        paintElidedText(painter, QRectF(x, top, std::max<qreal>(0, titleWidth), lineOne),
            m_view.label, Qt::AlignVCenter | Qt::AlignLeft);
        if (m_tag) {
            const QSize hint = m_tag->sizeHint();
            m_tag->setGeometry(int(x + titleWidth + 8), int(top + (lineOne - hint.height()) / 2),
                hint.width(), hint.height());
            m_tag->show();
        }
        painter.setFont(subtitleFont);
        painter.setPen(p.textMuted());
        // Laid out as `subtitleHeight` measured it; lines that find no room (an entry kept at its
        // usual height) end in an ellipsis.
        const QRectF lines(x, top + lineOne, textRight - x, height() - top - lineOne);
        // The half pixel absorbs rounding. In an entry left at 46 px, a 16 px title and a 42 px
        // subtitle give a top of -6 and 36 px of room, so the subtitle is elided to one line
        // instead.
        if (lineTwo <= lines.height() + 0.5)
            layOutSubtitle(lines.width(), &painter, lines.topLeft());
        else
            paintElidedText(painter, QRectF(lines.topLeft(), QSizeF(lines.width(), lineTwo)),
                m_view.subtitle, Qt::AlignVCenter | Qt::AlignLeft);
        if (m_view.checked)
            AppIcons::paint(painter, QRectF(right - 16, (height() - 16) / 2.0, 16, 16),
                AppIcons::check, p.accentText());
    }

    static constexpr int kChoiceHeight = 46;

    [[nodiscard]] QFont titleFont() const { return m_view.mono ? kitMonoFont(12) : kitFont(12); }
    // Where a choice's title and subtitle start: after the box's margin, its padding and the
    // leading view.
    [[nodiscard]] qreal textLeft() const
    {
        qreal x = 4 + 8;
        if (m_leading)
            x += m_leading->sizeHint().width() + 8;
        // Must advance by the same amount as `placeChild`, since the wrap width is measured from
        // here.
        return x;
    }
    // Where they end in an entry `width` wide: before the padding and the check mark's column.
    [[nodiscard]] static qreal subtitleRight(int width) { return width - 4 - 8 - 16 - 8; }
    // The subtitle's height wrapped at `width`.
    [[nodiscard]] qreal subtitleHeight(qreal width) const
    {
        // Without a subtitle one line is still counted, so the title sits at the same height as in
        // a choice with a one-line subtitle.
        const qreal one = QFontMetricsF(kitFont(11)).height();
        if (m_view.subtitle.isEmpty() || width <= 0)
            return one;
        return std::max(one, layOutSubtitle(width, nullptr, {}));
    }
    // Wraps the subtitle at `width`, at word boundaries and inside a word too long for a line (a
    // path); draws it at `origin` when given a painter. Returns the height of its lines.
    qreal layOutSubtitle(qreal width, QPainter* painter, QPointF origin) const
    {
        QTextLayout layout(m_view.subtitle, kitFont(11));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width has to be set before the height is read, because it decides which words
            // the line takes. Each line is then placed under the previous ones.
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, origin);
        return y;
    }

    MenuEntryView m_view;
    // Also the parent widget, so it outlives the entry.
    AppMenuPopup* m_popup;
    int m_index;
    QWidget* m_leading = nullptr; // Child.
    QWidget* m_tag = nullptr; // Child.
    bool m_hovered = false;
};

} // namespace

// A popup reads this setting once, in its constructor; a menu already open keeps the look it
// started with.
void AppMenuPopup::setTranslucentOverride(std::optional<bool> translucent)
{
    AppStyle::setTranslucentFloatingOverride(translucent);
}

bool AppMenuPopup::translucentMenus()
{
    return AppStyle::translucentFloating();
}

// `m_margin` is computed from `m_translucent`, so that member must stay declared before it. A
// shadow reaching 18.4 px gets a margin of 19; without translucency there is no margin and the
// popup is just the menu's box.
AppMenuPopup::AppMenuPopup(QWidget* window, const QList<MenuEntryView>& entries, int fixedWidth)
    : QWidget(window, Qt::Popup | Qt::FramelessWindowHint)
    , m_views(entries)
    , m_translucent(translucentMenus())
    , m_margin(m_translucent ? int(std::ceil(currentThemeData().menuShape.shadowExtent())) : 0)
{
    // Closing destroys the popup, so a pointer from `open` must not be kept beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    if (m_translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    setObjectName(QStringLiteral("menu"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    // The sides get no padding of their own: each entry already insets its box by 4 px.
    column->setContentsMargins(
        m_margin, m_margin + kMenuPadding, m_margin, m_margin + kMenuPadding);
    column->setSpacing(0);
    for (int i = 0; i < entries.size(); ++i) {
        auto* entry = new MenuEntryWidget(entries[i], this, i);
        // At a fixed width a choice's description wraps and the entry grows to hold it.
        if (fixedWidth > 0)
            entry->setFixedHeight(entry->heightAt(fixedWidth));
        m_entries.append(entry);
        column->addWidget(entry);
    }
    if (fixedWidth > 0)
        setFixedWidth(fixedWidth + 2 * m_margin);
}

AppMenuPopup* AppMenuPopup::open(QWidget* window, const QList<MenuEntryView>& entries,
    QPoint topLeft, int fixedWidth, std::optional<int> aboveTop)
{
    auto* popup = new AppMenuPopup(window, entries, fixedWidth);
    if (aboveTop) {
        // Above an anchor: the entries as tall as they came out (a wrapped description makes a
        // choice taller), so the menu ends just above the anchor.
        int entriesHeight = 0;
        // The constructor fixed these heights, so they are valid before the layout has run.
        for (const QWidget* entry : popup->m_entries)
            entriesHeight += entry->height();
        // Replaces the top the caller worked out from the usual heights, which would let a grown
        // choice push the menu down over its anchor.
        topLeft.setY(menuTopAbove(*aboveTop, entriesHeight));
    }
    popup->adjustSize();
    QSize size = popup->sizeHint();
    const int margin = popup->m_margin;
    if (fixedWidth > 0)
        size.setWidth(fixedWidth + 2 * margin);
    // The menu's box (without the shadow's room) is what stays inside the window.
    const QSize box = size - QSize(2 * margin, 2 * margin);
    // Without a window, `topLeft` is taken as a screen position and the primary screen's free area
    // is the limit.
    QRect area = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size())
                        : QGuiApplication::primaryScreen()->availableGeometry();
    QPoint global = window ? window->mapToGlobal(topLeft) : topLeft;
    // Kept inside the window: moved left and up as far as needed, never past its top-left.
    global.setX(std::max(area.left(), std::min(global.x(), area.right() + 1 - box.width())));
    global.setY(std::max(area.top(), std::min(global.y(), area.bottom() + 1 - box.height())));
    // Shifted by the margin so that the menu's box, not the edge of its shadow, lands on the
    // computed point.
    popup->setGeometry(QRect(global - QPoint(margin, margin), size));
    popup->show();
    popup->setFocus(Qt::PopupFocusReason);
    return popup;
}

QRect AppMenuPopup::menuRect() const
{
    return rect().adjusted(m_margin, m_margin, -m_margin, -m_margin);
}

bool AppMenuPopup::selectable(int index) const
{
    // Also turns away -1, the value of `m_current` when nothing is highlighted.
    if (index < 0 || index >= m_views.size())
        return false;
    const MenuEntryView& view = m_views[index];
    return (view.kind == MenuEntryView::Kind::item || view.kind == MenuEntryView::Kind::choice)
        && view.enabled;
}

void AppMenuPopup::choose(int index)
{
    if (!selectable(index))
        return;
    // Must come before `close`, which hides the popup and so calls `finish(-1)`; in the other
    // order each choice would be reported as a dismissal.
    finish(index);
    close();
}

// An index that can't be selected clears the highlight. Every entry is told its state, so at most
// one stays highlighted when pointer and keys are used in turn.
void AppMenuPopup::setCurrent(int index)
{
    m_current = selectable(index) ? index : -1;
    for (int i = 0; i < m_entries.size(); ++i)
        static_cast<MenuEntryWidget*>(m_entries[i])->setHovered(i == m_current);
    // The entries never hold the real focus, so assistive technology is told of the move
    // explicitly.
    if (m_current >= 0 && QAccessible::isActive()) {
        QAccessibleEvent event(m_entries[m_current], QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

// Walks in the direction of `step`, wrapping at both ends and skipping entries that can't be
// selected. With five entries, Down from 4 goes to (4 + 1 + 5) % 5 = 0 and Up from 0 to 4. With no
// highlight, Down starts at the first entry and Up at the last. At most `count` tries are made, so
// a menu with nothing to select leaves the highlight alone.
void AppMenuPopup::moveCurrent(int step)
{
    const int count = int(m_views.size());
    int i = m_current;
    for (int tried = 0; tried < count; ++tried) {
        i = i < 0 ? (step > 0 ? 0 : count - 1) : (i + step + count) % count;
        if (selectable(i)) {
            setCurrent(i);
            return;
        }
    }
}

void AppMenuPopup::finish(int index)
{
    if (m_finished)
        return;
    // Set before the signal, so a receiver that closes the popup doesn't cause a second report.
    m_finished = true;
    emit finished(index);
}

void AppMenuPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Draws the surface alone; the entries are child widgets and paint themselves over it.
    paintFloatingSurface(painter, this, QRectF(menuRect()), m_translucent);
}

void AppMenuPopup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The mask depends on the popup's size, so it is renewed at each resize.
    maskFloatingSurface(this, m_translucent);
}

void AppMenuPopup::mousePressEvent(QMouseEvent* event)
{
    // A press on the shadow's room is a press outside the menu.
    if (!menuRect().contains(event->position().toPoint())) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void AppMenuPopup::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Down:
        moveCurrent(+1);
        return;
    case Qt::Key_Up:
        moveCurrent(-1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With nothing highlighted this passes -1, which `choose` ignores, and the menu stays
        // open.
        choose(m_current);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void AppMenuPopup::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Escape, a press outside and any other way of hiding all end here, so a waiting caller gets
    // its answer. After a choice this does nothing.
    finish(-1);
}

int menuTopAbove(int anchorTop, int entriesHeight)
{
    // Two choices of 46 px above an anchor at 600 give 600 - (92 + 8) - 4 = 496, so the menu ends
    // at 596.
    const int top = anchorTop - (entriesHeight + 2 * kMenuPadding) - 4;
    // With the anchor at 80 the same menu would start at -24, so it starts at 0 and covers the
    // anchor. The inner max keeps the upper bound from falling below 0, which `std::clamp`
    // requires.
    return std::clamp(top, 0, std::max(0, anchorTop));
}

} // namespace tarnwick

#include "app_menu_popup.moc"

#include "widgets/app_menu_popup.h"

#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr int kMenuPadding = 4;

// One entry of the popup. Items and choices highlight under the pointer and choose on click;
// headers and dividers only draw.
class MenuEntryWidget final : public QWidget {
public:
    MenuEntryWidget(const MenuEntryView& view, AppMenuPopup* popup, int index)
        : QWidget(popup), m_view(view), m_popup(popup), m_index(index)
    {
        using Kind = MenuEntryView::Kind;
        const int height = view.kind == Kind::item     ? 30
                           : view.kind == Kind::choice ? 46
                           : view.kind == Kind::header ? 26
                                                       : 9;
        setFixedHeight(height);
        setMinimumWidth(view.kind == Kind::choice ? 260 : view.kind == Kind::item ? 148 : 0);
        if (selectable())
            setCursor(view.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setFocusPolicy(Qt::NoFocus);
        if (view.leading) {
            m_leading = view.leading();
            if (m_leading) {
                m_leading->setParent(this);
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

    [[nodiscard]] bool selectable() const
    {
        return m_view.kind == MenuEntryView::Kind::item
               || m_view.kind == MenuEntryView::Kind::choice;
    }
    [[nodiscard]] bool isHovered() const { return m_hovered; }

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
            width += 8 + 16;
        } else if (m_view.kind == MenuEntryView::Kind::header) {
            width = 24 + QFontMetrics(kitFont(11)).horizontalAdvance(m_view.label);
        }
        return {width + 8 + 4, height()};
    }

protected:
    void enterEvent(QEnterEvent*) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovered = false;
        update();
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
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
            painter.fillRect(QRect(0, 4, width(), 1), p.border());
            return;
        case MenuEntryView::Kind::header:
            painter.setFont(kitFont(11));
            painter.setPen(p.textMuted());
            paintElidedText(painter, QRectF(12, 0, width() - 24, height() - 4),
                            m_view.label, Qt::AlignLeft | Qt::AlignBottom);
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
        const QColor ink = !m_view.enabled ? p.textMuted()
                           : m_view.destructive ? p.dangerText()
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
        qreal labelRight = right;
        if (!m_view.shortcut.isEmpty()) {
            const qreal shortcutWidth = painter.fontMetrics().horizontalAdvance(m_view.shortcut);
            painter.setPen(p.textMuted());
            painter.drawText(QRectF(right - shortcutWidth, 0, shortcutWidth, height()),
                             Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine,
                             m_view.shortcut);
            labelRight = right - shortcutWidth - 12;
        }
        painter.setPen(ink);
        paintElidedText(painter, QRectF(x, 0, labelRight - x, height()), m_view.label,
                        Qt::AlignVCenter | Qt::AlignLeft);
    }

    void paintChoice(QPainter& painter, const AppPalette& p)
    {
        const bool highlighted = m_view.enabled && (m_hovered || m_view.checked);
        if (highlighted)
            fillBox(painter, m_view.checked ? p.accentSurface() : p.field());
        qreal x = box().left() + 8;
        const qreal right = box().right() - 8;
        if (m_leading)
            placeChild(m_leading, x);
        const qreal textRight = right - 16 - 8;
        const QColor title = !m_view.enabled ? p.textMuted() : m_view.titleColor.value_or(p.text());
        const QFont titleFont = m_view.mono ? kitMonoFont(12) : kitFont(12);
        const QFont subtitleFont = kitFont(11);
        const qreal lineOne = QFontMetricsF(titleFont).height();
        const qreal lineTwo = QFontMetricsF(subtitleFont).height();
        const qreal top = (height() - lineOne - lineTwo) / 2;
        painter.setFont(titleFont);
        painter.setPen(title);
        qreal titleWidth = std::min<qreal>(painter.fontMetrics().horizontalAdvance(m_view.label),
                                           textRight - x);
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
        paintElidedText(painter, QRectF(x, top + lineOne, textRight - x, lineTwo),
                        m_view.subtitle, Qt::AlignVCenter | Qt::AlignLeft);
        if (m_view.checked)
            AppIcons::paint(painter, QRectF(right - 16, (height() - 16) / 2.0, 16, 16),
                            AppIcons::check, p.accentText());
    }

    MenuEntryView m_view;
    AppMenuPopup* m_popup;
    int m_index;
    QWidget* m_leading = nullptr;  // Child.
    QWidget* m_tag = nullptr;  // Child.
    bool m_hovered = false;
};

}  // namespace

AppMenuPopup::AppMenuPopup(const QList<MenuEntryView>& entries, int fixedWidth)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), m_views(entries)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("menu"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, kMenuPadding, 0, kMenuPadding);
    column->setSpacing(0);
    for (int i = 0; i < entries.size(); ++i) {
        auto* entry = new MenuEntryWidget(entries[i], this, i);
        m_entries.append(entry);
        column->addWidget(entry);
    }
    if (fixedWidth > 0)
        setFixedWidth(fixedWidth);
}

AppMenuPopup* AppMenuPopup::open(QWidget* window, const QList<MenuEntryView>& entries,
                                 QPoint topLeft, int fixedWidth)
{
    auto* popup = new AppMenuPopup(entries, fixedWidth);
    popup->adjustSize();
    QSize size = popup->sizeHint();
    if (fixedWidth > 0)
        size.setWidth(fixedWidth);
    QRect area = window ? QRect(window->mapToGlobal(QPoint(0, 0)), window->size())
                        : QGuiApplication::primaryScreen()->availableGeometry();
    QPoint global = window ? window->mapToGlobal(topLeft) : topLeft;
    // Kept inside the window: moved left and up as far as needed, never past its top-left.
    global.setX(std::max(area.left(), std::min(global.x(), area.right() + 1 - size.width())));
    global.setY(std::max(area.top(), std::min(global.y(), area.bottom() + 1 - size.height())));
    popup->setGeometry(QRect(global, size));
    popup->show();
    return popup;
}

void AppMenuPopup::choose(int index)
{
    if (index < 0 || index >= m_views.size())
        return;
    const MenuEntryView& view = m_views[index];
    const bool selectable = view.kind == MenuEntryView::Kind::item
                            || view.kind == MenuEntryView::Kind::choice;
    if (!selectable || !view.enabled)
        return;
    finish(index);
    close();
}

void AppMenuPopup::finish(int index)
{
    if (m_finished)
        return;
    m_finished = true;
    emit finished(index);
}

void AppMenuPopup::paintEvent(QPaintEvent*)
{
    // The menu's window is opaque, so the shape's own shadow stays off; its outline is drawn in
    // the dark theme's side colour or, in light themes, the divider colour.
    const ThemeData& theme = currentThemeData();
    const AppPalette& p = *theme.palette;
    BoxStyle style;
    style.fill = p.elevated();
    style.radius = theme.menuShape.borderRadius();
    style.border = theme.menuShape.side().isNone() ? BorderSide{p.border(), 1} : theme.menuShape.side();
    QPainter painter(this);
    painter.fillRect(rect(), p.elevated());
    style.paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void AppMenuPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AppMenuPopup::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    finish(-1);
}

int menuTopAbove(int anchorTop, int entriesHeight)
{
    const int top = anchorTop - (entriesHeight + 2 * kMenuPadding) - 4;
    return std::clamp(top, 0, std::max(0, anchorTop));
}

}  // namespace tarnwick

/*
 * Draws the selectable cards for appearance modes and themes: theme previews as child widgets on
 * top, with a label strip, outline and focus ring painted by the card below and around them. A
 * card does not change its own selection when clicked; it only emits a signal, and the owner calls
 * setState() to show the outcome. Mouse, keyboard and assistive presses all end in the same
 * clicked signal. A theme card also has a menu, whose choice is reported through actionChosen.
 */
#include "settings/appearance_cards.h"

#include "settings/theme_preview.h"

#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/app_check_badge.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_tag.h"
#include "widgets/kit_theme.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>

namespace tarnwick {
namespace {

// The preview heights are repeated as literals in the size hints of the header (56 + 34 and 84 +
// 32), so a change here needs the same change there.
constexpr int kModePreviewHeight = 56;
constexpr int kThemePreviewHeight = 84;
constexpr AppIcon kMoreIcon {0xE0B6};

void paintCardFrame(QPainter& painter, const QRect& rect, const BorderSide& side)
{
    painter.setRenderHint(QPainter::Antialiasing);
    paintBorderSide(painter, QRectF(rect), 6, side);
}

// Clips a child preview to the card's rounded top.
void clipTop(QWidget* preview, int width)
{
    // The path is made 6 taller than the preview, the same as the corner radius, so the rounding
    // at its bottom falls outside the widget. A preview 56 high gets a path of 62, whose lower
    // corners start to curve at 56: only the top corners are cut.
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width, preview->height() + 6), 6, 6);
    preview->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// QAbstractButton handles Space by itself; this adds Return and the keypad's Enter.
bool isActivationKey(const QKeyEvent* event)
{
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

} // namespace

// Selection wins over hover, so a selected card keeps its outline under the pointer. Mode cards
// leave inUse at its default and therefore always get the accent when selected.
BorderSide cardBorder(const AppPalette& palette, bool hovered, bool selected, bool inUse)
{
    if (selected)
        return {inUse ? palette.accent() : palette.borderStrong(), 2};
    return {hovered ? palette.borderStrong() : palette.raised(), 1};
}

// The built-in themes only fill the previews until the first setState(). The second preview exists
// for the system mode alone, so other methods must test m_second before using it.
ModeCard::ModeCard(AppearanceMode mode, QWidget* parent)
    : QAbstractButton(parent)
    , m_mode(mode)
    , m_first(new ThemePreview(builtInLight(), true, this))
    , m_second(
          mode == AppearanceMode::system ? new ThemePreview(builtInDark(), true, this) : nullptr)
{
    setObjectName(QStringLiteral("settings.mode.") + appearanceModeName(mode));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint when the pointer enters or leaves, which paintEvent() needs since it asks
    // underMouse() for the outline.
    setAttribute(Qt::WA_Hover);
    // Qt's own checked state stays unused: selection lives in m_selected, and accessibleState()
    // reports it as checked.
    setCheckable(false);
    setMinimumHeight(kModePreviewHeight + 34);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(appearanceModeLabel(mode));
    setAccessibleName(text());
}

void ModeCard::setState(bool selected, const AppThemeSpec& light, const AppThemeSpec& dark)
{
    m_selected = selected;
    m_first->setTheme(m_mode == AppearanceMode::dark ? dark : light);
    if (m_second)
        m_second->setTheme(dark);
    setAccessibleDescription(selected ? tx(u"Selected", u"已选中") : QString());
    update();
}

void ModeCard::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    const int inner = width() - 2;
    if (m_second) {
        // The second half takes the odd pixel. A card 163 wide has an inner width of 161: the
        // first preview gets 80 from x = 1, the second 81 from x = 81, and no gap remains at the
        // right.
        const int half = inner / 2;
        m_first->setGeometry(1, 1, half, kModePreviewHeight);
        m_second->setGeometry(1 + half, 1, inner - half, kModePreviewHeight);
        QPainterPath left;
        // Each mask runs 8 past the seam in the middle, so that only the card's outer corner is
        // rounded and the two halves meet in a straight line.
        left.addRoundedRect(QRectF(0, 0, half + 8, kModePreviewHeight + 6), 6, 6);
        m_first->setMask(QRegion(left.toFillPolygon().toPolygon()));
        QPainterPath right;
        right.addRoundedRect(QRectF(-8, 0, inner - half + 8, kModePreviewHeight + 6), 6, 6);
        m_second->setMask(QRegion(right.toFillPolygon().toPolygon()));
    } else {
        m_first->setGeometry(1, 1, inner, kModePreviewHeight);
        clipTop(m_first, inner);
    }
}

void ModeCard::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    QFont font = kitFont(12, m_selected ? 600 : 400);
    painter.setFont(font);
    painter.setPen(palette.text());
    const int textTop = kModePreviewHeight + 1;
    // When selected, 24 more are kept free at the right: 8 of gap and 16 for the mark.
    const QRect label(12, textTop, width() - 24 - (m_selected ? 24 : 0), height() - textTop);
    paintElidedText(painter, label, text(), Qt::AlignLeft | Qt::AlignVCenter);
    if (m_selected) {
        const int textWidth = QFontMetrics(font).horizontalAdvance(text());
        // The mark follows the label by 8 but stops at the right margin. In a card 160 wide, a
        // label of 30 puts it at 50; a long label is elided at 124 and the mark stays at 132.
        const QPointF mark(std::min(12 + textWidth + 8, width() - 12 - 16),
            textTop + (height() - textTop - 16) / 2);
        AppCheckBadge::paint(painter, mark, true, palette.accent(), palette.onAccent());
    }
    paintCardFrame(painter, rect(), cardBorder(palette, underMouse(), m_selected));
    if (hasFocus()) {
        painter.setPen(QPen(palette.accent(), 1, Qt::DashLine));
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 4, 4);
    }
}

QAccessible::State ModeCard::accessibleState() const
{
    QAccessible::State state;
    state.checkable = true;
    state.checked = m_selected;
    return state;
}

void ModeCard::keyPressEvent(QKeyEvent* event)
{
    if (isActivationKey(event)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

ThemeCard::ThemeCard(const AppThemeSpec& theme, QWidget* parent)
    : QAbstractButton(parent)
    , m_theme(theme)
    , m_preview(new ThemePreview(theme, false, this))
    , m_builtIn(new AppTag(tx(u"Built-in", u"内置"), AppTone::neutral, this))
    , m_menu(new AppIconButton(kMoreIcon, 14, tx(u"Theme actions", u"主题操作"), this))
{
    setObjectName(QStringLiteral("settings.theme.") + theme.id());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(kThemePreviewHeight + 32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_menu->setObjectName(QStringLiteral("settings.theme.") + theme.id() + QStringLiteral(".menu"));
    m_menu->setAccessibleName(m_menu->toolTip());
    m_menu->setColor(&AppPalette::textMuted);
    m_menu->setBoxSize(24);
    connect(m_menu, &QAbstractButton::clicked, this, [this] { openMenu(); });
    // Has to come after the child widgets are set up, because it updates and places them.
    setState(theme, false, false);
}

void ThemeCard::setState(const AppThemeSpec& theme, bool selected, bool inUse)
{
    m_theme = theme;
    m_selected = selected;
    m_inUse = inUse;
    m_preview->setTheme(theme);
    m_builtIn->setVisible(theme.builtIn());
    // The tag and the mark stand on the preview: they speak in the theme's own colours, so that
    // they read on it.
    m_builtIn->setOwnTheme(theme);
    // Three cases: no mark when not selected, otherwise a mark that tells whether the theme is the
    // one in use.
    m_preview->setMark(selected ? std::optional<bool>(inUse) : std::nullopt);
    setText(theme.displayName());
    setAccessibleName(theme.displayName());
    // Plain words only: the card keeps no tooltip for a reader to fall back on (see event()).
    setAccessibleDescription(selected ? tx(u"Selected", u"已选中") : QString());
    // The tag's size may have changed with its theme, so the parts are placed again here and not
    // only on a resize.
    placeParts();
    update();
}

QList<ThemeCard::Action> ThemeCard::menuActions() const
{
    // Built-in themes can be neither edited nor removed. Elsewhere remove comes last, so the
    // divider that openMenu() puts before it sets it apart.
    if (m_theme.builtIn())
        return {Action::duplicate, Action::exportFile};
    return {Action::duplicate, Action::edit, Action::exportFile, Action::remove};
}

void ThemeCard::placeParts()
{
    m_preview->setGeometry(1, 1, width() - 2, kThemePreviewHeight);
    clipTop(m_preview, width() - 2);
    // Must come before the move, which uses the tag's height to keep its lower edge 8 above the
    // bottom of the preview.
    m_builtIn->adjustSize();
    m_builtIn->move(8, kThemePreviewHeight - 8 - m_builtIn->height());
    m_menu->move(width() - 6 - m_menu->width(),
        kThemePreviewHeight + (height() - kThemePreviewHeight - m_menu->height()) / 2);
}

QAccessible::State ThemeCard::accessibleState() const
{
    QAccessible::State state;
    state.checkable = true;
    state.checked = m_selected;
    return state;
}

bool ThemeCard::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // The whole name, which may come from a theme file: shown as the text it is, never as
        // markup. Shown from here rather than kept as the card's tooltip, which assistive
        // technology would read, markup and all, as the card's description.
        const auto* help = static_cast<QHelpEvent*>(event);
        // The span makes Qt read the string as rich text, which turns the escaped characters back
        // into plain ones: a name such as <b>A appears exactly like that, not in bold.
        QToolTip::showText(help->globalPos(),
            QStringLiteral("<span>") + m_theme.displayName().toHtmlEscaped()
                + QStringLiteral("</span>"),
            this);
        return true;
    }
    return QAbstractButton::event(event);
}

void ThemeCard::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    placeParts();
}

void ThemeCard::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    painter.setFont(kitFont(12, m_selected ? 600 : 400));
    painter.setPen(palette.text());
    // Ends 4 before the menu button, wherever placeParts() has put it, so a long name is elided
    // and does not run under the button.
    const QRect label(
        12, kThemePreviewHeight + 1, m_menu->x() - 4 - 12, height() - kThemePreviewHeight - 1);
    paintElidedText(painter, label, m_theme.displayName(), Qt::AlignLeft | Qt::AlignVCenter);
    paintCardFrame(painter, rect(), cardBorder(palette, underMouse(), m_selected, m_inUse));
    if (hasFocus()) {
        painter.setPen(QPen(palette.accent(), 1, Qt::DashLine));
        painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 4, 4);
    }
}

void ThemeCard::keyPressEvent(QKeyEvent* event)
{
    if (isActivationKey(event)) {
        click();
        return;
    }
    // The keyboard's way to the menu, without moving focus to the small button.
    if (event->key() == Qt::Key_Menu) {
        openMenu();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Builds the menu from menuActions(), waits for the choice and emits it; acting on it is left to
// the listener.
QCoro::Task<void> ThemeCard::openMenu()
{
    std::vector<AppMenuEntry<Action>> entries;
    for (Action action : menuActions()) {
        switch (action) {
        case Action::duplicate:
            entries.push_back(AppMenuItem<Action> {
                .value = action, .label = tx(u"Duplicate and customise", u"复制并自定义")});
            break;
        case Action::edit:
            entries.push_back(AppMenuItem<Action> {.value = action, .label = tx(u"Edit", u"编辑")});
            break;
        case Action::exportFile:
            entries.push_back(
                AppMenuItem<Action> {.value = action, .label = tx(u"Export…", u"导出…")});
            break;
        case Action::remove:
            entries.push_back(AppMenuDivider {});
            entries.push_back(AppMenuItem<Action> {
                .value = action, .label = tx(u"Delete", u"删除"), .destructive = true});
            break;
        }
    }
    // The card may be deleted while the menu is open, for example when a refresh finds its theme
    // gone, so it is reached only through this pointer afterwards. No choice means no signal.
    QPointer<ThemeCard> self(this);
    const QPoint corner = m_menu->mapTo(window(), QPoint(0, m_menu->height()));
    const std::optional<Action> chosen = co_await showAppMenu<Action>(this, corner, entries);
    if (self && chosen)
        emit self->actionChosen(*chosen);
}

} // namespace tarnwick

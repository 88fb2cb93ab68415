/*
 * Draws the parts of a tab strip and turns pointer and keyboard input into calls on std::function
 * members, which are checked before use because they may be unset. A tab receives its whole state
 * through setInputs(), which updates the status dot and tooltips before refreshing and placing the
 * children. Its measuring, child placement and painting repeat the same paddings, so a change to
 * one must be made in the others. Overlays share one fade mechanism, and the scroll thumb's drags
 * are handled by its parent through an event filter.
 */
#include "shell/session_tab_views.h"

#include "l10n/localization.h"
#include "shell/tab_strip_geometry.h"
#include "widgets/app_icon_button.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <cmath>

namespace tarnwick {

namespace {

constexpr AppIcon kCloseIcon {0xE1B2};
constexpr AppIcon kAllTabsIcon {0xE06D};
constexpr int kLeftPad = 10;
constexpr int kItemGap = 7;
constexpr int kPageIcon = 16;
constexpr int kDot = 7;

bool animationsOff()
{
    // Any non-empty value switches animations off, even "0".
    return !qEnvironmentVariableIsEmpty("TARNWICK_NO_ANIMATIONS");
}

QFont numberFont()
{
    QFont font = kitMonoFont(11);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

QColor sessionStatusColor(const AppPalette& palette, SessionStatus status)
{
    switch (status) {
    case SessionStatus::connected:
        return palette.success();
    case SessionStatus::connecting:
    case SessionStatus::reconnecting:
        return palette.warning();
    case SessionStatus::ended:
    case SessionStatus::failed:
        // Both finished states leave the switch and take the muted colour below.
        break;
    }
    return palette.textMuted();
}

// Close slot

TabCloseSlot::TabCloseSlot(QWidget* parent)
    : QWidget(parent)
    , m_button(new AppIconButton(kCloseIcon, 14, tx(u"Close terminal", u"关闭终端"), this))
{
    setFixedSize(kWidth, SessionTab::kHeight);
    m_button->setBoxSize(20);
    m_button->move(0, (SessionTab::kHeight - 20) / 2);
    m_button->setObjectName(QStringLiteral("tab.close"));
    // The callback is looked up at click time, so it can be assigned or replaced after
    // construction.
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        if (onClose)
            onClose();
    });
    m_button->hide();
}

void TabCloseSlot::setShown(bool shown)
{
    m_button->setColor(&AppPalette::textMuted);
    m_button->setVisible(shown);
}

void TabCloseSlot::setTooltip(const QString& tooltip)
{
    // An empty tooltip falls back to the terminal wording, which is how setInputs() restores it
    // for terminal tabs.
    m_button->setToolTip(tooltip.isEmpty() ? tx(u"Close terminal", u"关闭终端") : tooltip);
}

// Tab

SessionTab::SessionTab(QWidget* parent)
    : QWidget(parent)
    , m_close(new TabCloseSlot(this))
{
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    m_close->onClose = [this] {
        if (onClose)
            onClose();
    };
}

void SessionTab::setInputs(SessionTabInputs inputs)
{
    // This comparison has to come before the new inputs replace the old ones. Title, page and
    // number are the values that affect contentWidth(); selection and status do not, since the
    // dot's room is reserved for every terminal tab.
    const bool titleChanged = inputs.title != m_inputs.title || inputs.page != m_inputs.page
        || inputs.number != m_inputs.number;
    m_inputs = std::move(inputs);
    const bool active
        = m_inputs.status != SessionStatus::ended && m_inputs.status != SessionStatus::failed;
    const QColor colour = sessionStatusColor(kitPalette(), m_inputs.status);
    // The dot is rebuilt only when its activity or colour differs. Going from connecting to
    // reconnecting keeps it, because both are active and use the warning colour, while reaching
    // connected replaces it. The colour is compared against the current palette, so passing inputs
    // again after a theme change also renews it.
    if (!m_inputs.page && (!m_dot || m_dot->isActive() != active || m_dotColor != colour)) {
        delete m_dot;
        m_dot = new StatusDot(active, colour, this);
        m_dot->setObjectName(QStringLiteral("tab.dot"));
        m_dot->setAttribute(Qt::WA_TransparentForMouseEvents);
        // The tab may already be visible, in which case a new child would otherwise remain hidden.
        m_dot->show();
        m_dotColor = colour;
    } else if (m_inputs.page && m_dot) {
        delete m_dot;
        m_dot = nullptr;
    }
    m_close->setTooltip(m_inputs.page ? tx(u"Close", u"关闭") : QString());
    setToolTip(tooltipText());
    if (titleChanged)
        updateGeometry();
    refresh();
    // A newly made dot starts at the tab's origin, so it needs placing even when the tab's size is
    // unchanged.
    place();
}

QString SessionTab::tooltipText() const
{
    if (m_inputs.page)
        return m_inputs.title;
    return m_inputs.title + QStringLiteral(" · ") + sessionStatusLabel(m_inputs.status);
}

QString SessionTab::accessibleLabel() const
{
    return tooltipText();
}

QAccessible::State SessionTab::accessibleState() const
{
    QAccessible::State state;
    state.selectable = true;
    state.selected = m_inputs.selected;
    state.hasPopup = true;
    return state;
}

void SessionTab::accessiblePress()
{
    if (onSelect)
        onSelect();
}

// The number's width is measured, not fixed, so a tab numbered 10 asks for more room than one
// numbered 9.
int SessionTab::leadWidth() const
{
    if (m_inputs.page)
        return kPageIcon;
    return QFontMetrics(numberFont()).horizontalAdvance(QString::number(m_inputs.number));
}

// Adds up the parts from left to right. A page tab whose title measures 100 px asks for 10 + 16 +
// 7 + 101 + 7 + 24 = 165 px. A terminal tab replaces the 16 with its number's width and adds 14
// for the dot and its gap. Titles beyond kTitleMax count as 160.
int SessionTab::contentWidth() const
{
    const int title
        = std::min(kTitleMax, QFontMetrics(kitFont(12)).horizontalAdvance(m_inputs.title) + 1);
    int width = kLeftPad + leadWidth() + kItemGap + title + kItemGap;
    if (!m_inputs.page)
        width += kDot + kItemGap;
    return width + TabCloseSlot::kWidth;
}

void SessionTab::place()
{
    m_close->move(width() - TabCloseSlot::kWidth, 0);
    // In a tab 200 px wide the dot sits at x 200 - 24 - 7 - 7 = 162, and at y 10 after integer
    // division.
    if (m_dot)
        m_dot->move(width() - TabCloseSlot::kWidth - kItemGap - kDot, (kHeight - kDot) / 2);
}

void SessionTab::refresh()
{
    // An open menu counts like hovering, because the pointer usually leaves the tab for the menu
    // and the button should not vanish meanwhile.
    m_close->setShown(m_inputs.selected || m_hovered || m_menuOpen);
    update();
}

void SessionTab::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    if (m_inputs.selected)
        painter.fillPath(shape, palette.raised());
    else if (m_hovered || m_menuOpen)
        painter.fillPath(shape, palette.hover());
    if (hasFocus()) {
        painter.setPen(QPen(palette.accent(), 1));
        // The half-pixel inset centres the 1 px line on whole pixels, so it is neither blurred nor
        // cut at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    const QColor ink = m_inputs.selected ? palette.text() : palette.textSecondary();
    qreal x = kLeftPad;
    if (m_inputs.page) {
        AppIcons::paint(painter, QRectF(x, (kHeight - kPageIcon) / 2.0, kPageIcon, kPageIcon),
            m_inputs.icon, ink);
    } else {
        painter.setFont(numberFont());
        painter.setPen(palette.textMuted());
        painter.drawText(QRectF(x, 0, leadWidth() + 1, kHeight),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QString::number(m_inputs.number));
    }
    x += leadWidth() + kItemGap;
    // The title ends where place() puts the dot, or at the close slot for a page tab. In a 200 px
    // terminal tab with a 7 px number, x is 24 and right is 200 - 24 - 7 - 14 = 155, leaving 131
    // px for the title.
    qreal right = width() - TabCloseSlot::kWidth - kItemGap;
    if (!m_inputs.page)
        right -= kDot + kItemGap;
    // A tab squeezed below its fixed parts would give a negative width, so it is held at zero.
    const qreal titleWidth = std::min<qreal>(kTitleMax, std::max<qreal>(0, right - x));
    painter.setFont(kitFont(12));
    painter.setPen(ink);
    paintElidedText(painter, QRectF(x, 0, titleWidth, kHeight), m_inputs.title,
        Qt::AlignLeft | Qt::AlignVCenter);
}

void SessionTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void SessionTab::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    refresh();
    QWidget::enterEvent(event);
}

void SessionTab::leaveEvent(QEvent* event)
{
    m_hovered = false;
    refresh();
    QWidget::leaveEvent(event);
}

void SessionTab::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the tab abandons the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && onSelect)
        onSelect();
}

void SessionTab::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu requested from the keyboard has no meaningful pointer position, so it opens at the
    // tab's bottom left corner.
    openMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                         : mapToGlobal(QPoint(0, height())));
}

void SessionTab::openMenu(QPoint globalPosition)
{
    // A second request while the menu is open is ignored; otherwise the first menu to finish would
    // clear the flag for both.
    if (!onMenu || m_menuOpen)
        return;
    m_menuOpen = true;
    refresh();
    QPointer<SessionTab> guard(this);
    // The lambda captures nothing and takes what it needs as parameters, because parameters are
    // kept in the coroutine frame while captures would die with the temporary lambda. Nothing
    // waits for the returned task, so openMenu() returns while the menu is still up.
    [](QPointer<SessionTab> guard, QCoro::Task<void> menu) -> QCoro::Task<void> {
        co_await std::move(menu);
        // The tab can be destroyed while the menu is open, for example when a menu action closes
        // it.
        if (!guard)
            co_return;
        guard->m_menuOpen = false;
        guard->refresh();
    }(guard, onMenu(globalPosition));
}

void SessionTab::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (onSelect)
            onSelect();
        // These keys are consumed even when no select action is set.
        return;
    case Qt::Key_Menu:
        openMenu(mapToGlobal(QPoint(0, height())));
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            openMenu(mapToGlobal(QPoint(0, height())));
            return;
        }
        // Plain F10 goes on to the base class, as do the arrow keys when no step action is set.
        break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (onStep) {
            onStep(event->key() == Qt::Key_Left ? -1 : 1);
            return;
        }
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void SessionTab::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
    if (onFocused)
        onFocused();
}

void SessionTab::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void SessionTab::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        setToolTip(tooltipText());
    QWidget::changeEvent(event);
}

// Fading overlays

FadingOverlay::FadingOverlay(QWidget* parent)
    : QWidget(parent)
{
    m_fade.setDuration(tab_strip::kFade);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_opacity = value.toReal();
        update();
    });
}

// Starts a fade towards the new state, or jumps there when animations are off or the widget is not
// visible. shown() reports the target at once, while opacity() lags behind during the fade.
void FadingOverlay::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    const qreal target = shown ? 1.0 : 0.0;
    m_fade.stop();
    if (animationsOff() || !isVisible()) {
        m_opacity = target;
        update();
        return;
    }
    // Starting from the current opacity avoids a jump when a fade is reversed: hiding at 0.4 runs
    // from 0.4 to 0, still over the full duration.
    m_fade.setStartValue(m_opacity);
    m_fade.setEndValue(target);
    m_fade.start();
}

TabEdgeShadow::TabEdgeShadow(bool atStart, QWidget* parent)
    : FadingOverlay(parent)
    , m_atStart(atStart)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(
        atStart ? QStringLiteral("tabs.shadow.start") : QStringLiteral("tabs.shadow.end"));
}

void TabEdgeShadow::paintEvent(QPaintEvent*)
{
    if (opacity() <= 0)
        return;
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    painter.setOpacity(opacity());
    QColor shade = palette.text();
    shade.setAlphaF(0.14f);
    QColor clear = shade;
    clear.setAlphaF(0);
    // The gradient runs from the outer edge inwards, so the shade is strongest where the row is
    // cut off.
    QLinearGradient gradient(m_atStart ? QPointF(0, 0) : QPointF(width(), 0),
        m_atStart ? QPointF(width(), 0) : QPointF(0, 0));
    gradient.setColorAt(0, shade);
    gradient.setColorAt(1, clear);
    painter.fillRect(rect(), gradient);
    painter.fillRect(m_atStart ? QRect(0, 0, 1, height()) : QRect(width() - 1, 0, 1, height()),
        palette.borderStrong());
}

// Scroll thumb

namespace {

class ThumbBar final : public FadingOverlay {
public:
    explicit ThumbBar(QWidget* parent)
        : FadingOverlay(parent)
    {
        setObjectName(QStringLiteral("tabs.scrollbar.thumb"));
        setFixedHeight(3);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (opacity() <= 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ink = kitPalette().textMuted();
        // Full opacity means half-transparent ink; midway through a fade, at 0.5, the alpha is
        // 0.25.
        ink.setAlphaF(0.5f * float(opacity()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawRoundedRect(QRectF(rect()), 1.5, 1.5);
    }
};

} // namespace

TabScrollThumb::TabScrollThumb(QWidget* parent)
    : QWidget(parent)
    , m_thumb(new ThumbBar(this))
{
    setObjectName(QStringLiteral("tabs.scrollbar"));
    m_thumb->setCursor(Qt::PointingHandCursor);
    // The thumb only paints itself; its mouse events are handled in eventFilter() here.
    m_thumb->installEventFilter(this);
    m_thumb->hide();
}

void TabScrollThumb::setThumb(std::optional<std::pair<double, double>> leftAndWidth)
{
    m_geometry = leftAndWidth;
    place();
}

// This only fades the thumb. Whether the widget is there at all depends on the geometry given to
// setThumb().
void TabScrollThumb::setShown(bool shown)
{
    m_thumb->setShown(shown);
}

void TabScrollThumb::place()
{
    if (!m_geometry) {
        m_thumb->hide();
        return;
    }
    const int top = (height() - 3) / 2;
    // Position and width are rounded separately, so 10.4 and 50.6 become x 10 and width 51.
    m_thumb->setGeometry(
        int(std::lround(m_geometry->first)), top, int(std::lround(m_geometry->second)), 3);
    m_thumb->show();
}

void TabScrollThumb::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Follows a drag from left press to release, with m_dragX set exactly while one is running.
// Returning true keeps the event from the thumb.
bool TabScrollThumb::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_thumb)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton)
            return false;
        // Global coordinates are used because the thumb can move under the pointer during the
        // drag, which would shift local ones.
        m_dragX = press->globalPosition().x();
        if (onDragging)
            onDragging(true);
        return true;
    }
    case QEvent::MouseMove:
        if (m_dragX) {
            const double x = static_cast<QMouseEvent*>(event)->globalPosition().x();
            const double dx = x - *m_dragX;
            // Each step is measured from the previous move, not from the press: a press at 100
            // followed by moves to 108 and 105 reports 8 and then -3.
            m_dragX = x;
            if (onDrag && dx != 0)
                onDrag(dx);
            return true;
        }
        return false;
    case QEvent::MouseButtonRelease:
    // A drag can end without a release, when the thumb is hidden (as place() does without
    // geometry) or loses the mouse grab.
    case QEvent::Hide:
    case QEvent::UngrabMouse:
        if (m_dragX) {
            // Clearing this before the callback makes the end reported once, even if a release is
            // followed by an ungrab or the callback hides the thumb.
            m_dragX.reset();
            if (onDragging)
                onDragging(false);
        }
        // Hide and ungrab events still go on to the thumb.
        return event->type() == QEvent::MouseButtonRelease;
    default:
        return false;
    }
}

// All-tabs button

AllTabsButton::AllTabsButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_count(new QLabel(this))
{
    setObjectName(QStringLiteral("tabs.all"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_count->setObjectName(QStringLiteral("tabs.all.hidden"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = kitFont(12);
    font.setWeight(QFont::DemiBold);
    m_count->setFont(font);
    refresh();
}

void AllTabsButton::setHidden(int hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    refresh();
}

QSize AllTabsButton::sizeHint() const
{
    if (m_hidden < 1)
        return {28, 28};
    // Left padding, count, gap, icon and right padding: a count 16 px wide gives 8 + 16 + 2 + 14 +
    // 8 = 48.
    return {8 + m_count->sizeHint().width() + 2 + 14 + 8, 28};
}

// Brings tooltip, count label and button size in line with m_hidden. The text is set before the
// label is measured, and the label is sized before it is centred. accessibleLabel() returns the
// tooltip, so the spoken name changes here too.
void AllTabsButton::refresh()
{
    const QString tip = m_hidden < 1 ? tx(u"All tabs", u"所有标签")
                                     : tx(u"All tabs (", u"所有标签(") + QString::number(m_hidden)
            + tx(u" hidden)", u" 个未显示)");
    setToolTip(tip);
    m_count->setText(QString::number(m_hidden));
    followPalette(m_count, [=](QPalette& labelPalette, const AppPalette& theme) {
        labelPalette.setColor(QPalette::WindowText, theme.accentText());
    });
    m_count->setVisible(m_hidden >= 1);
    m_count->adjustSize();
    m_count->move(8, (28 - m_count->height()) / 2);
    setFixedSize(sizeHint());
    update();
}

void AllTabsButton::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 4, 4);
    // Catches a label whose colour no longer matches the theme. The comparison keeps this from
    // running on every paint once the two agree.
    if (m_count->palette().color(QPalette::WindowText) != palette.accentText()) {
        followPalette(m_count, [=](QPalette& ink, const AppPalette& theme) {
            ink.setColor(QPalette::WindowText, theme.accentText());
        });
    }
    if (m_hidden >= 1) {
        painter.fillPath(shape, palette.accentSurface());
        // With a 16 px count the icon starts at 26 and ends at 40, leaving the 8 px that
        // sizeHint() reserves on the right.
        const qreal x = 8 + m_count->width() + 2;
        AppIcons::paint(painter, QRectF(x, 7, 14, 14), kAllTabsIcon, palette.accentText());
    } else {
        // Hover and press feedback belongs to the plain icon form; the chip keeps its accent fill.
        if (m_hovered || isDown())
            painter.fillPath(shape, palette.hover());
        AppIcons::paint(painter, QRectF(6, 6, 16, 16), kAllTabsIcon, palette.text());
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette.accent(), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

void AllTabsButton::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter click at once on key press; other keys, Space among them, keep the base
    // class's handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void AllTabsButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QAbstractButton::changeEvent(event);
}

void AllTabsButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void AllTabsButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tarnwick

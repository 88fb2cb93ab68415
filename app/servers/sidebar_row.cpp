/*
 * Draws one server's row and the header of a foldable group, and turns pointer, focus and key
 * events into callbacks. In ServerRow, new inputs and changes of hover, focus or menu all end in
 * refresh(), which compares the state wanted by expanded() with m_shownExpanded and brings the
 * child widgets, texts and height animation in line. The glyph, name and dot have no widgets: the
 * layout only places boxes for them, and paintEvent draws into those. Neither class acts on a
 * server itself; every callback is tested before it is called, so an owner may leave any of them
 * unset. An owner that places rows by height should read shownHeight() each time onHeightChanged
 * fires.
 */
#include "servers/sidebar_row.h"

#include "l10n/l10n_labels.h"
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_icon_button.h"
#include "widgets/copyable_text.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <algorithm>

namespace tarnwick {

namespace {

// Tooltips are shown as plain text whatever outside text they carry.
QString plainTooltip(const QString& text)
{
    // Qt guesses whether a tooltip is markup. Text it would take as plain goes through untouched;
    // other text is escaped and wrapped in a paragraph that keeps its line breaks, so "<b>x</b>"
    // shows with its tags as typed.
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped()
        + QStringLiteral("</p>");
}

void fillRounded(QWidget* widget, const QColor& colour)
{
    // The painter ends with this function. Callers must run this before opening their own painter,
    // since a widget can have only one active painter at a time.
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(widget->rect()), 4, 4);
    painter.fillPath(path, colour);
}

// The keyboard focus: a 1-pixel accent outline of the row's rounded box.
void strokeFocusRing(QWidget* widget)
{
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kitPalette().accent(), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-pixel inset centres the 1-pixel pen inside the widget: on a row 200 wide the line
    // runs from 0.5 to 199.5, so no part of the stroke is clipped.
    painter.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

} // namespace

// A box of a line that its widget paints itself, laid out as a widget would be: it takes the
// line's spacing around it while shown (a spacer would not) and no room at all while hidden.
class PaintedBox final : public QSpacerItem {
public:
    PaintedBox(QSize size, QSizePolicy::Policy horizontal)
        : QSpacerItem(size.width(), size.height(), horizontal, QSizePolicy::Fixed)
        , m_size(size)
        , m_horizontal(horizontal)
    {
    }
    // QSpacerItem always calls itself empty, which makes a box layout leave out the spacing around
    // it; this answer makes a shown box count like a widget.
    [[nodiscard]] bool isEmpty() const override { return !m_shown; }
    [[nodiscard]] bool isShown() const { return m_shown; }
    void setShown(bool shown)
    {
        m_shown = shown;
        const QSize size = shown ? m_size : QSize(0, 0);
        // Changing a spacer's size does not tell the layout, so whoever calls this on a placed box
        // must invalidate the layout afterwards, as refresh() does.
        changeSize(size.width(), size.height(), m_horizontal, QSizePolicy::Fixed);
    }
    void setSize(QSize size)
    {
        m_size = size;
        setShown(m_shown);
    }

private:
    QSize m_size;
    QSizePolicy::Policy m_horizontal;
    bool m_shown = true;
};

ServerRow::ServerRow(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    // The first glyph stands under the group header's name.
    column->setContentsMargins(kIndent, 7, 8, 7);
    column->setSpacing(4);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    m_kindBox = new PaintedBox(QSize(16, 16), QSizePolicy::Fixed);
    // The name asks for only 20 pixels and may grow, so a long name never widens the row;
    // paintEvent cuts it to the width the layout gives.
    m_nameBox = new PaintedBox(
        QSize(20, QFontMetrics(kitSmallBodyFont()).height()), QSizePolicy::Expanding);
    m_latency = new QLabel;
    m_latency->setTextFormat(Qt::PlainText);
    m_overPlan = new GlyphView(AppIcon {0xE08D}, 16, [] { return kitPalette().warning(); });
    m_alerts = new GlyphView(AppIcon {0xE193}, 16, [] { return kitPalette().warning(); });
    m_alerts->hide();
    m_dotBox = new PaintedBox(QSize(StatusDot::kSize, StatusDot::kSize), QSizePolicy::Fixed);
    first->addItem(m_kindBox);
    first->addItem(m_nameBox);
    // The index is that of the name box just added. It takes all spare width, which pushes the
    // latency, the marks and the dot to the right edge.
    first->setStretch(first->count() - 1, 1);
    first->addWidget(m_latency);
    first->addWidget(m_overPlan);
    first->addWidget(m_alerts);
    first->addItem(m_dotBox);
    column->addLayout(first);

    // TARNWICK_NO_ANIMATIONS asks for the end state at once.
    m_grow.setDuration(qEnvironmentVariableIsEmpty("TARNWICK_NO_ANIMATIONS") ? 120 : 0);
    m_grow.setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step only reports; the owner gets the value through shownHeight().
    connect(&m_grow, &QVariantAnimation::valueChanged, this, [this] {
        if (onHeightChanged)
            onHeightChanged();
    });
    // By now the animation counts as stopped and shownHeight() answers with the natural height
    // again, so this last report lets the owner settle on it.
    connect(&m_grow, &QVariantAnimation::finished, this, [this] {
        if (onHeightChanged)
            onHeightChanged();
    });
}

QHBoxLayout* ServerRow::firstLine() const
{
    // Relies on the constructor adding the first line to the column before anything else; an item
    // put ahead of it would make this cast wrong.
    return static_cast<QHBoxLayout*>(layout()->itemAt(0)->layout());
}

void ServerRow::makeCheck()
{
    m_check = new AppCheckbox(false);
    // The box only displays the state. Clicks pass through it to the row's mouseReleaseEvent and
    // it takes no focus, so a pick goes through onTap whether it comes from mouse or keyboard.
    m_check->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_check->setFocusPolicy(Qt::NoFocus);
    firstLine()->insertWidget(1, m_check); // after the kind glyph's box
}

// Builds the address line and the connect button, hidden and without texts; refresh() calls this
// once, the first time the row opens, and fills it in straight after.
void ServerRow::makeMore()
{
    m_more = new QWidget;
    m_more->hide();
    auto* more = new QVBoxLayout(m_more);
    more->setContentsMargins(16 + 8, 0, 0, 0); // under the name, past the kind glyph
    more->setSpacing(2);
    auto* address = new QHBoxLayout;
    m_address = new CopyableText({});
    m_moreButton
        = new AppIconButton(AppIcon {0xE0B6}, 16, [] { return tx(u"More actions", u"更多操作"); });
    m_moreButton->setColor(&AppPalette::textMuted);
    m_moreButton->setBoxSize(22);
    address->addWidget(m_address, 1);
    address->addWidget(m_moreButton);
    more->addLayout(address);
    m_connect = new AppButton(AppButton::Kind::text, AppIcon {0xE13D}, QString());
    m_connect->setInk(AppButton::Ink::accent);
    m_connect->setGlyphSize(16);
    auto* connectRow = new QHBoxLayout;
    connectRow->addWidget(m_connect);
    connectRow->addStretch(1);
    more->addLayout(connectRow);
    static_cast<QVBoxLayout*>(layout())->addWidget(m_more);

    connect(m_moreButton, &QAbstractButton::clicked, this, [this] {
        // The menu is placed at the button's lower left corner, in screen coordinates as onMenu
        // expects.
        if (onMenu)
            onMenu(m_moreButton->mapToGlobal(QPoint(0, m_moreButton->height())));
    });
    connect(m_connect, &QAbstractButton::clicked, this, [this] {
        if (onConnectClicked)
            onConnectClicked();
    });
}

bool ServerRow::expanded() const
{
    // This is the state the row should have; m_shownExpanded is the state last applied, and
    // refresh() acts on the difference. Selecting overrules every reason to stay open.
    return !m_inputs.selecting && (m_hovered || m_menuOpen || m_held || hasFocus());
}

void ServerRow::release()
{
    // Clearing the hold does not force a fold: refresh() asks mayFold again, and a second false
    // holds the row once more. The owner must therefore be ready to answer true before calling
    // this.
    if (!m_held)
        return;
    m_held = false;
    refresh();
}

bool ServerRow::resizing() const
{
    return m_grow.state() == QAbstractAnimation::Running;
}

int ServerRow::shownHeight() const
{
    return resizing() ? m_grow.currentValue().toInt() : sizeHint().height();
}

QString ServerRow::accessibleLabel() const
{
    // With the name "web", the dot text "Connected" and one alert "Disk full", this gives "web,
    // Connected, Disk full".
    QString label
        = QString::fromStdString(m_inputs.server.name) + QStringLiteral(", ") + m_inputs.dotTooltip;
    for (const QString& alert : m_inputs.alerts)
        label += QStringLiteral(", ") + alert;
    return label;
}

void ServerRow::setInputs(ServerRowInputs inputs)
{
    // Equal inputs cost nothing, but a row without an object name has not been through refresh()
    // yet, so its first inputs are applied even when they equal the defaults.
    if (inputs == m_inputs && !objectName().isEmpty())
        return;
    m_inputs = std::move(inputs);
    refresh();
}

void ServerRow::setMenuOpen(bool open)
{
    m_menuOpen = open;
    refresh();
}

// Applies the whole state to the widgets and can be called at any time. The order matters: the
// hold is settled before anything uses `open`, and the old height is read before the expanded part
// is shown or hidden.
void ServerRow::refresh()
{
    const QString id = QString::number(m_inputs.server.id);
    setObjectName(QStringLiteral("server-") + id);
    m_overPlan->setObjectName(QStringLiteral("server-") + id + QStringLiteral(".localOnly"));
    const AppPalette& palette = kitPalette();
    // The box should show exactly when the row is not selecting, so equal values mean it is out of
    // step. The layout is invalidated only on that change.
    if (m_kindBox->isShown() == m_inputs.selecting) {
        m_kindBox->setShown(!m_inputs.selecting);
        layout()->invalidate();
    }
    // Dropped here so that a row held open before selecting does not spring open again when
    // selecting ends.
    if (m_inputs.selecting)
        m_held = false;
    // The check box and the expanded lines are made the first time they show.
    if (m_inputs.selecting && !m_check)
        makeCheck();
    if (m_check) {
        m_check->setVisible(m_inputs.selecting);
        m_check->setChecked(m_inputs.picked);
    }
    bool open = expanded();
    // Asked only when an open row is about to fold, not for rows that are already closed.
    // Selecting folds the row without asking.
    if (!open && m_shownExpanded && !m_inputs.selecting && mayFold && !mayFold()) {
        m_held = true;
        open = true;
    }
    m_latency->setVisible(open && m_inputs.latency.has_value());
    if (m_inputs.latency) {
        m_latency->setText(L10nLabels::latency(*m_inputs.latency));
        QFont mono = palette.mono().font;
        mono.setPixelSize(11);
        m_latency->setFont(mono);
        // The callback keeps its own copy of the colour instead of reading m_inputs, so a new dot
        // colour reaches the text through the next refresh(). Without a dot colour the text takes
        // the secondary colour.
        const std::optional<QColor> dot = m_inputs.dotColor;
        followPalette(m_latency, [dot](QPalette& p, const AppPalette& theme) {
            p.setColor(QPalette::WindowText, dot ? theme.readable(*dot) : theme.textSecondary());
        });
    }
    const QString overPlanText = tx(u"Over the number of servers your plan can sync; kept on this "
                                    u"device only",
        u"超出套餐可同步的台数,只保存在这台设备上");
    m_overPlan->setVisible(m_inputs.overPlan);
    m_overPlan->setToolTip(overPlanText);
    m_overPlan->setAccessibleName(overPlanText);
    if (m_inputs.mcpInUse && !m_mcpMark && makeMcpMark) {
        m_mcpMark = makeMcpMark(m_inputs.server);
        QHBoxLayout* line = firstLine();
        // Looked up by widget because the position shifts by one once the check box has been
        // inserted; the mark goes just before the alerts.
        line->insertWidget(line->indexOf(m_alerts), m_mcpMark);
        m_mcpMark->show();
    } else if (!m_inputs.mcpInUse && m_mcpMark) {
        // Later: this may run while the mark's own popup reports.
        m_mcpMark->hide();
        m_mcpMark->deleteLater();
        // Cleared at once, although the widget lives until the event loop deletes it, so that a
        // new mark can be made in the meantime.
        m_mcpMark = nullptr;
    }
    m_alerts->setObjectName(QStringLiteral("alert-") + id);
    m_alerts->setVisible(!m_inputs.alerts.empty());
    QStringList alertLines;
    for (const QString& alert : m_inputs.alerts)
        alertLines.append(alert);
    const QString alertText = alertLines.join(QLatin1Char('\n'));
    m_alerts->setToolTip(plainTooltip(alertText));
    m_alerts->setAccessibleName(alertText);

    // Read before m_more changes. In the middle of an animation this is the height on screen,
    // which lets a reversed animation carry on from there.
    const int before = shownHeight();
    if (open && !m_more)
        makeMore();
    if (m_more) {
        m_address->setObjectName(QStringLiteral("server-") + id + QStringLiteral(".address"));
        m_connect->setObjectName(QStringLiteral("connect-") + id);
        QFont mono = palette.mono().font;
        mono.setPixelSize(11);
        m_address->setInputs({m_inputs.hostLabel, QString::fromStdString(m_inputs.server.host), {},
            {}, !m_inputs.masking, mono});
        // A server without RDP settings counts as SSH. Only a connected SSH server offers a new
        // terminal; all others show the connect text.
        const bool ssh = !m_inputs.server.rdp.has_value();
        m_connect->setText(
            ssh && m_inputs.connected ? tx(u"New terminal", u"新开终端") : tx(u"Connect", u"连接"));
        m_more->setVisible(open);
    }
    update();
    if (open != m_shownExpanded) {
        // Set before the callbacks below, so a refresh() they trigger sees the fold as done and
        // does not start it again.
        m_shownExpanded = open;
        m_grow.stop();
        // A hidden row, or a duration of 0, jumps to the end state. Otherwise, if a row growing
        // from 30 to 90 is at 70 when the pointer leaves, the new run goes from 70 back to 30.
        if (m_grow.duration() > 0 && isVisible()) {
            m_grow.setStartValue(before);
            m_grow.setEndValue(sizeHint().height());
            m_grow.start();
        }
        if (onHeightChanged)
            onHeightChanged();
    }
}

void ServerRow::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    std::optional<QColor> fill;
    // The order sets which state wins: while selecting, only a pick or the pointer fills the row;
    // otherwise the selected colour beats the expanded one.
    if (m_inputs.selecting) {
        if (m_inputs.picked || m_hovered)
            fill = palette.hover();
    } else if (m_inputs.selected) {
        fill = palette.field();
    } else if (expanded()) {
        fill = palette.hover();
    }
    if (fill)
        fillRounded(this, *fill);
    if (hasFocus())
        strokeFocusRing(this);
    // Opened only after the fill and the focus ring, whose helpers each use a painter of their own
    // on this widget.
    QPainter painter(this);
    if (!m_inputs.selecting)
        AppIcons::paint(painter, QRectF(m_kindBox->geometry()),
            m_inputs.server.rdp ? AppIcons::desktop : AppIcons::servers,
            m_inputs.server.rdp ? palette.accent() : palette.success());
    // The name on one line, cut with an ellipsis where the line is too short for it.
    const QRect box = m_nameBox->geometry();
    painter.setFont(kitSmallBodyFont());
    painter.setPen(palette.text());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(
            QString::fromStdString(m_inputs.server.name), Qt::ElideRight, box.width()));
    StatusDot::paint(painter, QRectF(dotRect()), m_inputs.dotActive, m_inputs.dotColor);
}

QRect ServerRow::dotRect() const
{
    // Centred in its box, as the layout centres a widget of a fixed size.
    const QRect box = m_dotBox->geometry();
    const int size = StatusDot::kSize;
    return QRect(
        box.x() + (box.width() - size) / 2, box.y() + (box.height() - size) / 2, size, size);
}

QString ServerRow::toolTipAt(QPoint at) const
{
    return dotRect().contains(at) ? m_inputs.dotTooltip : QString();
}

bool ServerRow::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = toolTipAt(help->pos());
    if (text.isEmpty()) {
        QToolTip::hideText();
        // An ignored tooltip event is offered to the parent widget, and hiding first removes a dot
        // text that is still on screen.
        event->ignore();
    } else {
        // The last argument ties the tooltip to the dot: it disappears once the pointer leaves
        // that area, even inside the row.
        QToolTip::showText(help->globalPos(), plainTooltip(text), this, dotRect());
    }
    return true;
}

void ServerRow::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    // The pointer now keeps the row open, so the hold is not needed; when the pointer leaves,
    // mayFold is asked afresh.
    m_held = false;
    refresh();
    // Called after refresh(), so the owner finds this row already expanded.
    if (onEntered)
        onEntered();
}

void ServerRow::leaveEvent(QEvent*)
{
    m_hovered = false;
    refresh();
}

void ServerRow::hideEvent(QHideEvent*)
{
    // A row the search or a folded group takes away gets no leave event; it is not under the
    // pointer when it comes back.
    if (m_hovered || m_held) {
        m_hovered = false;
        m_held = false;
        refresh();
    }
}

void ServerRow::focusInEvent(QFocusEvent*)
{
    refresh();
}

void ServerRow::focusOutEvent(QFocusEvent*)
{
    refresh();
}

void ServerRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the row and released elsewhere does not count as a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap();
}

void ServerRow::contextMenuEvent(QContextMenuEvent* event)
{
    if (onMenu && !m_inputs.selecting)
        onMenu(event->globalPos());
}

void ServerRow::keyPressEvent(QKeyEvent* event)
{
    // Enter connects (a double click by keyboard); Space is a single click; the menu key opens
    // the row menu.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // While selecting, Enter picks as a tap does and never connects. The key is consumed even
        // when no callback is set.
        if (m_inputs.selecting) {
            if (onTap)
                onTap();
        } else if (onConnect) {
            onConnect();
        }
        return;
    case Qt::Key_Space:
        if (onTap)
            onTap();
        return;
    case Qt::Key_Menu:
        if (onMenu && !m_inputs.selecting)
            onMenu(mapToGlobal(QPoint(0, height())));
        return;
    default:
        // The base class ignores the key, which lets a parent widget handle it, for example to
        // move between rows.
        QWidget::keyPressEvent(event);
    }
}

GroupHeader::GroupHeader(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(30);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_add = new AppIconButton(
        AppIcons::add, 16,
        [] { return tx(u"Add a server to this group", u"在这个分组里添加服务器"); }, this);
    m_add->setBoxSize(22);
    m_add->hide();
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        if (onAdd)
            onAdd();
    });
}

void GroupHeader::setInputs(const QString& label, int count, bool collapsed)
{
    m_label = label;
    m_count = count;
    m_collapsed = collapsed;
    update();
}

void GroupHeader::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = kitPalette();
    if (m_hovered)
        fillRounded(this, palette.hover());
    if (hasFocus())
        strokeFocusRing(this);
    QPainter painter(this);
    // The button is in no layout, so it is placed against the current width here, before its x
    // position limits the name below.
    m_add->move(width() - m_add->width() - 4, (height() - m_add->height()) / 2);
    QFont icons(QStringLiteral("Lucide"));
    icons.setPixelSize(16);
    painter.setFont(icons);
    painter.setPen(palette.textSecondary());
    painter.drawText(QRect(8, 0, 16, height()), Qt::AlignCenter,
        QString(QChar(char16_t(m_collapsed ? 0xE06F : 0xE06D))));
    // Replaces the icon font; the name must be both measured and drawn in this one for the cut to
    // fit.
    painter.setFont(kitSmallBodyFont());
    // The name stands where the rows' first glyphs do.
    const int left = ServerRow::kIndent;
    // The count and the add button share the right end. At a width of 240 without the pointer, the
    // name has 32 to 200 and the count 200 to 232; under the pointer the name ends 4 pixels before
    // the button.
    const int right = m_hovered ? m_add->x() - 4 : width() - 40;
    painter.drawText(QRect(left, 0, right - left, height()), Qt::AlignVCenter | Qt::AlignLeft,
        painter.fontMetrics().elidedText(m_label, Qt::ElideRight, right - left));
    if (!m_hovered) {
        painter.setPen(palette.textMuted());
        painter.drawText(QRect(width() - 40, 0, 32, height()), Qt::AlignVCenter | Qt::AlignRight,
            QString::number(m_count));
    }
}

void GroupHeader::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    m_add->show();
    update();
}

void GroupHeader::leaveEvent(QEvent*)
{
    m_hovered = false;
    m_add->hide();
    update();
}

void GroupHeader::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && onToggle)
        onToggle();
}

void GroupHeader::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter) {
        if (onToggle)
            onToggle();
        return;
    }
    // The add button appears only under the pointer, so this key gives the keyboard the same
    // action. Without onAdd the key goes on to the base class.
    if (event->key() == Qt::Key_Plus && onAdd) {
        onAdd();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tarnwick

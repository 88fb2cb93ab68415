/*
 * Draws a button that shows the current target and opens a menu to change it. A click starts
 * openMenu, which builds the entries and hands them to runMenu; that waits for the answer and
 * passes it to choose, which stores it, repaints and reports it. Menu values are positions in the
 * server list, and an empty chosen stands for the command. The face asks the option callbacks for
 * its label at each paint, while the tooltip is stored and has to be refreshed on a language
 * change.
 */
#include "beacon_target_picker.h"

#include "theme/app_icons.h"
#include "widgets/app_menu.h"
#include "widgets/kit_theme.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QPointer>

namespace tarnwick {

namespace {

constexpr AppIcon kCommandIcon {0xE20A}; // terminal
constexpr AppIcon kServerIcon {0xE153}; // server
constexpr AppIcon kChevronDown {0xE06D};

// -1 stands for the command entry.
QCoro::Task<void> runMenu(QPointer<BeaconTargetPicker> picker,
    std::vector<AppMenuEntry<int>> entries, std::vector<protocol::Server> servers)
{
    // The menu opens 4 px under the face's lower left corner, given in window coordinates.
    const QPoint below = picker->mapTo(picker->window(), QPoint(0, picker->height() + 4));
    const std::optional<int> chosen = co_await showAppMenu<int>(picker, below, std::move(entries));
    // The picker may be destroyed while the menu is open, which clears the QPointer; a menu closed
    // without a choice leaves the selection and the focus alone.
    if (!picker || !chosen)
        co_return;
    if (*chosen < 0)
        picker->choose(std::nullopt);
    else if (size_t(*chosen) < servers.size())
        picker->choose(servers[size_t(*chosen)]);
    picker->setFocus();
}

} // namespace

BeaconTargetPicker::BeaconTargetPicker(Options options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options))
{
    setObjectName(m_options.keyPrefix);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    retranslate();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The task can be dropped: a QCoro task starts at once and runs on without its handle.
    connect(this, &QAbstractButton::clicked, this, [this] { (void)openMenu(); });
}

QString BeaconTargetPicker::currentLabel() const
{
    if (m_options.chosen)
        return m_options.serverLabel(QString::fromStdString(m_options.chosen->name));
    return m_options.commandLabel();
}

QString BeaconTargetPicker::accessibleLabel() const
{
    return currentLabel();
}

void BeaconTargetPicker::retranslate()
{
    // Read as the way chosen; what it chooses ("How to install") is its description.
    const QString tip = m_options.tooltip ? m_options.tooltip() : QString();
    setToolTip(tip);
    setAccessibleDescription(tip);
}

void BeaconTargetPicker::choose(std::optional<protocol::Server> server)
{
    m_options.chosen = std::move(server);
    update();
    // The accessible name is the current label, so a new choice is a name change; the event is
    // built only while accessibility is active.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (m_options.onChanged)
        m_options.onChanged(m_options.chosen);
}

QCoro::Task<void> BeaconTargetPicker::openMenu()
{
    std::vector<AppMenuEntry<int>> entries;
    AppMenuItem<int> command;
    command.value = -1;
    command.label = m_options.commandLabel();
    command.icon = kCommandIcon;
    command.key = m_options.keyPrefix + QStringLiteral(".command");
    entries.emplace_back(command);
    entries.emplace_back(AppMenuDivider {});
    for (size_t i = 0; i < m_options.servers.size(); ++i) {
        AppMenuItem<int> item;
        item.value = int(i);
        item.label = QString::fromStdString(m_options.servers[i].name);
        item.icon = kServerIcon;
        item.key
            = m_options.keyPrefix + QLatin1Char('.') + QString::number(m_options.servers[i].id);
        entries.emplace_back(item);
    }
    // runMenu gets its own copy of the servers, so the positions stored above still match when the
    // menu closes.
    return runMenu(QPointer(this), std::move(entries), m_options.servers);
}

QSize BeaconTargetPicker::sizeHint() const
{
    return {240, 32};
}

void BeaconTargetPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppPalette& palette = kitPalette();
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(hasFocus() ? palette.accent() : palette.border(), 1));
    p.setBrush(m_hover ? palette.hover() : palette.field());
    p.drawRoundedRect(box, 6, 6);
    const int glyph = 14;
    p.setFont(AppIcons::font(glyph));
    p.setPen(palette.textSecondary());
    const QRectF iconRect(10, 0, glyph + 2, height());
    p.drawText(iconRect, Qt::AlignCenter, (m_options.chosen ? kServerIcon : kCommandIcon).glyph());
    p.drawText(QRectF(width() - 26, 0, 18, height()), Qt::AlignCenter, kChevronDown.glyph());
    p.setFont(kitFont(13));
    p.setPen(palette.text());
    // Text runs from x = 34 to 30 px before the right edge: at 240 px wide that is 34 to 210,
    // clear of the chevron's box, which starts at 214.
    paintElidedText(p, QRectF(34, 0, width() - 34 - 30, height()), currentLabel(),
        Qt::AlignLeft | Qt::AlignVCenter);
}

void BeaconTargetPicker::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QAbstractButton::changeEvent(event);
}

void BeaconTargetPicker::enterEvent(QEnterEvent* event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void BeaconTargetPicker::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tarnwick

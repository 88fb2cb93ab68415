/*
 * Shows one terminal tab, SSH or local, and keeps a view for each terminal it has displayed while
 * that terminal stays open. Tab switches, splits, closes, resizes and registry signals all end in
 * relayout, which drops stale views, asks the tab's layout for its rooms, places one view in each
 * and hands over the keyboard. The layout in the registry owns the split and its focus; the pane
 * holds guarded pointers to the tab and remembers a wish for the keyboard in m_takeFocus. Code
 * that changes the layout sets that flag first, because a signal may run relayout before the call
 * returns.
 */
#include "terminal/terminal_pane.h"

#include "l10n/localization.h"
#include "state/session_registry.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_session.h"
#include "theme/theme_controller.h"
#include "widgets/app_button.h"
#include "widgets/copyable_text.h"
#include "widgets/empty_state.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSysInfo>

namespace tarnwick {

namespace {

const QMargins kPadding(12, 12, 12, 12);
constexpr qreal kRadius = 4;
constexpr int kHeaderInset = 10; // px from the block's left edge to the header text

} // namespace

// The framed block: the terminal background in a rounded border, the header line on top and,
// while the tab is split, a frame around every terminal (the focused one in the accent).
class TerminalBlock final : public QWidget {
public:
    using QWidget::QWidget;

    // The rooms painted around split views: (room, focused).
    std::vector<std::pair<QRect, bool>> frames;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inward, so the one-pixel outline falls on whole pixels and stays inside the
        // widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, kRadius, kRadius);
        painter.fillPath(shape, palette.terminal());
        // relayout fills the list for two or more rooms; a single terminal gets no inner frame.
        if (!frames.empty()) {
            painter.save();
            // Without the clip the square fill would cover the rounded bottom corners.
            painter.setClipPath(shape);
            painter.setRenderHint(QPainter::Antialiasing, false);
            QRect area = rect().adjusted(1, TerminalPane::kHeaderHeight, -1, -1);
            painter.fillRect(area, palette.background());
            for (const auto& [room, focused] : frames) {
                painter.setPen(focused ? palette.accent() : palette.border());
                painter.drawRect(QRectF(room).adjusted(0.5, 0.5, -0.5, -0.5));
            }
            painter.restore();
        }
        painter.setPen(palette.terminalBorder());
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
};

QString localTerminalHeader(const QString& user, const QString& hostName)
{
    // Just an exact ending is cut: user "ann" on "box.local" gives "ann@box", while
    // "box.local.lan" stays whole.
    static const QString suffix = QStringLiteral(".local");
    const QString host = hostName.endsWith(suffix) ? hostName.chopped(suffix.size()) : hostName;
    return user.isEmpty() ? host : user + QLatin1Char('@') + host;
}

TerminalPane::TerminalPane(ThemeController& themes, SessionRegistry* registry, QWidget* parent)
    : QWidget(parent)
    , m_themes(themes)
    , m_registry(registry)
{
    setFocusPolicy(Qt::StrongFocus);
    m_block = new TerminalBlock(this);
    m_block->setObjectName(QStringLiteral("terminal.block"));
    // Stays hidden until relayout has a tab to show in it.
    m_block->hide();
    if (registry) {
        connect(registry, &SessionRegistry::changed, this, &TerminalPane::relayout);
        LocalTerminals* local = &registry->localTerminals();
        connect(local, &LocalTerminals::changed, this, &TerminalPane::relayout);
        // A local tab can outlive its first shell. If the tab shown here gets an heir the pane
        // follows it; replacements of other tabs are ignored.
        connect(local, &LocalTerminals::tabReplaced, this,
            [this](LocalTerminalSession* tab, LocalTerminalSession* heir) {
                if (m_local == tab) {
                    m_local = heir;
                    relayout();
                }
            });
    }
    connect(&m_themes, &ThemeController::changed, this, &TerminalPane::applySettings);
}

// The view starts hidden and without a terminal; relayout attaches one and gives it its place. Its
// parent is the block, so the rooms from terminalArea can be used as its geometry unchanged.
TerminalScreen* TerminalPane::makeScreen()
{
    auto* screen = new TerminalScreen(nullptr, nullptr, m_block);
    screen->setPadding(kPadding);
    screen->setTextStyle(m_themes.terminalFont().textStyle());
    screen->setCursorShape(m_themes.cursorShape());
    screen->setCursorBlink(m_themes.cursorBlink());
    // Lets eventFilter see the view's key presses and focus changes before the view does.
    screen->installEventFilter(this);
    screen->onSecondaryTapUp = [this, screen](QPoint at) { runMenu(screen, at); };
    screen->hide();
    return screen;
}

void TerminalPane::applySettings()
{
    auto apply = [this](TerminalScreen* screen) {
        screen->setTextStyle(m_themes.terminalFont().textStyle());
        screen->setCursorShape(m_themes.cursorShape());
        screen->setCursorBlink(m_themes.cursorBlink());
    };
    // Hidden views are restyled too, so a switch back to their tab needs no extra work. An entry
    // may be empty if its view was destroyed.
    for (auto& [session, screen] : m_screens)
        if (screen)
            apply(screen);
    applyHeader();
}

void TerminalPane::setAddress(const TerminalAddress& address)
{
    m_addressShown = address;
    applyHeader();
}

// Shows one of two header widgets, each made on first need, and hides the other. It measures the
// block, so relayout sets the block's geometry before calling it.
void TerminalPane::applyHeader()
{
    const AppPalette& palette = kitPalette();
    if (m_showsLocal) {
        if (m_address)
            m_address->hide();
        if (!m_localHeader) {
            m_localHeader = new QLabel(m_block);
            m_localHeader->setObjectName(QStringLiteral("local.header"));
            m_localHeader->setTextFormat(Qt::PlainText);
            m_localHeader->setFont(kitMonoFont(12));
        }
        followPalette(m_localHeader, [=](QPalette& colours, const AppPalette& theme) {
            colours.setColor(QPalette::WindowText, theme.textMuted());
        });
        const QString full
            = localTerminalHeader(qEnvironmentVariable("USER"), QSysInfo::machineHostName());
        // The inset counts on both sides: a block 300 wide leaves 280. The lower bound keeps a
        // very narrow block from giving a negative width.
        const int room = std::max(0, m_block->width() - 2 * kHeaderInset);
        m_localHeader->setText(
            QFontMetrics(m_localHeader->font()).elidedText(full, Qt::ElideRight, room));
        // The label may be cut short, so the tooltip and the accessible name carry the full text.
        m_localHeader->setAccessibleName(full);
        m_localHeader->setToolTip(full);
        m_localHeader->setGeometry(kHeaderInset, 0, room, kHeaderHeight);
        m_localHeader->show();
        return;
    }
    if (m_localHeader)
        m_localHeader->hide();
    CopyableTextInputs in;
    in.prefix = m_addressShown.login;
    in.text = m_addressShown.hostLabel;
    in.copyValue = m_addressShown.host;
    in.enabled = !m_addressShown.masked;
    in.font = kitMonoFont(12);
    in.color = palette.textMuted();
    in.hoverColor = palette.token(ThemeToken::termForeground);
    if (!m_address) {
        m_address = new CopyableText(std::move(in), m_block);
        m_address->setObjectName(QStringLiteral("terminal.address"));
    } else {
        m_address->setInputs(std::move(in));
    }
    const int room = std::max(0, m_block->width() - 2 * kHeaderInset);
    const int height = m_address->sizeHint().height();
    // No wider than its text needs, so the rest of the header line does not belong to the copyable
    // field. Vertically centred: a height of 16 in the 24 of the header starts at 4.
    m_address->setGeometry(kHeaderInset, (kHeaderHeight - height) / 2,
        std::min(room, m_address->sizeHint().width()), height);
    m_address->show();
}

QRect TerminalPane::terminalArea() const
{
    // One pixel is left for the border at the sides and bottom, and the header's height at the
    // top. A block of 400 by 300 gives an area at (1, 24) of 398 by 275.
    return m_block->rect().adjusted(1, kHeaderHeight, -1, -1);
}

LocalTerminals* TerminalPane::locals() const
{
    return m_registry ? &m_registry->localTerminals() : nullptr;
}

QObject* TerminalPane::focusedTerminal() const
{
    if (m_showsLocal)
        return localSession();
    return session();
}

TerminalScreen* TerminalPane::screen() const
{
    return screenOf(focusedTerminal());
}

TerminalSession* TerminalPane::session() const
{
    if (!m_tab)
        return nullptr;
    // While the tab is split this can be another terminal than m_tab, which stays the key for the
    // registry's layout.
    return m_registry ? m_registry->focusedPane(m_tab) : m_tab.data();
}

LocalTerminalSession* TerminalPane::localSession() const
{
    if (!m_local)
        return nullptr;
    return locals() ? locals()->focusedPane(m_local) : m_local.data();
}

TerminalScreen* TerminalPane::screenOf(const QObject* session) const
{
    const auto it = m_screens.find(session);
    return it == m_screens.end() ? nullptr : it->second.data();
}

// The reverse of screenOf, by a scan of the map. Keys are stored const, so the cast gives callers
// back the object they can focus or clear.
QObject* TerminalPane::sessionOf(const QObject* screen) const
{
    for (const auto& [session, view] : m_screens)
        if (view == screen)
            return const_cast<QObject*>(session);
    return nullptr;
}

// A tab without a layout counts as one pane, and so does a page whose tab is gone; closePane and
// the arrow keys rely on that.
int TerminalPane::paneCount() const
{
    if (m_showsLocal) {
        const LocalPaneLayout* layout = locals() && m_local ? locals()->panesOf(m_local) : nullptr;
        return layout ? layout->count() : 1;
    }
    const PaneLayout* layout = m_registry && m_tab ? m_registry->panesOf(m_tab) : nullptr;
    return layout ? layout->count() : 1;
}

std::vector<const QObject*> TerminalPane::openTerminals() const
{
    std::vector<const QObject*> open;
    // With a registry this covers the terminals of every tab, not just the one shown, which keeps
    // hidden views alive across tab switches.
    if (m_registry) {
        for (TerminalSession* session : m_registry->allTerminals())
            open.push_back(session);
        for (LocalTerminalSession* session : m_registry->localTerminals().allTerminals())
            open.push_back(session);
    } else {
        if (m_tab)
            open.push_back(m_tab);
        if (m_local)
            open.push_back(m_local);
    }
    return open;
}

void TerminalPane::showSession(TerminalSession* tab)
{
    m_local = nullptr;
    m_showsLocal = false;
    // Asked before relayout, which may hide the view that holds the keyboard. If the old tab had
    // it, the new one takes it; if the user was typing elsewhere, it stays there. An earlier unmet
    // wish is kept.
    if (m_tab != tab)
        m_takeFocus = m_takeFocus || hasFocus() || isAncestorOf(window()->focusWidget());
    m_tab = tab;
    relayout();
}

void TerminalPane::showLocal(LocalTerminalSession* session)
{
    m_tab = nullptr;
    // Set even for a null session, so the local page keeps its block and header instead of turning
    // into the Connect view.
    m_showsLocal = true;
    if (m_local != session)
        m_takeFocus = m_takeFocus || hasFocus() || isAncestorOf(window()->focusWidget());
    m_local = session;
    relayout();
}

namespace {

// The rooms of the tab's terminals and the focused one; one room for a tab without a layout.
template <class Session, class Layout>
std::pair<std::vector<std::pair<QObject*, QRectF>>, QObject*> roomsOf(
    Session* tab, const Layout* layout, const QRectF& area)
{
    std::vector<std::pair<QObject*, QRectF>> rooms;
    if (!tab)
        return {rooms, nullptr};
    if (!layout) {
        rooms.emplace_back(tab, area);
        return {rooms, tab};
    }
    // The layout shares out the area and leaves kGap between neighbours, where the block's
    // background shows.
    for (const auto& [pane, room] : layout->geometry(area, TerminalPane::kGap))
        rooms.emplace_back(pane, room);
    return {rooms, layout->focused()};
}

// SSH and local sessions are told apart by cast; an object of neither type, or null, gives null.
TerminalModel* terminalOf(QObject* session)
{
    if (auto* ssh = qobject_cast<TerminalSession*>(session))
        return &ssh->terminal();
    if (auto* local = qobject_cast<LocalTerminalSession*>(session))
        return &local->terminal();
    return nullptr;
}

TerminalController* controllerOf(QObject* session)
{
    if (auto* ssh = qobject_cast<TerminalSession*>(session))
        return &ssh->controller();
    if (auto* local = qobject_cast<LocalTerminalSession*>(session))
        return &local->controller();
    return nullptr;
}

} // namespace

// Brings every child in line with the current tab and layout. It can be called at any time and
// repeatedly: existing views are reused, and the steps run in a fixed order of geometry, header,
// cleanup, placing, then focus.
void TerminalPane::relayout()
{
    m_block->frames.clear();
    m_block->setObjectName(
        m_showsLocal ? QStringLiteral("local.block") : QStringLiteral("terminal.block"));
    // Must come before the header and terminalArea, which both measure the block.
    m_block->setGeometry(rect().marginsRemoved(QMargins(kMargin, kMargin, kMargin, kMargin)));
    applyHeader();
    // Views whose terminal is gone, or no longer open, go.
    const std::vector<const QObject*> open = openTerminals();
    // Compares addresses without following them, since a key in the map may belong to a session
    // that is already destroyed.
    auto isOpen = [&open](const QObject* session) {
        return session && std::find(open.begin(), open.end(), session) != open.end();
    };
    for (auto it = m_screens.begin(); it != m_screens.end();) {
        if (!it->second || !isOpen(it->first)) {
            // Later: the view may be inside its own key press (closing its pane).
            if (TerminalScreen* gone = it->second) {
                gone->hide();
                gone->deleteLater();
            }
            it = m_screens.erase(it);
        } else {
            ++it;
        }
    }
    // A closed tab is let go here, before its layout is asked for. For a server this leads to the
    // Connect view below; a local page stays, with no rooms.
    if (m_tab && !isOpen(m_tab))
        m_tab = nullptr;
    if (m_local && !isOpen(m_local))
        m_local = nullptr;

    const QRectF area(terminalArea());
    const auto [rooms, focused] = m_showsLocal
        ? roomsOf(m_local.data(), locals() && m_local ? locals()->panesOf(m_local) : nullptr, area)
        : roomsOf(m_tab.data(), m_registry && m_tab ? m_registry->panesOf(m_tab) : nullptr, area);
    const QString title = m_showsLocal ? (m_local ? m_local->title() : QString())
                                       : (m_tab ? m_tab->title() : QString());
    if (!m_tab && !m_showsLocal) {
        // The view is rebuilt when its address text differs from the one it was built with;
        // otherwise it is just placed again. A change of emptyAddress therefore appears at the
        // next relayout.
        if (!m_empty || m_emptyShown != emptyAddress) {
            if (m_empty) {
                m_empty->hide();
                m_empty->deleteLater();
            }
            auto* connect = new AppButton(AppButton::Kind::filled, tx(u"Connect", u"连接"));
            connect->setObjectName(QStringLiteral("terminal.connect"));
            QObject::connect(connect, &QAbstractButton::clicked, this, [this] {
                // onConnect is read at the click, so it may be set or replaced after the button
                // exists.
                if (onConnect)
                    onConnect();
            });
            m_empty = new EmptyState(
                AppIcons::terminal, {}, emptyAddress, connect, kitMonoFont(12), this);
            m_empty->setObjectName(QStringLiteral("terminal.empty"));
            m_emptyShown = emptyAddress;
        }
        m_empty->setGeometry(rect());
        m_empty->show();
        m_empty->raise();
    } else if (m_empty) {
        m_empty->hide(); // kept: Connect's own click brings the first terminal
    }
    m_block->setVisible(m_tab != nullptr || m_showsLocal);
    const bool split = rooms.size() > 1;
    std::vector<TerminalScreen*> shown;
    for (const auto& [session, room] : rooms) {
        // Indexing adds an empty slot for a terminal met for the first time, and the next lines
        // fill it.
        QPointer<TerminalScreen>& slot = m_screens[session];
        if (!slot)
            slot = makeScreen();
        TerminalScreen* view = slot;
        // A view that already shows this terminal is left alone, so its state survives the many
        // calls to relayout.
        if (view->terminal() != terminalOf(session))
            view->setTerminal(terminalOf(session), controllerOf(session));
        // Rounds outward to whole pixels: x 10.5 with width 50.2 becomes 10 to 61, so 51 wide.
        // When split, the view gives up one pixel on each side, here leaving 49, for the frame the
        // block paints around the room.
        const QRect r = room.toAlignedRect();
        view->setGeometry(split ? r.adjusted(1, 1, -1, -1) : r);
        view->setAccessibleName(split
                ? tx(u"%1, pane %2 of %3", u"%1,窗格 %2/%3")
                      .arg(m_showsLocal ? title : static_cast<TerminalSession*>(session)->title(),
                          QString::number(shown.size() + 1), QString::number(rooms.size()))
                : title);
        view->show();
        shown.push_back(view);
        if (split)
            m_block->frames.emplace_back(r, session == focused);
    }
    // Views of other tabs stay in the map and are merely hidden, after the new ones are already
    // visible.
    for (auto& [session, screen] : m_screens)
        if (std::find(shown.begin(), shown.end(), screen.data()) == shown.end())
            screen->hide();
    TerminalScreen* target = focused ? screenOf(focused) : nullptr;
    // Focus given to the pane itself goes on to the focused terminal, or stays with the pane if
    // there is none.
    setFocusProxy(target);
    const QWidget* hasKeys = window()->focusWidget();
    const bool keysHere = hasKeys && (hasKeys == this || isAncestorOf(hasKeys));
    // The keyboard moves on request, or when it already sits inside the pane but on the wrong
    // widget, such as the view of a pane just left. A request without a target stays pending until
    // a later relayout has one.
    if (target && (m_takeFocus || (keysHere && hasKeys != target))) {
        m_takeFocus = false;
        target->setFocus(Qt::OtherFocusReason);
    }
    m_block->update();
    update();
}

void TerminalPane::split(SplitDirection direction)
{
    if (!m_registry)
        return;
    if (m_showsLocal && m_local) {
        // Set before the call, because the change signal can run relayout inside it and the new
        // pane should get the keyboard then.
        m_takeFocus = true;
        locals()->splitPane(m_local, direction);
    } else if (m_tab) {
        m_takeFocus = true;
        m_registry->splitPane(m_tab, direction, {});
    }
    relayout();
}

void TerminalPane::closePane()
{
    // The last terminal of a tab is not closed from here.
    if (!m_registry || paneCount() < 2)
        return;
    if (m_showsLocal) {
        // When the tab's own shell goes, `tabReplaced` points the pane at the tab's heir.
        if (LocalTerminalSession* tab = m_local) {
            m_takeFocus = true;
            locals()->closePane(tab, localSession());
        }
        relayout();
        return;
    }
    if (!m_tab)
        return;
    TerminalSession* tab = m_tab;
    TerminalSession* pane = session();
    // The id and the position are read before the close, as the tab's session may be gone
    // afterwards; from then on its pointer is compared, not followed.
    const int64_t serverId = tab->server().id;
    const auto& before = m_registry->sessionsOf(serverId);
    const auto index = std::find(before.begin(), before.end(), tab) - before.begin();
    m_takeFocus = true;
    m_registry->closePane(tab, pane);
    if (pane == tab) {
        // The tab goes on, in its place, with another of its terminals.
        const auto& after = m_registry->sessionsOf(serverId);
        // With tabs A, B, C and B closing its own terminal, index 1 is looked up again in the new
        // list, where B's successor now stands. If the list has become too short, the pane is left
        // without a tab.
        m_tab = index < qsizetype(after.size()) ? after[size_t(index)] : nullptr;
    }
    relayout();
}

// Tells the layout which terminal has the focus. A pane of the wrong kind for the page is ignored,
// as is a call with no tab.
void TerminalPane::focusPane(QObject* pane)
{
    if (!m_registry)
        return;
    if (m_showsLocal) {
        if (auto* local = qobject_cast<LocalTerminalSession*>(pane); local && m_local)
            locals()->focusPane(m_local, local);
    } else if (auto* ssh = qobject_cast<TerminalSession*>(pane); ssh && m_tab) {
        m_registry->focusPane(m_tab, ssh);
    }
}

void TerminalPane::moveFocus(PaneMove move)
{
    if (!m_registry)
        return;
    QObject* to = nullptr;
    if (m_showsLocal) {
        if (const LocalPaneLayout* layout = m_local ? locals()->panesOf(m_local) : nullptr)
            to = layout->neighbour(layout->focused(), move);
    } else if (const PaneLayout* layout = m_tab ? m_registry->panesOf(m_tab) : nullptr) {
        to = layout->neighbour(layout->focused(), move);
    }
    // With no neighbour on that side, focus stays where it is.
    if (to) {
        m_takeFocus = true;
        focusPane(to);
        relayout();
    }
}

bool TerminalPane::onPaneKey(const QKeyEvent& event)
{
    if (!m_registry || !(m_showsLocal ? m_local != nullptr : m_tab != nullptr))
        return false;
    // Arrow keys carry the keypad flag on macOS, which would spoil the exact comparison. With Alt
    // held as well the chord does not match and goes to the terminal.
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    if (mods != (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    const bool split = paneCount() > 1;
    switch (event.key()) {
    case Qt::Key_D:
        this->split(SplitDirection::right);
        return true;
    case Qt::Key_E:
        this->split(SplitDirection::down);
        return true;
    case Qt::Key_X:
        // The key is consumed even for a single pane, where closePane does nothing.
        closePane();
        return true;
    case Qt::Key_Left:
        if (split)
            moveFocus(PaneMove::left);
        // In an unsplit tab the arrow chord is not consumed, so the program in the terminal still
        // receives it.
        return split;
    case Qt::Key_Right:
        if (split)
            moveFocus(PaneMove::right);
        return split;
    case Qt::Key_Up:
        if (split)
            moveFocus(PaneMove::up);
        return split;
    case Qt::Key_Down:
        if (split)
            moveFocus(PaneMove::down);
        return split;
    default:
        return false;
    }
}

bool TerminalPane::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        // Returning true keeps the chord from the view, so the program does not receive it as
        // well.
        if (onPaneKey(*static_cast<QKeyEvent*>(event)))
            return true;
    } else if (event->type() == QEvent::FocusIn) {
        // A click into a view, or any other way it gains focus, makes the layout's focus follow;
        // the event itself goes on to the view.
        if (QObject* pane = sessionOf(watched))
            focusPane(pane);
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalPane::runMenu(TerminalScreen* screen, QPoint at)
{
    // The menu's split and close act on the focused terminal, so the one clicked becomes that
    // first.
    if (QObject* pane = sessionOf(screen))
        focusPane(pane);
    const bool forServer = !m_showsLocal && m_tab != nullptr;
    const bool selected = screen->terminal() && screen->controller()
        && selectedTextOf(*screen->terminal(), *screen->controller()).has_value();
    // No count means the pane has no tab it could split.
    const std::optional<int> panes
        = m_registry && (m_tab || m_local) ? std::optional<int>(paneCount()) : std::nullopt;
    // Everything is passed as a parameter, which the coroutine keeps in its own frame. Captures
    // would belong to the temporary lambda and be gone after the first suspension. The guarded
    // pointers matter because the pane or the view can be destroyed while the menu is open.
    [](QPointer<TerminalPane> self, QPointer<TerminalScreen> screen, bool selected, QPoint at,
        bool forServer, std::optional<int> panes) -> QCoro::Task<void> {
        QCoro::Task<std::optional<TerminalMenuAction>> menu
            = showTerminalMenu(self, selected, at, forServer, panes);
        const std::optional<TerminalMenuAction> action = co_await std::move(menu);
        if (!self || !screen || !action)
            co_return;
        switch (*action) {
        case TerminalMenuAction::copy:
            screen->copySelection();
            break;
        case TerminalMenuAction::paste:
            screen->pasteClipboard();
            break;
        case TerminalMenuAction::clear:
            // The session is looked up after the wait, and its type decides which clear runs; if
            // the view has left the map, nothing happens.
            if (auto* ssh = qobject_cast<TerminalSession*>(self->sessionOf(screen)))
                ssh->clearScreen();
            else if (auto* local = qobject_cast<LocalTerminalSession*>(self->sessionOf(screen)))
                local->clearScreen();
            break;
        case TerminalMenuAction::splitRight:
            self->split(SplitDirection::right);
            break;
        case TerminalMenuAction::splitDown:
            self->split(SplitDirection::down);
            break;
        case TerminalMenuAction::closePane:
            self->closePane();
            break;
        default:
            if (self->onMenuAction)
                self->onMenuAction(*action);
            break;
        }
    }(QPointer<TerminalPane>(this), QPointer<TerminalScreen>(screen), selected, at, forServer,
                                                      panes);
}

void TerminalPane::resizeEvent(QResizeEvent*)
{
    relayout();
}

void TerminalPane::paintEvent(QPaintEvent*)
{
    // The gutter colour belongs to the margin around the block; the Connect view does without it.
    if (!m_block->isVisible())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().terminalGutter());
}

} // namespace tarnwick

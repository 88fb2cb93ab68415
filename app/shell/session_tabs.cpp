/*
 * Lays out a row of tabs, one per page handed in and one per session in the registry, with a
 * picker button, an all-tabs button and optional pills at its end. setInputs stores the new
 * inputs, then brings the tab views and the pills into line with them. Menus are lists of entries
 * carrying closures: a coroutine shows the list, waits, and runs the chosen closure. A strip or
 * session can go away during such a wait, so the closures hold guarded pointers and test them when
 * they run. Session actions look up their handler in the stored inputs at that moment, so they use
 * the latest one.
 */
#include "shell/session_tabs.h"

#include "l10n/localization.h"
#include "widgets/app_shortcuts.h"
#include "servers/server_picker.h"
#include "shell/session_tab_views.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "terminal/terminal_session.h"
#include "widgets/app_icon_button.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace tarnwick {

namespace {

constexpr AppIcon kNewTerminal {0xE13D};
constexpr AppIcon kMcpIcon {0xE37F};
constexpr AppIcon kAssistant {0xE412};

// A 26 px pill with a glyph and a text: the MCP pill (filled) and the "AI assistant" button
// (outlined).
class PillButton final : public QAbstractButton, public AccessibleControl {
public:
    // The height is fixed here but the width is not: setLabel sets it from the text, so a new pill
    // needs a label before it has its proper size.
    PillButton(AppIcon icon, bool filled, QWidget* parent = nullptr)
        : QAbstractButton(parent)
        , m_icon(icon)
        , m_filled(filled)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(26);
    }
    void setLabel(const QString& label)
    {
        setText(label);
        // Left pad 10, glyph 14, gap 6, the text, right pad 12. A text 50 px wide gives 92 px.
        // paintEvent starts the text at 30 and leaves it width - 40, here 52 px, so a measured
        // label has 2 px to spare before it would be elided. Change both places together.
        setFixedWidth(10 + 14 + 6 + QFontMetrics(kitFont(12)).horizontalAdvance(label) + 12);
        update();
    }

    [[nodiscard]] QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
    [[nodiscard]] QString accessibleLabel() const override { return text(); }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { click(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1 px pen on whole pixels and keeps the stroke inside the
        // widget. At 26 px high the box is 25 px, so the radius is 12.5 and the ends are half
        // circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = box.height() / 2;
        if (m_filled) {
            QPainterPath path;
            path.addRoundedRect(box, radius, radius);
            painter.fillPath(path, p.successSurface());
        }
        // A filled pill has no outline until it gets the focus; an outlined one keeps its border
        // and changes its colour to show focus.
        if (!m_filled || hasFocus()) {
            painter.setPen(QPen(hasFocus() ? p.accent() : p.borderStrong(), 1));
            painter.drawRoundedRect(box, radius, radius);
        }
        // The hover tint is laid over the border but before the glyph and text, which therefore
        // stay at full strength.
        if (underMouse() && !m_filled) {
            QPainterPath path;
            path.addRoundedRect(box, radius, radius);
            painter.fillPath(path, p.hover());
        }
        AppIcons::paint(painter, QRectF(10, (height() - 14) / 2.0, 14, 14), m_icon,
            m_filled ? p.success() : p.accent());
        painter.setFont(kitFont(12));
        painter.setPen(p.text());
        paintElidedText(painter, QRectF(30, 0, width() - 30 - 10, height()), text(),
            Qt::AlignLeft | Qt::AlignVCenter);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return and Enter click at key press and stop here. Other keys, Space among them, go to
        // the base class, which has its own handling for them.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    AppIcon m_icon;
    bool m_filled;
};

// The tab views keep their menu actions in std::function objects that the next rebuild replaces,
// so the coroutines take everything by value.
QCoro::Task<void> pageMenuTask(QPointer<SessionTabs> self, int index, QPoint at)
{
    if (self)
        co_await self->showPageMenu(index, at);
}

// Both pointers are tested before the call. The session is then passed on as a raw pointer, which
// holds because showSessionMenu reads it before its first wait.
QCoro::Task<void> sessionMenuTask(
    QPointer<SessionTabs> self, QPointer<TerminalSession> session, int number, QPoint at)
{
    if (self && session)
        co_await self->showSessionMenu(session, number, at);
}

// The number counts from one in session order, as on the tabs, so an entry in the all-tabs list
// can be matched to its tab.
QString sessionEntryLabel(int number, TerminalSession* session)
{
    return QString::number(number) + QStringLiteral("  ") + session->title()
        + QStringLiteral("  ·  ") + sessionStatusLabel(session->status());
}

} // namespace

// The two buttons are made without a parent; adding them to the layout gives them this widget as
// parent and owner. The pills are not made here: rebuildEnd adds them behind the buttons when the
// inputs ask for them.
SessionTabs::SessionTabs(AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_strip(new TabStrip(this))
    , m_new(new AppIconButton(kNewTerminal, 16, [] { return tx(u"New terminal", u"新开终端"); }))
    , m_allTabs(new AllTabsButton)
{
    setObjectName(QStringLiteral("shell.tabs"));
    setAccessibleName(tx(u"Tabs", u"标签"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    row->addWidget(m_strip, 1);
    row->addSpacing(4);
    m_new->setObjectName(QStringLiteral("tabs.new"));
    m_new->setBoxSize(28);
    m_new->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(m_new, 0, Qt::AlignVCenter);
    row->addWidget(m_allTabs, 0, Qt::AlignVCenter);
    connect(m_new, &QAbstractButton::clicked, this, [this] { openServerPicker(); });
    connect(m_allTabs, &QAbstractButton::clicked, this, [this] { openAllTabs(); });
    // The strip's signal goes straight to the button, so no count is kept in this class that could
    // fall out of step.
    connect(m_strip, &TabStrip::hiddenCountChanged, m_allTabs, &AllTabsButton::setHidden);
    setFixedHeight(heightFor(false));
}

void SessionTabs::setInputs(SessionTabsInputs inputs)
{
    // The inputs have to be stored first, since both rebuild steps and the lines below read
    // m_inputs. A leading inset of 70 gives a left margin of 78.
    m_inputs = std::move(inputs);
    layout()->setContentsMargins(m_inputs.leadingInset + 8, 0, 8, 0);
    setFixedHeight(heightFor(m_inputs.inTitleBar));
    rebuildTabs();
    rebuildEnd();
}

std::vector<TerminalSession*> SessionTabs::sessions() const
{
    // Without a registry the list is empty, so callers can loop over the result with no null test.
    if (SessionRegistry* registry = m_state.sessionsIfMade())
        return registry->sessionOrder();
    return {};
}

// A selected page outranks the current session: while this is true no session tab is marked as
// selected, even if `current` is set.
bool SessionTabs::pageSelection() const
{
    return std::any_of(m_inputs.pageTabs.begin(), m_inputs.pageTabs.end(),
        [](const PageTab& tab) { return tab.selected; });
}

std::vector<SessionTab*> SessionTabs::tabViews() const
{
    std::vector<SessionTab*> views;
    // A view destroyed elsewhere leaves a null guarded pointer in m_tabs; it is skipped, so the
    // result can be shorter than m_tabs.
    for (const auto& [identity, view] : m_tabs)
        if (view)
            views.push_back(view);
    return views;
}

// Lists the wanted identities in display order, finds or makes a view for each, refills every view
// with callbacks and inputs, then hands order and selection to the strip. Kept views are refilled
// too, because their index, number or handlers may have changed.
void SessionTabs::rebuildTabs()
{
    const std::vector<TerminalSession*> order = sessions();
    const bool pages = pageSelection();
    std::vector<TabIdentity> identities;
    std::optional<TabIdentity> selected;
    for (const PageTab& tab : m_inputs.pageTabs) {
        // A page is identified by its key with a null session, a session by its pointer with an
        // empty key.
        identities.push_back({tab.key, nullptr});
        // Should several pages be marked as selected, the strip is given the first.
        if (tab.selected && !selected)
            selected = identities.back();
    }
    for (TerminalSession* session : order)
        identities.push_back({{}, session});
    // `current` counts only if the registry still lists it. The test compares addresses and does
    // not read the session, so a pointer that has left the list is simply not selected.
    if (!pages && m_inputs.current
        && std::find(order.begin(), order.end(), m_inputs.current) != order.end())
        selected = TabIdentity {{}, m_inputs.current};

    // Keep the view of every identity still present; make the new ones; drop the rest.
    std::vector<std::pair<TabIdentity, QPointer<SessionTab>>> kept;
    for (const TabIdentity& identity : identities) {
        // An entry whose view has been destroyed does not match, so its identity gets a new view.
        const auto it = std::find_if(m_tabs.begin(), m_tabs.end(),
            [&](const auto& entry) { return entry.first == identity && entry.second; });
        SessionTab* view = nullptr;
        if (it != m_tabs.end()) {
            view = it->second;
            // Taking the match out of m_tabs means that what is left after the loop is exactly
            // what must go. With old tabs A, B, C and new ones B, D: B is reused, D is made, A and
            // C are deleted below.
            m_tabs.erase(it);
        } else {
            view = new SessionTab(m_strip->row());
        }
        kept.emplace_back(identity, view);
    }
    for (auto& [identity, view] : m_tabs)
        delete view.data();
    m_tabs = std::move(kept);

    QPointer<SessionTabs> self(this);
    std::vector<SessionTab*> views;
    const int pageCount = int(m_inputs.pageTabs.size());
    for (int i = 0; i < int(m_tabs.size()); ++i) {
        SessionTab* view = m_tabs[i].second;
        views.push_back(view);
        SessionTabInputs in;
        // Pages come first, so indexes below pageCount are pages and the rest are sessions
        // numbered from one. With two pages, index 3 is session number 2, found at order[1].
        if (i < pageCount) {
            const PageTab& page = m_inputs.pageTabs[i];
            view->setObjectName(QStringLiteral("tab-") + page.key);
            in.page = true;
            in.icon = page.icon;
            in.title = page.title;
            in.selected = page.selected;
            // Page actions are copied from the PageTab as they are, unlike the session actions
            // below, which look in m_inputs when they run.
            view->onSelect = page.select;
            view->onClose = page.close;
            // The index fits the present list of pages; the next rebuild sets a new callback with
            // the new index, and showPageMenu checks the range.
            view->onMenu = [self, i](QPoint at) { return pageMenuTask(self, i, at); };
        } else {
            const int number = i - pageCount + 1;
            TerminalSession* session = order[number - 1];
            QPointer<TerminalSession> guard(session);
            view->setObjectName(QStringLiteral("tab-") + QString::number(number));
            in.number = number;
            in.title = session->title();
            in.status = session->status();
            in.selected = !pages && session == m_inputs.current;
            view->onSelect = [self, guard] {
                if (self && guard && self->m_inputs.onShowTab)
                    self->m_inputs.onShowTab(guard);
            };
            view->onClose = [self, guard] {
                if (self && guard && self->m_inputs.onCloseSession)
                    self->m_inputs.onCloseSession(guard);
            };
            view->onMenu = [self, guard, number](
                               QPoint at) { return sessionMenuTask(self, guard, number, at); };
        }
        // `view` can be captured raw because the callback is stored in that same view and does not
        // need to outlive it.
        view->onFocused = [self, view] {
            if (self)
                self->m_strip->revealView(view);
        };
        // Moves the focus to a neighbour without selecting it. There is no wrap-around: a step of
        // -1 from index 0 gives -1 and does nothing.
        view->onStep = [self, i](int step) {
            if (!self)
                return;
            const int next = i + step;
            if (next >= 0 && next < int(self->m_tabs.size()) && self->m_tabs[next].second)
                self->m_tabs[next].second->setFocus(Qt::TabFocusReason);
        };
        view->setInputs(std::move(in));
    }
    // Tab reaches the tabs in the order they are shown, then the buttons after them.
    QWidget* previous = nullptr;
    for (SessionTab* view : views) {
        if (previous)
            setTabOrder(previous, view);
        previous = view;
    }
    if (previous)
        setTabOrder(previous, m_new);
    setTabOrder(m_new, m_allTabs);
    const int margin = m_inputs.inTitleBar ? 5 : 3;
    m_strip->setTabs(std::move(identities), selected, std::move(views), margin);
}

// Creates or removes the two pills to match the inputs. Each pill owns the layout item just before
// it, an 8 px gap, so the two have to be added and removed as a pair.
void SessionTabs::rebuildEnd()
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    // A label that is set but empty still shows the pill; what hides it is the absence of a label.
    if (m_inputs.mcpLabel) {
        if (!m_mcp) {
            auto* pill = new PillButton(kMcpIcon, true);
            pill->setObjectName(QStringLiteral("tabs.mcp"));
            connect(pill, &QAbstractButton::clicked, this, [this] {
                if (m_inputs.onMcp)
                    m_inputs.onMcp();
            });
            // Placed relative to the all-tabs button and not at the end, so this pill comes before
            // the assistant button even if that one is already there. The row is strip 0, gap 1,
            // new 2, all-tabs 3, which puts the gap at 4 and the pill at 5.
            row->insertSpacing(row->indexOf(m_allTabs) + 1, 8);
            row->insertWidget(row->indexOf(m_allTabs) + 2, pill, 0, Qt::AlignVCenter);
            m_mcp = pill;
        }
        // The cast holds because m_mcp is set only from the PillButton made above; the header sees
        // a plain QWidget since the class is local here. Label and tool tip are set on each pass,
        // so they follow the current language.
        static_cast<PillButton*>(m_mcp)->setLabel(QStringLiteral("MCP · ") + *m_inputs.mcpLabel);
        m_mcp->setToolTip(
            tx(u"An AI tool is connected through the MCP server: open settings to see or pause it",
                u"有 AI 工具正通过 MCP 服务连接:点击可在设置里查看或暂停"));
    } else if (m_mcp) {
        // The index must be read while the pill is still in the row. takeAt hands the spacer item
        // over to the caller, hence its delete; deleting the pill itself removes its own layout
        // item.
        const int at = row->indexOf(m_mcp);
        delete row->takeAt(at - 1); // its gap
        delete m_mcp;
        m_mcp = nullptr;
    }
    // This button exists only while the assistant is closed. It is appended to the row, which
    // keeps it last.
    if (!m_inputs.aiOpen) {
        if (!m_ai) {
            auto* ai = new PillButton(kAssistant, false);
            ai->setObjectName(QStringLiteral("tabs.ai"));
            connect(ai, &QAbstractButton::clicked, this, [this] {
                if (m_inputs.onToggleAi)
                    m_inputs.onToggleAi();
            });
            row->addSpacing(8);
            row->addWidget(ai, 0, Qt::AlignVCenter);
            m_ai = ai;
        }
        static_cast<PillButton*>(m_ai)->setLabel(tx(u"AI assistant", u"AI 助手"));
    } else if (m_ai) {
        const int at = row->indexOf(m_ai);
        delete row->takeAt(at - 1);
        delete m_ai;
        m_ai = nullptr;
    }
}

// Menus

SessionTabs::Entries SessionTabs::closeItems(
    int pageIndex, TerminalSession* clickedSession, Action close, Action show) const
{
    const std::vector<TerminalSession*> order = sessions();
    const int pageCount = int(m_inputs.pageTabs.size());
    // An index of -1, or one past the pages, means a session was clicked.
    const bool isPage = pageIndex >= 0 && pageIndex < pageCount;
    const int position = isPage ? pageIndex : -1;
    // Whether the clicked tab is the one now shown; a session can be that only when no page is
    // selected.
    const bool selected = isPage ? m_inputs.pageTabs[position].selected
                                 : !pageSelection() && clickedSession == m_inputs.current;

    AppMenuItem<Action> closeItem;
    closeItem.value = std::move(close);
    closeItem.label = tx(u"Close", u"关闭");
    closeItem.shortcut = AppShortcuts::keysOf(AppCommand::closeTab).value(0);
    closeItem.key = QStringLiteral("tab.menu.close");

    std::vector<PageTab> pages;
    for (int i = 0; i < pageCount; ++i)
        if (i != position)
            pages.push_back(m_inputs.pageTabs[i]);
    // A session closed while the menu was open is left out.
    std::vector<QPointer<TerminalSession>> others;
    // For a page, clickedSession is null, so every session lands in this list.
    for (TerminalSession* session : order)
        if (session != clickedSession)
            others.emplace_back(session);
    QPointer<SessionTabs> self(const_cast<SessionTabs*>(this));
    AppMenuItem<Action> othersItem;
    othersItem.label = tx(u"Close other tabs", u"关闭其他标签");
    othersItem.key = QStringLiteral("tab.menu.closeOthers");
    // Counts pages and sessions together, including the clicked tab: a single tab has no others to
    // close.
    othersItem.enabled = pageCount + int(order.size()) > 1;
    // The lists and the selection are fixed when the menu is built. If the clicked tab was not the
    // shown one, it is shown after the others have closed; if it was, nothing needs to be
    // switched.
    othersItem.value = [self, pages, others, showAfter = !selected, show] {
        if (!self)
            return;
        // A session object can still exist after leaving the registry, so a live pointer is not
        // enough: it must also be in the current list.
        const std::vector<TerminalSession*> open = self->sessions();
        std::vector<TerminalSession*> live;
        for (const auto& session : others)
            if (session && std::find(open.begin(), open.end(), session.data()) != open.end())
                live.push_back(session);
        self->closeMany(pages, live, showAfter, show);
    };
    return {std::move(closeItem), std::move(othersItem)};
}

// The lists are taken by value so they belong to the coroutine and not to the menu closure that
// started it. With nothing to close, or no handler set, it ends without running `show`.
QCoro::Task<void> SessionTabs::closeMany(std::vector<PageTab> pageTabs,
    std::vector<TerminalSession*> sessions, bool showAfter, Action show)
{
    if (pageTabs.empty() && sessions.empty())
        co_return;
    // A copy, because setInputs may replace the stored handler during the wait. The copy stays in
    // this coroutine's frame, so the function object and its captures last until the task is done.
    auto closeTabs = m_inputs.onCloseTabs;
    if (!closeTabs)
        co_return;
    QPointer<SessionTabs> self(this);
    QCoro::Task<bool> closing = closeTabs(std::move(pageTabs), std::move(sessions));
    const bool closed = co_await std::move(closing);
    // A refusal skips `show`, and so does a strip destroyed during the wait.
    if (closed && showAfter && show && self)
        show();
}

// The session must not be null: its status and server are read while the entries are built. The
// closures keep a guarded pointer, since they run later.
SessionTabs::Entries SessionTabs::sessionMenu(TerminalSession* session, int number) const
{
    QPointer<SessionTabs> self(const_cast<SessionTabs*>(this));
    QPointer<TerminalSession> guard(session);
    // Takes a pointer to a handler member of the inputs, not the handler itself. The lookup
    // happens when the action runs, so inputs replaced while the menu was open are respected, and
    // an unset handler does nothing.
    auto forSession = [self, guard](auto member) -> Action {
        return [self, guard, member] {
            if (self && guard && self->m_inputs.*member)
                (self->m_inputs.*member)(guard);
        };
    };
    Entries entries;
    AppMenuItem<Action> duplicate;
    duplicate.value = forSession(&SessionTabsInputs::onDuplicateSession);
    duplicate.label = tx(u"Duplicate terminal", u"复制终端");
    duplicate.key = QStringLiteral("tab.menu.duplicate");
    entries.push_back(std::move(duplicate));

    AppMenuItem<Action> reconnect;
    // This action calls the session directly instead of going through an input handler.
    reconnect.value = [guard] {
        if (guard)
            guard->start();
    };
    reconnect.label = tx(u"Reconnect", u"重新连接");
    reconnect.key = QStringLiteral("tab.menu.reconnect");
    // Decided when the menu is built; a status change while it is open does not update the entry.
    reconnect.enabled
        = session->status() == SessionStatus::failed || session->status() == SessionStatus::ended;
    entries.push_back(std::move(reconnect));

    AppMenuItem<Action> rename;
    rename.value = forSession(&SessionTabsInputs::onRenameSession);
    rename.label = tx(u"Rename…", u"重命名…");
    rename.key = QStringLiteral("tab.menu.rename");
    entries.push_back(std::move(rename));
    entries.push_back(AppMenuDivider {});

    AppMenuItem<Action> edit;
    // Id and server are copied now, so editing works even if the session is gone by the time the
    // entry is chosen.
    const int64_t serverId = session->server().id;
    const protocol::Server fallback = session->server();
    edit.value = [self, serverId, fallback] {
        if (!self || !self->m_inputs.onEditServer)
            return;
        // The state's record is preferred because it may be newer than the session's copy; the
        // copy serves when the id is not found.
        const protocol::Server* saved = self->m_state.server(serverId);
        self->m_inputs.onEditServer(saved ? *saved : fallback);
    };
    edit.label = tx(u"Edit server…", u"编辑服务器…");
    edit.key = QStringLiteral("tab.menu.editServer");
    entries.push_back(std::move(edit));
    entries.push_back(AppMenuDivider {});

    Q_UNUSED(number);
    for (auto& entry : closeItems(-1, session, forSession(&SessionTabsInputs::onCloseSession),
             forSession(&SessionTabsInputs::onShowTab)))
        entries.push_back(std::move(entry));
    return entries;
}

SessionTabs::Entries SessionTabs::pageMenu(int index) const
{
    // at() throws on a bad index, so callers must check the range, as showPageMenu does.
    const PageTab& page = m_inputs.pageTabs.at(index);
    Entries entries;
    if (page.newLocal) {
        AppMenuItem<Action> another;
        another.value = page.newLocal;
        another.label = tx(u"New terminal", u"新开终端");
        another.key = QStringLiteral("tab.menu.openAnother");
        entries.push_back(std::move(another));
    }
    if (page.rename) {
        AppMenuItem<Action> rename;
        rename.value = page.rename;
        rename.label = tx(u"Rename…", u"重命名…");
        rename.key = QStringLiteral("tab.menu.rename");
        entries.push_back(std::move(rename));
    }
    // The divider is added only if an optional entry came before it, so the menu cannot start with
    // one.
    if (!entries.empty())
        entries.push_back(AppMenuDivider {});
    for (auto& entry : closeItems(index, nullptr, page.close, page.select))
        entries.push_back(std::move(entry));
    return entries;
}

SessionTabs::Entries SessionTabs::allTabsList() const
{
    Entries entries;
    for (const PageTab& page : m_inputs.pageTabs) {
        AppMenuItem<Action> item;
        item.value = page.select;
        item.label = page.title;
        // The check mark takes the place of the page's own icon, so a selected page is shown
        // without it.
        item.icon = page.selected ? AppIcons::check : page.icon;
        entries.push_back(std::move(item));
    }
    const std::vector<TerminalSession*> order = sessions();
    if (!m_inputs.pageTabs.empty() && !order.empty())
        entries.push_back(AppMenuDivider {});
    const bool pages = pageSelection();
    QPointer<SessionTabs> self(const_cast<SessionTabs*>(this));
    for (int i = 0; i < int(order.size()); ++i) {
        TerminalSession* session = order[i];
        QPointer<TerminalSession> guard(session);
        AppMenuItem<Action> item;
        item.value = [self, guard] {
            if (self && guard && self->m_inputs.onShowTab)
                self->m_inputs.onShowTab(guard);
        };
        item.label = sessionEntryLabel(i + 1, session);
        item.icon = !pages && session == m_inputs.current ? AppIcons::check : AppIcons::terminal;
        entries.push_back(std::move(item));
    }
    // The placeholder is disabled and carries no action; runMenu ignores an empty action as well.
    if (entries.empty()) {
        AppMenuItem<Action> none;
        none.label = tx(u"No open terminals", u"还没有打开的终端");
        none.enabled = false;
        entries.push_back(std::move(none));
    }
    return entries;
}

// Entries are owned by the coroutine, and the chosen action is held in its frame, so a rebuild
// during the wait cannot destroy the closure being run.
QCoro::Task<void> SessionTabs::runMenu(Entries entries, QPoint globalPosition)
{
    QPointer<SessionTabs> self(this);
    const QPoint at = window()->mapFromGlobal(globalPosition);
    QCoro::Task<std::optional<Action>> menu = showAppMenu<Action>(this, at, std::move(entries));
    const std::optional<Action> chosen = co_await std::move(menu);
    // Ends quietly when the strip is gone, when no entry was chosen, or when the entry's action is
    // empty.
    if (!self || !chosen || !*chosen)
        co_return;
    (*chosen)();
    // The action itself may have destroyed the strip, so the pointer is tested a second time
    // before the signal.
    if (self)
        emit self->actionRun();
}

QCoro::Task<void> SessionTabs::showSessionMenu(
    TerminalSession* session, int number, QPoint globalPosition)
{
    // The entries are complete before the first wait, so the raw session pointer is not read after
    // it.
    Entries entries = sessionMenu(session, number);
    co_await runMenu(std::move(entries), globalPosition);
}

QCoro::Task<void> SessionTabs::showPageMenu(int index, QPoint globalPosition)
{
    // The index was captured at an earlier rebuild and may no longer fit the list of pages.
    if (index < 0 || index >= int(m_inputs.pageTabs.size()))
        co_return;
    Entries entries = pageMenu(index);
    co_await runMenu(std::move(entries), globalPosition);
}

void SessionTabs::openAllTabs()
{
    Entries entries = allTabsList();
    // The returned task is dropped on purpose of nothing waiting for it; a QCoro task starts at
    // once and runs on without its handle. The menu position is 4 px below the button's lower left
    // corner.
    runMenu(std::move(entries), m_allTabs->mapToGlobal(QPoint(0, m_allTabs->height() + 4)));
}

ServerPicker* SessionTabs::openServerPicker()
{
    QPointer<SessionTabs> self(this);
    ServerPicker::Actions actions;
    actions.connect = [self](protocol::Server server) {
        if (self && self->m_inputs.onConnect)
            self->m_inputs.onConnect(std::move(server));
    };
    actions.addServer = [self] {
        if (self && self->m_inputs.onAddServer)
            self->m_inputs.onAddServer();
    };
    actions.newLocalTerminal = [self] {
        if (self && self->m_inputs.onNewLocalTerminal)
            self->m_inputs.onNewLocalTerminal();
    };
    ServerPicker* picker = ServerPicker::open(m_state, std::move(actions), m_new);
    // The picker is the sender, so its raw pointer is valid while this slot runs. An empty action
    // means there is nothing to run.
    connect(picker, &ServerPicker::finished, this, [this, picker] {
        if (Action action = picker->chosen())
            runLater(std::move(action));
    });
    return picker;
}

void SessionTabs::runLater(Action action)
{
    // A zero timer runs the action on a later pass of the event loop, once the picker's signal
    // handling has returned. With `this` as context, the call is dropped if the strip is destroyed
    // first.
    QTimer::singleShot(0, this, [this, action = std::move(action)] {
        QPointer<SessionTabs> self(this);
        action();
        if (self)
            emit actionRun();
    });
}

void SessionTabs::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), kitPalette().panel());
}

void SessionTabs::changeEvent(QEvent* event)
{
    // Renews the accessible name alone; pill labels and tool tips change with the next setInputs.
    if (event->type() == QEvent::LanguageChange)
        setAccessibleName(tx(u"Tabs", u"标签"));
    QWidget::changeEvent(event);
}

} // namespace tarnwick

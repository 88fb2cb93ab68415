// What the shell does on its own initiative: keyboard commands, the side panels, the window
// channel and the reactions to the MCP service and the sync controller.
#include "shell/app_shell.h"

#include "sync/password_dialogs.h"
#include "sync/sync_controller.h"
#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "notes/notes_controller.h"
#include "rdp/rdp_pane.h"
#include "platform/method_channel.h"
#include "servers/servers_controller.h"
#include "state/app_state.h"
#include "state/choice_reporting.h"
#include "state/session_registry.h"
#include "terminal/local_terminals.h"
#include "theme/theme_controller.h"
#include "platform/next_signal.h"
#include "widgets/short_message.h"
#include "widgets/toast_host.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tarnwick {

using protocol::Server;

// Keyboard

bool AppShell::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && watched == m_pageArea) {
        // The page area follows the bars above and below it, whose heights change with the
        // language and the fonts: the pages fill it again, not the size it had when they were
        // made.
        for (auto& [key, page] : m_keyed)
            if (page)
                page->setGeometry(m_pageArea->rect());
        return false;
    }
    if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (m_disposed || !widget || widget->window() != window())
        return false;
    if (type == QEvent::KeyPress)
        return onKey(KeyInput::from(*static_cast<QKeyEvent*>(event)));
    // Every press passes the title-bar log once, on its first receiver.
    auto* press = static_cast<QMouseEvent*>(event);
    static quint64 lastStamp = 0;
    if (press->timestamp() != lastStamp || lastStamp == 0) {
        lastStamp = press->timestamp();
        m_zoom->onPointerDown(mapFromGlobal(press->globalPosition()), press->buttons());
    }
    return false;
}

bool AppShell::onKey(const KeyInput& input)
{
    if (m_disposed)
        return false;
    const auto match = AppShortcuts::match(input);
    if (!match || !isOnTop())
        return false;
    perform(*match);
    return true;
}

void AppShell::perform(const AppShortcutMatch& match)
{
    if (m_disposed)
        return;
    SessionRegistry& sessions = m_state.sessions();
    const auto selected = m_state.selected();
    switch (match.command) {
    case AppCommand::newTerminal:
        if (m_pages.page == ShellPage::local || !selected)
            openLocalTerminal();
        else
            m_servers->connectTo(*selected);
        return;
    case AppCommand::closeTab:
        switch (m_pages.page) {
        case ShellPage::server:
            if (TerminalSession* tab = activeTab())
                closeSession(tab);
            return;
        case ShellPage::note:
            m_notes->closeNoteTab();
            return;
        case ShellPage::forwards:
        case ShellPage::station:
        case ShellPage::beacon:
        case ShellPage::credentials:
        case ShellPage::settings:
        case ShellPage::account:
            closePage(m_pages.page);
            return;
        case ShellPage::preview:
            if (m_pages.previewId)
                change([this] { m_pages.dropPreview(*m_pages.previewId); });
            return;
        case ShellPage::activity:
            if (m_pages.activityScope)
                closeActivity(*m_pages.activityScope);
            return;
        case ShellPage::local:
            if (m_pages.localSession)
                closeLocal(m_pages.localSession);
            return;
        case ShellPage::desktop:
            if (m_pages.desktopSession)
                closeDesktop(m_pages.desktopSession);
            return;
        }
        return;
    case AppCommand::nextTab:
    case AppCommand::previousTab: {
        const auto& order = sessions.sessionOrder();
        if (order.empty())
            return;
        const int count = int(order.size());
        const int step = match.command == AppCommand::nextTab ? 1 : -1;
        TerminalSession* active = activeTab();
        const auto it = std::find(order.begin(), order.end(), active);
        int next;
        if (!active || it == order.end())
            next = step > 0 ? 0 : count - 1;
        else
            next = ((int(it - order.begin()) + step) % count + count) % count;
        showTab(order[next]);
        return;
    }
    case AppCommand::goToTab: {
        const int n = match.tab.value_or(0);
        const auto& order = sessions.sessionOrder();
        if (n >= 1 && n <= int(order.size()))
            showTab(order[n - 1]);
        return;
    }
    case AppCommand::fontLarger:
    case AppCommand::fontSmaller:
    case AppCommand::fontReset: {
        const TerminalFont& font = m_themes.terminalFont();
        const double size = match.command == AppCommand::fontReset ? TerminalFont::kDefaultSize
            : match.command == AppCommand::fontLarger              ? font.size + 1
                                                                   : font.size - 1;
        const TerminalFont next = font.copyWith(std::nullopt, size);
        QCoro::Task<void> setting = m_themes.setTerminalFont(next);
        runReportingChoice(this, std::move(setting));
        return;
    }
    case AppCommand::clearTerminal:
        if (m_pages.page == ShellPage::local) {
            if (m_pages.localSession)
                m_state.sessions()
                    .localTerminals()
                    .focusedPane(m_pages.localSession)
                    ->clearScreen();
        } else if (TerminalSession* shown = viewedTerminal(selected)) {
            shown->clearScreen();
        }
        return;
    case AppCommand::toggleAi:
        setAiOpen(m_rightPanel != RightPanel::ai);
        return;
    case AppCommand::toggleSidebar:
        toggleSidebar();
        return;
    case AppCommand::openSettings:
        openSettings();
        return;
    }
}

// Side panels

void AppShell::toggleSidebar()
{
    if (m_sidebarSqueezed) {
        closeRight();
        return;
    }
    if (m_state.sidebarOpen()) {
        QCoro::Task<void> closing = m_state.setSidebarOpen(false);
        runReportingChoice(this, std::move(closing));
        return;
    }
    // The list takes its room from the workspace, as it does in the smallest window at start:
    // the window grows for it only beside the right-hand panel.
    QPointer<AppShell> self(this);
    [](QPointer<AppShell> self, bool withRight) -> QCoro::Task<void> {
        co_await self->makeRoom(true, withRight, true, withRight);
        if (!self)
            co_return;
        QCoro::Task<void> opening = self->m_state.setSidebarOpen(true);
        co_await runReportingChoice(self, std::move(opening));
    }(self, m_rightPanel.has_value());
}

void AppShell::toggleSidebarView(int view)
{
    const auto wanted = static_cast<SidebarView>(view);
    if (wanted != m_state.sidebarView()) {
        QCoro::Task<void> switching = m_state.setSidebarView(wanted);
        runReportingChoice(this, std::move(switching));
        if (m_state.sidebarOpen() && !m_sidebarSqueezed)
            return;
    }
    toggleSidebar();
}

void AppShell::showCloud()
{
    if (!(m_state.sidebarOpen() && !m_sidebarSqueezed
            && m_state.sidebarView() == SidebarView::cloud))
        toggleSidebarView(int(SidebarView::cloud));
}

void AppShell::openRight(RightPanel panel)
{
    if (m_rightPanel == panel)
        return;
    if (m_rightPanel) {
        showRight(panel);
        return;
    }
    // A window without room for the open sidebar beside the panel's least width keeps its size:
    // the panel opens beside the workspace and the sidebar gives way to it, instead of the
    // window growing past what the user chose.
    const bool sidebarFits = m_state.sidebarOpen() && width() >= minWindowWidth(true, true);
    const bool keepWidth = m_state.sidebarOpen() && !sidebarFits;
    [](QPointer<AppShell> self, RightPanel panel, bool withSidebar,
        bool keepWidth) -> QCoro::Task<void> {
        co_await self->makeRoom(false, true, withSidebar, !keepWidth);
        if (self)
            self->showRight(panel);
    }(QPointer<AppShell>(this), panel, sidebarFits, keepWidth);
}

void AppShell::showRight(std::optional<RightPanel> panel)
{
    const bool wasOpen = m_rightPanel.has_value();
    m_rightPanel = panel;
    if (panel)
        m_lastRightPanel = *panel;
    if (wasOpen != panel.has_value()) {
        // TARNWICK_NO_ANIMATIONS asks for the end state at once.
        const bool animate = qEnvironmentVariableIsEmpty("TARNWICK_NO_ANIMATIONS");
        m_slide.stop();
        if (animate) {
            m_slide.setDirection(
                panel ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
            m_slide.setEasingCurve(panel ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
            m_slide.start();
        } else {
            m_slide.setCurrentTime(panel ? kPanelAnimation : 0);
        }
    }
    rebuild();
}

void AppShell::closeRight()
{
    if (m_rightPanel)
        showRight(std::nullopt);
}

void AppShell::setAiOpen(bool open)
{
    if (open)
        openRight(RightPanel::ai);
    else if (m_rightPanel == RightPanel::ai)
        closeRight();
}

// The window channel

QCoro::Task<void> AppShell::makeRoom(bool growLeft, bool withRight, bool withSidebar, bool widen)
{
    // Without widening, the window keeps its width: no minimum above it either.
    const int min = widen ? minWindowWidth(withSidebar, withRight)
                          : heldMinWindowWidth(withSidebar, withRight, width());
    m_minWidth = min;
    if (!m_window)
        co_return;
    QVariantMap limits;
    limits.insert(QStringLiteral("min"), double(min));
    if (widen)
        limits.insert(
            QStringLiteral("ensure"), double(ensureWindowWidth(growLeft, withRight, withSidebar)));
    limits.insert(
        QStringLiteral("side"), growLeft ? QStringLiteral("left") : QStringLiteral("right"));
    // The answer, a failure or 600 ms, whichever comes first.
    QPointer<QTimer> timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->start(kRoomWait);
    const auto ask = [](QPointer<MethodChannel> channel, QVariantMap limits,
                         QPointer<QTimer> timer) -> QCoro::Task<void> {
        try {
            if (channel)
                co_await channel->invoke(QStringLiteral("setWidthLimits"), limits);
        } catch (...) {
        }
        if (timer)
            timer->start(0);
    };
    ask(m_window, limits, timer);
    // NextSignal, not QCoro's awaiter: that one keeps the timer's private-signal argument by
    // reference to the null pointer Qt passes for it, and never resumes when the timer is
    // deleted with the shell.
    if (timer)
        co_await NextSignal(timer.data(), &QTimer::timeout);
    if (timer)
        timer->deleteLater();
}

void AppShell::syncMinWidth()
{
    if (m_disposed)
        return;
    // A sidebar squeezed out by the right panel takes no room, so it asks for none; and a window
    // narrower than its open parts asks for no more than it has: either would grow the window the
    // user (or the window manager) kept narrow.
    const int min = heldMinWindowWidth(
        m_state.sidebarOpen() && !m_sidebarSqueezed, m_rightPanel.has_value(), width());
    if (m_minWidth == min)
        return;
    m_minWidth = min;
    if (!m_window)
        return;
    QVariantMap limits;
    limits.insert(QStringLiteral("min"), double(min));
    [](QPointer<MethodChannel> channel, QVariantMap limits) -> QCoro::Task<void> {
        try {
            if (channel)
                co_await channel->invoke(QStringLiteral("setWidthLimits"), limits);
        } catch (...) {
        }
    }(m_window, limits);
}

QCoro::Task<QVariant> AppShell::handleWindowCall(QString method, QVariant argument)
{
    if (method == u"titleBarDoubleClick") {
        // Anything but a list of two numbers is answered no.
        const QVariantList point = argument.toList();
        if (argument.typeId() != QMetaType::QVariantList || point.size() != 2)
            co_return false;
        bool xOk = false;
        bool yOk = false;
        const double x = point[0].toDouble(&xOk);
        const double y = point[1].toDouble(&yOk);
        const auto isNumber = [](const QVariant& v) {
            const int id = v.typeId();
            return id == QMetaType::Double || id == QMetaType::Int || id == QMetaType::LongLong
                || id == QMetaType::Float || id == QMetaType::UInt || id == QMetaType::ULongLong;
        };
        if (!xOk || !yOk || !isNumber(point[0]) || !isNumber(point[1]))
            co_return false;
        co_return m_zoom->isEmptyDoubleClick(QPointF(x, y));
    }
    if (method == u"openSettings") {
        openSettings();
        co_return QVariant();
    }
    if (method == u"mcpPauseAll") {
        QPointer<McpController> mcp(&m_state.mcp());
        co_await mcp->pauseAll();
        co_return QVariant();
    }
    if (method == u"fullScreenChanged") {
        const bool full = argument.typeId() == QMetaType::Bool && argument.toBool();
        change([&] {
            m_fullScreen = full;
            m_zoom->setEnabled(!full);
        });
        co_return QVariant();
    }
    co_return QVariant();
}

// Service reactions

void AppShell::onMcpChanged()
{
    if (m_disposed)
        return;
    // The desktops' in-use bars and the tab strip's label follow the service.
    for (const auto& [key, page] : m_keyed)
        if (auto* pane = qobject_cast<RdpPane*>(page.data()))
            pane->refreshInUse();
    scheduleRebuild();
    // While the service listens the program keeps running with its window closed.
    const bool running = m_state.mcp().running();
    if (m_keepRunning != running) {
        m_keepRunning = running;
        if (m_window) {
            QVariantMap menu;
            menu.insert(QStringLiteral("on"), running);
            menu.insert(QStringLiteral("show"), tx(u"Show Tarnwick", u"显示 Tarnwick"));
            menu.insert(QStringLiteral("running"), tx(u"MCP server running", u"MCP 服务运行中"));
            menu.insert(QStringLiteral("pauseAll"), tx(u"Pause all tokens", u"暂停全部令牌"));
            menu.insert(QStringLiteral("quit"), tx(u"Quit Tarnwick", u"退出 Tarnwick"));
            [](QPointer<MethodChannel> channel, QVariantMap menu) -> QCoro::Task<void> {
                try {
                    if (channel)
                        co_await channel->invoke(QStringLiteral("setKeepRunning"), menu);
                } catch (...) {
                }
            }(m_window, menu);
        }
    }
}

void AppShell::askSyncPassword()
{
    if (m_disposed || m_state.disposed())
        return;
    // Taken only while the window is free: otherwise the request waits for the next change.
    if (!isOnTop())
        return;
    if (!m_state.sync().takePasswordPrompt())
        return;
    showMasterPassword();
}

void AppShell::showMasterPassword()
{
    // The master password's key is kept under the profile's vault: while that is locked the
    // dialog could only fail. The sync settings say to resolve the vault first, under the
    // banner that resets it. Asked from the window or from a popup that is just closing.
    if (m_disposed)
        return;
    if (m_state.vaultLocked())
        change([&] { m_pages.openSettings(QStringLiteral("sync")); });
    else
        showSyncPasswordDialog(this, &m_state.sync());
}

void AppShell::showNotice(const QString& text)
{
    ToastHost::of(this)->showNow(new ShortMessage(text));
}

// The note tab and dock, as the notes controller asks for them.

void AppShell::showNoteTab(std::optional<QString> noteId)
{
    changePages([&](ShellPageModel& pages) {
        if (noteId)
            pages.noteId = noteId;
        pages.page = ShellPage::note;
    });
}

void AppShell::closeNoteTab()
{
    changePages([](ShellPageModel& pages) { pages.close(ShellPage::note); });
}

void AppShell::dropTabNote()
{
    changePages([](ShellPageModel& pages) { pages.noteGone(); });
}

QWidget* AppShell::dockNote(const QString& noteId)
{
    changePages([&](ShellPageModel& pages) { pages.dockedNoteId = noteId; });
    openRight(RightPanel::note);
    return m_right;
}

void AppShell::closeNoteDock()
{
    closeRight();
}

} // namespace tarnwick

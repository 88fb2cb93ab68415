#include "terminal/terminal_pane.h"

#include "state/session_registry.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_screen.h"
#include "terminal/terminal_session.h"
#include "l10n/localization.h"
#include "theme/theme_controller.h"
#include "widgets/app_button.h"
#include "widgets/copyable_text.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSysInfo>

namespace tarnwick {

namespace {

const QMargins kPadding(8, 6, 8, 6);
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
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, kRadius, kRadius);
        painter.fillPath(shape, palette.terminal());
        if (!frames.empty()) {
            painter.save();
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
    m_block->hide();
    if (registry)
        connect(registry, &SessionRegistry::changed, this, &TerminalPane::relayout);
    connect(&m_themes, &ThemeController::changed, this, &TerminalPane::applySettings);
}

TerminalScreen* TerminalPane::makeScreen()
{
    auto* screen = new TerminalScreen(nullptr, nullptr, m_block);
    screen->setPadding(kPadding);
    screen->setTextStyle(m_themes.terminalFont().textStyle());
    screen->setCursorShape(m_themes.cursorShape());
    screen->setCursorBlink(m_themes.cursorBlink());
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
    for (auto& [session, screen] : m_screens)
        if (screen)
            apply(screen);
    if (m_localScreen)
        apply(m_localScreen);
    applyHeader();
}

void TerminalPane::setAddress(const TerminalAddress& address)
{
    m_addressShown = address;
    applyHeader();
}

void TerminalPane::applyHeader()
{
    const AppPalette& palette = kitPalette();
    if (m_local) {
        if (m_address)
            m_address->hide();
        if (!m_localHeader) {
            m_localHeader = new QLabel(m_block);
            m_localHeader->setObjectName(QStringLiteral("local.header"));
            m_localHeader->setTextFormat(Qt::PlainText);
            m_localHeader->setFont(kitMonoFont(12));
        }
        QPalette colours = m_localHeader->palette();
        colours.setColor(QPalette::WindowText, palette.textMuted());
        m_localHeader->setPalette(colours);
        const QString full
            = localTerminalHeader(qEnvironmentVariable("USER"), QSysInfo::machineHostName());
        const int room = std::max(0, m_block->width() - 2 * kHeaderInset);
        m_localHeader->setText(
            QFontMetrics(m_localHeader->font()).elidedText(full, Qt::ElideRight, room));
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
    m_address->setGeometry(kHeaderInset, (kHeaderHeight - height) / 2,
        std::min(room, m_address->sizeHint().width()), height);
    m_address->show();
}

QRect TerminalPane::terminalArea() const
{
    return m_block->rect().adjusted(1, kHeaderHeight, -1, -1);
}

TerminalScreen* TerminalPane::screen() const
{
    if (m_local)
        return m_localScreen;
    return screenOf(session());
}

TerminalSession* TerminalPane::session() const
{
    if (!m_tab)
        return nullptr;
    return m_registry ? m_registry->focusedPane(m_tab) : m_tab.data();
}

TerminalScreen* TerminalPane::screenOf(const TerminalSession* session) const
{
    const auto it = m_screens.find(session);
    return it == m_screens.end() ? nullptr : it->second.data();
}

TerminalSession* TerminalPane::sessionOf(const QObject* screen) const
{
    for (const auto& [session, view] : m_screens)
        if (view == screen)
            return const_cast<TerminalSession*>(session);
    return nullptr;
}

int TerminalPane::paneCount() const
{
    const PaneLayout* layout = m_registry && m_tab ? m_registry->panesOf(m_tab) : nullptr;
    return layout ? layout->count() : 1;
}

void TerminalPane::showSession(TerminalSession* tab)
{
    m_local = nullptr;
    if (m_tab != tab)
        m_takeFocus = m_takeFocus || hasFocus() || isAncestorOf(window()->focusWidget());
    m_tab = tab;
    relayout();
}

void TerminalPane::showLocal(LocalTerminalSession* session)
{
    m_tab = nullptr;
    m_local = session;
    if (!m_localScreen) {
        m_localScreen = makeScreen();
        m_localScreen->setPadding(kPadding);
    }
    if (session && m_localScreen->terminal() != &session->terminal())
        m_localScreen->setTerminal(&session->terminal(), &session->controller());
    else if (!session)
        m_localScreen->setTerminal(nullptr, nullptr);
    relayout();
}

void TerminalPane::relayout()
{
    m_block->frames.clear();
    m_block->setObjectName(
        m_local ? QStringLiteral("local.block") : QStringLiteral("terminal.block"));
    m_block->setGeometry(rect().marginsRemoved(QMargins(kMargin, kMargin, kMargin, kMargin)));
    applyHeader();
    // Views whose terminal is gone, or no longer open, go.
    std::vector<TerminalSession*> open;
    if (m_registry)
        open = m_registry->allTerminals();
    else if (m_tab)
        open.push_back(m_tab);
    for (auto it = m_screens.begin(); it != m_screens.end();) {
        const bool stillOpen = std::find(open.begin(), open.end(), it->first) != open.end();
        if (!it->second || !stillOpen) {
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
    if (m_local) {
        for (auto& [session, screen] : m_screens)
            screen->hide();
        if (m_empty)
            m_empty->hide();
        m_block->show();
        m_localScreen->setGeometry(terminalArea());
        m_localScreen->setAccessibleName(m_local->title());
        m_localScreen->show();
        setFocusProxy(m_localScreen);
        update();
        return;
    }
    if (m_localScreen)
        m_localScreen->hide();

    if (m_tab && std::find(open.begin(), open.end(), m_tab.data()) == open.end())
        m_tab = nullptr;
    std::vector<std::pair<TerminalSession*, QRectF>> rooms;
    TerminalSession* focused = m_tab;
    if (m_tab) {
        if (const PaneLayout* layout = m_registry ? m_registry->panesOf(m_tab) : nullptr) {
            rooms = layout->geometry(QRectF(terminalArea()), kGap);
            focused = layout->focused();
        } else {
            rooms.emplace_back(m_tab, QRectF(terminalArea()));
        }
    }
    if (!m_tab && !m_local) {
        if (!m_empty || m_emptyShown != emptyAddress) {
            if (m_empty) {
                m_empty->hide();
                m_empty->deleteLater();
            }
            auto* connect = new AppButton(AppButton::Kind::filled, tx(u"Connect", u"连接"));
            connect->setObjectName(QStringLiteral("terminal.connect"));
            QObject::connect(connect, &QAbstractButton::clicked, this, [this] {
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
    m_block->setVisible(m_tab != nullptr);
    const bool split = rooms.size() > 1;
    std::vector<TerminalScreen*> shown;
    for (const auto& [session, room] : rooms) {
        QPointer<TerminalScreen>& slot = m_screens[session];
        if (!slot)
            slot = makeScreen();
        TerminalScreen* view = slot;
        if (view->terminal() != &session->terminal())
            view->setTerminal(&session->terminal(), &session->controller());
        const QRect r = room.toAlignedRect();
        view->setGeometry(split ? r.adjusted(1, 1, -1, -1) : r);
        view->setAccessibleName(split ? tx(u"%1, pane %2 of %3", u"%1,窗格 %2/%3")
                                            .arg(session->title())
                                            .arg(shown.size() + 1)
                                            .arg(rooms.size())
                                      : session->title());
        view->show();
        shown.push_back(view);
        if (split)
            m_block->frames.emplace_back(r, session == focused);
    }
    for (auto& [session, screen] : m_screens)
        if (std::find(shown.begin(), shown.end(), screen.data()) == shown.end())
            screen->hide();
    TerminalScreen* target = focused ? screenOf(focused) : nullptr;
    setFocusProxy(target);
    const QWidget* hasKeys = window()->focusWidget();
    const bool keysHere = hasKeys && (hasKeys == this || isAncestorOf(hasKeys));
    if (target && (m_takeFocus || (keysHere && hasKeys != target))) {
        m_takeFocus = false;
        target->setFocus(Qt::OtherFocusReason);
    }
    m_block->update();
    update();
}

void TerminalPane::split(SplitDirection direction)
{
    if (!m_registry || !m_tab)
        return;
    m_takeFocus = true;
    m_registry->splitPane(m_tab, direction, {});
    relayout();
}

void TerminalPane::closePane()
{
    if (!m_registry || !m_tab || paneCount() < 2)
        return;
    TerminalSession* tab = m_tab;
    TerminalSession* pane = session();
    const int64_t serverId = tab->server().id;
    const auto& before = m_registry->sessionsOf(serverId);
    const auto index = std::find(before.begin(), before.end(), tab) - before.begin();
    m_takeFocus = true;
    m_registry->closePane(tab, pane);
    if (pane == tab) {
        // The tab goes on, in its place, with another of its terminals.
        const auto& after = m_registry->sessionsOf(serverId);
        m_tab = index < qsizetype(after.size()) ? after[size_t(index)] : nullptr;
    }
    relayout();
}

void TerminalPane::moveFocus(PaneMove move)
{
    if (!m_registry || !m_tab)
        return;
    const PaneLayout* layout = m_registry->panesOf(m_tab);
    if (!layout)
        return;
    if (TerminalSession* to = layout->neighbour(layout->focused(), move)) {
        m_takeFocus = true;
        m_registry->focusPane(m_tab, to);
        relayout();
    }
}

bool TerminalPane::onPaneKey(const QKeyEvent& event)
{
    if (!m_tab || !m_registry)
        return false;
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
        closePane();
        return true;
    case Qt::Key_Left:
        if (split)
            moveFocus(PaneMove::left);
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
    if (event->type() == QEvent::KeyPress && watched != m_localScreen) {
        if (onPaneKey(*static_cast<QKeyEvent*>(event)))
            return true;
    } else if (event->type() == QEvent::FocusIn && m_tab && m_registry) {
        if (TerminalSession* pane = sessionOf(watched))
            m_registry->focusPane(m_tab, pane);
    }
    return QWidget::eventFilter(watched, event);
}

void TerminalPane::runMenu(TerminalScreen* screen, QPoint at)
{
    TerminalSession* pane = sessionOf(screen);
    if (pane && m_tab && m_registry)
        m_registry->focusPane(m_tab, pane);
    const bool forServer = m_tab != nullptr;
    const bool selected = screen->terminal() && screen->controller()
        && selectedTextOf(*screen->terminal(), *screen->controller()).has_value();
    const std::optional<int> panes
        = forServer && m_registry ? std::optional<int>(paneCount()) : std::nullopt;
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
            if (TerminalSession* session = self->sessionOf(screen))
                session->clearScreen();
            else if (self->m_local && screen == self->m_localScreen)
                self->m_local->clearScreen();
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
    if (!m_block->isVisible())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().terminalGutter());
}

} // namespace tarnwick

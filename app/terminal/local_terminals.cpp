/*
 * Runs local shells in terminal tabs and their split panes. A LocalTerminalSession joins a
 * terminal model to a backend shell: typed bytes go through the ordered writer to the shell, and
 * shell events come back through a paced subscription into the model. When a shell ends the
 * session stays, and Enter starts another in the same terminal. LocalTerminals creates the
 * sessions, keeps the tab list and the pane layouts in step, and passes on each session's changed
 * signal until that session is ended.
 */
#include "terminal/local_terminals.h"

#include "backend/core_backend.h"
#include "backend/local_shell.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "terminal/terminal_controller.h"
#include "terminal/ordered_writer.h"
#include "terminal/terminal_model.h"
#include "terminal/terminal_session.h"

#include <QLocale>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <clocale>
#include <locale.h>

namespace tarnwick {

namespace {

constexpr int kProgress = 36;
constexpr int kFailure = 31;

// Runs a task whose outcome nobody waits for and swallows its exception. The task is taken by
// value so that it lives in this coroutine's frame until it finishes.
QCoro::Task<void> ignoring(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

QString platformHome()
{
    const QByteArray home = qgetenv("HOME");
    // Only an unset HOME becomes "/"; one that is set but empty stays empty.
    return home.isNull() ? QStringLiteral("/") : QString::fromLocal8Bit(home);
}

bool localeUsable(const QString& name)
{
    const QByteArray utf8 = name.toUtf8();
    // newlocale gives null when the system lacks the locale. The handle is only a probe: it is
    // never made current, so the process keeps its own locale, and it must be freed.
    locale_t handle = newlocale(LC_CTYPE_MASK, utf8.constData(), locale_t(0));
    if (!handle)
        return false;
    freelocale(handle);
    return true;
}

// Adds LANG only when none of the three variables has a value; an empty one counts as unset. With
// the locale "de_DE" the candidate is "de_DE.UTF-8", used if installed; otherwise en_US.UTF-8 is
// tried, and C.UTF-8 is the last resort, taken without a check.
EnvironmentAdditions localeEnvironment(const QMap<QString, QString>& environment,
    const std::function<bool(const QString&)>& installed, const QLocale& locale)
{
    for (const char* key : {"LANG", "LC_ALL", "LC_CTYPE"}) {
        if (!environment.value(QString::fromLatin1(key)).isEmpty())
            return {};
    }
    // "zh_CN" and the like: QLocale already gives the current codes of legacy ones.
    const QString name = locale.name();
    const int underscore = name.indexOf(u'_');
    std::optional<QString> candidate;
    // A name without an underscore, such as "C", gives no candidate.
    if (underscore > 0 && locale.territory() != QLocale::AnyTerritory)
        candidate
            = name.left(underscore) + u'_' + name.mid(underscore + 1) + QStringLiteral(".UTF-8");
    QString lang;
    if (candidate && installed(*candidate))
        lang = *candidate;
    else if (installed(QStringLiteral("en_US.UTF-8")))
        lang = QStringLiteral("en_US.UTF-8");
    else
        lang = QStringLiteral("C.UTF-8");
    return {{QStringLiteral("LANG"), lang}};
}

EnvironmentAdditions platformShellEnvironment()
{
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> environment;
    for (const char* key : {"LANG", "LC_ALL", "LC_CTYPE"}) {
        const QString k = QString::fromLatin1(key);
        if (process.contains(k))
            environment.insert(k, process.value(k));
    }
    return localeEnvironment(environment, localeUsable, QLocale());
}

LocalTerminalSession::LocalTerminalSession(
    int number, QString home, EnvironmentAdditions environment, QObject* parent)
    : QObject(parent)
    , m_number(number)
    , m_home(std::move(home))
    , m_environment(std::move(environment))
    , m_terminal(new TerminalModel(80, 24, TerminalModel::kDefaultScrollback, this))
    , m_controller(new TerminalController(this))
    , m_writer(new OrderedWriter(this))
{
    m_terminal->onOutput = [this](const QByteArray& bytes) { sendInput(QString::fromUtf8(bytes)); };
    // Output counts as handled for the backend's flow control only once it is parsed.
    m_terminal->onConsumed = [this](qsizetype bytes) { m_tickets.parsed(bytes); };
    m_terminal->onResize = [this](int columns, int rows) {
        // The shell learns the new size at once, while changed waits for the next turn of the
        // event loop, so its listeners do not run inside the model's resize.
        resizeNow(columns, rows);
        QTimer::singleShot(0, this, [this] {
            if (!m_disposed)
                emit changed();
        });
    };
}

LocalTerminalSession::LocalTerminalSession(int number, QObject* parent)
    : LocalTerminalSession(number, platformHome(), {}, parent)
{
}

LocalTerminalSession::~LocalTerminalSession()
{
    // The qualified call names this class's own dispose, since a destructor does not dispatch to a
    // derived class.
    if (!m_disposed)
        LocalTerminalSession::dispose();
}

QString LocalTerminalSession::defaultTitle() const
{
    return m_number == 1 ? tx(u"Local", u"本机") : tx(u"Local %1", u"本机 %1").arg(m_number);
}

void LocalTerminalSession::rename(const QString& name)
{
    const QString trimmed = name.trimmed();
    // A blank name clears the stored title, while "  build " is stored as "build".
    const std::optional<QString> next
        = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    if (next == m_title)
        return;
    m_title = next;
    emit changed();
}

void LocalTerminalSession::standFor(const LocalTerminalSession& tab)
{
    if (m_number == tab.m_number && m_title == tab.m_title)
        return;
    m_number = tab.m_number;
    m_title = tab.m_title;
    emit changed();
}

bool LocalTerminalSession::busy() const
{
    // The flag answers before the shell is asked. Without a running shell, or when the query
    // throws, the session counts as not busy.
    if (m_busy)
        return true;
    if (!m_shell || m_status != LocalTerminalStatus::running)
        return false;
    try {
        return m_shell->busy();
    } catch (...) {
        return false;
    }
}

void LocalTerminalSession::clearScreen()
{
    ++m_clears;
    clearTerminalScreen(*m_terminal, *m_controller);
}

std::optional<QString> LocalTerminalSession::selectedText() const
{
    return selectedTextOf(*m_terminal, *m_controller);
}

int LocalTerminalSession::columns() const
{
    return m_terminal->columns();
}

int LocalTerminalSession::rows() const
{
    return m_terminal->rows();
}

void LocalTerminalSession::setSize(int columns, int rows)
{
    m_terminal->resize(columns, rows);
}

void LocalTerminalSession::setStatus(LocalTerminalStatus status)
{
    if (m_disposed)
        return;
    m_status = status;
    emit changed();
}

void LocalTerminalSession::note(const QString& text, int colour)
{
    if (m_disposed)
        return;
    // Output still queued is written first, so the note appears after it. The last argument tells
    // noteBytes whether the cursor has left the first column.
    m_terminal->drain();
    m_terminal->write(
        QByteArrayView(TerminalSession::noteBytes(text, colour, m_terminal->cursorColumn() != 0)));
}

QCoro::Task<void> LocalTerminalSession::start()
{
    if (m_disposed || m_status == LocalTerminalStatus::running)
        co_return;
    setStatus(LocalTerminalStatus::starting);
    const int columns = m_terminal->columns();
    const int rows = m_terminal->rows();
    EnvironmentMap environment;
    for (auto it = m_environment.cbegin(); it != m_environment.cend(); ++it)
        environment.emplace_back(it.key().toStdString(), it.value().toStdString());
    const std::string home = m_home.toStdString();
    // The session may be deleted while the shell opens, so a guarded pointer is kept in the
    // coroutine frame to find that out.
    QPointer<LocalTerminalSession> self(this);
    std::shared_ptr<LocalShell> shell;
    std::exception_ptr error;
    try {
        QCoro::Task<std::shared_ptr<LocalShell>> opening = CoreBackend::instance().openLocalShell(
            uint16_t(columns), home, std::move(environment), uint16_t(rows));
        shell = co_await std::move(opening);
    } catch (...) {
        error = std::current_exception();
    }
    // self has to be tested first, because m_disposed is a member and must not be read once the
    // object is gone. A shell that opened too late has no owner and is closed here.
    if (!self || m_disposed) {
        if (shell)
            ignoring(shell->close());
        co_return;
    }
    if (error) {
        note(QString::fromStdString(bindings::describeError(error)), kFailure);
        note(tx(u"Press Enter to start a new shell", u"按回车键重新打开"), kProgress);
        setStatus(LocalTerminalStatus::failed);
        co_return;
    }
    m_shell = shell;
    m_writer->setTarget([shell](QByteArray bytes) {
        return shell->write(wire::Bytes(bytes.begin(), bytes.end()));
    });
    // Records the size the shell was opened with, not the present one, so that the resizeNow call
    // below can see a difference.
    m_lastSize = {columns, rows};
    m_terminal->resizeThrottle().setLastSent(columns, rows);
    listen();
    setStatus(LocalTerminalStatus::running);
    // Resizes during opening were not sent, as there was no shell yet. If it opened at 80 by 24
    // and the view is now 100 by 30, this sends 100 by 30; an unchanged size sends nothing. It
    // must follow setStatus, because resizeNow does nothing unless the status is running.
    resizeNow(m_terminal->columns(), m_terminal->rows());
}

void LocalTerminalSession::listen()
{
    // The raw pointer serves only to compare identity, so that an event from an earlier shell is
    // not taken for one of the current shell.
    LocalShell* const shell = m_shell.get();
    m_subscription = m_shell->events().listenPaced(
        this,
        [this, shell](protocol::ShellEvent event, bindings::StreamTicket ticket) {
            if (m_disposed || m_shell.get() != shell)
                return;
            if (event.kind == protocol::ShellEventKind::output) {
                // The ticket is filed before the bytes are fed, so it is already there when
                // onConsumed reports them as parsed.
                m_tickets.fed(qsizetype(event.data.size()), std::move(ticket));
                m_terminal->feed(QByteArrayView(reinterpret_cast<const char*>(event.data.data()),
                    qsizetype(event.data.size())));
            } else
                onExit(shell, event.exitCode);
        },
        [this, shell](std::exception_ptr) { onExit(shell, std::nullopt); },
        [this, shell] { onExit(shell, std::nullopt); });
}

// Reached from an exit event, a stream error or the end of the stream. The first one resets
// m_shell, so later calls return at the check and the notes are written once.
void LocalTerminalSession::onExit(LocalShell* shell, std::optional<uint32_t> exitCode)
{
    if (m_disposed || !m_shell || m_shell.get() != shell)
        return;
    m_shell.reset();
    // The writer's target holds its own reference to the shell, so it has to be cleared as well as
    // m_shell.
    m_writer->setTarget({});
    m_lastSize.reset();
    m_subscription.cancel();
    // The remaining output goes in before the input is finished and the notes are written, which
    // keeps the shell's last lines above them.
    m_terminal->drain();
    m_terminal->finishInput();
    m_terminal->clearRequestedCursor();
    note(exitCode ? tx(u"The shell exited, exit code %1", u"shell 已退出,退出码 %1").arg(*exitCode)
                  : tx(u"The shell was stopped", u"shell 已结束"),
        kProgress);
    note(tx(u"Press Enter to start a new shell", u"按回车键重新打开"), kProgress);
    setStatus(LocalTerminalStatus::ended);
}

void LocalTerminalSession::sendInput(const QString& text)
{
    if (m_disposed)
        return;
    // Only a lone carriage return restarts the shell; longer text that contains one does not.
    // While the shell is starting, input is dropped.
    if (text == u"\r"
        && (m_status == LocalTerminalStatus::ended || m_status == LocalTerminalStatus::failed)) {
        start();
        return;
    }
    if (m_shell && m_status == LocalTerminalStatus::running)
        m_writer->send(text.toUtf8());
}

void LocalTerminalSession::resizeNow(int columns, int rows)
{
    if (!m_shell || m_status != LocalTerminalStatus::running)
        return;
    // Skips a size the shell already has. onExit clears m_lastSize, and start sets it again for
    // the next shell.
    if (m_lastSize == std::pair(columns, rows))
        return;
    m_lastSize = {columns, rows};
    ignoring(m_shell->resize(uint16_t(columns), uint16_t(rows)));
}

void LocalTerminalSession::dispose()
{
    if (m_disposed)
        return;
    // Set before anything is torn down, so callbacks that arrive meanwhile return at their checks,
    // and a second dispose does nothing.
    m_disposed = true;
    m_controller->clearSelection();
    m_subscription.cancel();
    m_writer->setTarget({});
    if (auto shell = std::exchange(m_shell, nullptr))
        ignoring(shell->close());
}

LocalTerminals::LocalTerminals(QObject* parent)
    : QObject(parent)
{
}

// Creates a session as a child of this object and forwards its changed signal, but adds it to no
// list; the caller puts it among the tabs or into a pane layout. Without the hooks it uses the
// platform's home and no extra environment.
LocalTerminalSession* LocalTerminals::make(int number)
{
    const QString home = homeOf ? homeOf() : platformHome();
    const EnvironmentAdditions environment
        = environmentOf ? environmentOf() : EnvironmentAdditions {};
    auto* session = new LocalTerminalSession(number, home, environment, this);
    connect(session, &LocalTerminalSession::changed, this, &LocalTerminals::changed);
    return session;
}

LocalTerminalSession* LocalTerminals::open()
{
    // Takes the lowest number no tab uses: with tabs 1 and 3 open, the new one is 2.
    int number = 1;
    while (std::any_of(m_sessions.begin(), m_sessions.end(),
        [number](LocalTerminalSession* s) { return s->number() == number; }))
        ++number;
    LocalTerminalSession* session = make(number);
    m_sessions.push_back(session);
    // Announced before the shell starts, so listeners know the tab by the time its status changes.
    emit changed();
    if (startShells)
        session->start();
    return session;
}

void LocalTerminals::end(LocalTerminalSession* session)
{
    // Panes are taken out of the layout and ended before the tab itself.
    for (LocalTerminalSession* pane : m_panes.take(session))
        end(pane);
    // Cut off before dispose, so an ending session cannot raise changed here. Deletion is
    // deferred, which keeps the object valid for callers still on the stack.
    session->disconnect(this);
    session->dispose();
    session->deleteLater();
}

void LocalTerminals::close(LocalTerminalSession* session)
{
    const auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (it == m_sessions.end())
        return;
    m_sessions.erase(it);
    end(session);
    emit changed();
}

const LocalPaneLayout* LocalTerminals::panesOf(const LocalTerminalSession* tab) const
{
    return m_panes.of(tab);
}

LocalTerminalSession* LocalTerminals::focusedPane(LocalTerminalSession* tab) const
{
    return m_panes.focused(tab);
}

LocalTerminalSession* LocalTerminals::splitPane(LocalTerminalSession* tab, SplitDirection direction)
{
    // Only a session in the tab list can be split; passing an added pane gives null.
    if (m_disposed || std::find(m_sessions.begin(), m_sessions.end(), tab) == m_sessions.end())
        return nullptr;
    LocalTerminalSession* added = make(tab->number());
    // The new pane takes the tab's number and title, so numbers are unique among tabs but not
    // among panes.
    added->standFor(*tab);
    m_panes.split(tab, direction, added);
    emit changed();
    if (startShells)
        added->start();
    return added;
}

void LocalTerminals::focusPane(LocalTerminalSession* tab, LocalTerminalSession* pane)
{
    if (m_panes.focus(tab, pane))
        emit changed();
}

void LocalTerminals::closePane(LocalTerminalSession* tab, LocalTerminalSession* pane)
{
    // Without a layout the tab is its own only pane, so closing that pane closes the tab, and any
    // other pane is ignored.
    if (!m_panes.of(tab)) {
        if (pane == tab)
            close(tab);
        return;
    }
    const auto removed = m_panes.remove(tab, pane);
    if (!removed.removed)
        return;
    if (LocalTerminalSession* heir = removed.heir) {
        // The heir takes over the tab's position in the list, then its number and title. The old
        // tab is ended only after this, so it is still valid for tabReplaced listeners and for
        // standFor.
        std::replace(m_sessions.begin(), m_sessions.end(), tab, heir);
        emit tabReplaced(tab, heir);
        heir->standFor(*tab);
    }
    end(pane);
    emit changed();
}

bool LocalTerminals::busy(LocalTerminalSession* tab) const
{
    std::vector<LocalTerminalSession*> panes;
    m_panes.appendWithPanes(tab, panes);
    return std::any_of(panes.begin(), panes.end(), [](auto* pane) { return pane->busy(); });
}

std::vector<LocalTerminalSession*> LocalTerminals::allTerminals() const
{
    std::vector<LocalTerminalSession*> out;
    for (LocalTerminalSession* tab : m_sessions)
        m_panes.appendWithPanes(tab, out);
    return out;
}

void LocalTerminals::dispose()
{
    // Set first, so splitPane refuses from here on. The final disconnect drops this object's own
    // listeners, and no changed signal announces the emptied list.
    m_disposed = true;
    for (LocalTerminalSession* session : m_sessions)
        end(session);
    m_sessions.clear();
    disconnect();
}

} // namespace tarnwick

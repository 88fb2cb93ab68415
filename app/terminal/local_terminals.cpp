#include "terminal/local_terminals.h"

#include "l10n/localization.h"

#include <algorithm>

namespace tarnwick {

LocalTerminalSession::LocalTerminalSession(int number, QObject* parent)
    : QObject(parent)
    , m_number(number)
{
}

QString LocalTerminalSession::defaultTitle() const
{
    const QString local = tx(u"Local", u"本地");
    return m_number == 1 ? local : local + QLatin1Char(' ') + QString::number(m_number);
}

void LocalTerminalSession::rename(const QString& name)
{
    const QString trimmed = name.trimmed();
    m_title = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    emit changed();
}

void LocalTerminalSession::setSize(int columns, int rows)
{
    m_columns = columns;
    m_rows = rows;
    emit changed();
}

LocalTerminals::LocalTerminals(QObject* parent)
    : QObject(parent)
{
}

LocalTerminalSession* LocalTerminals::open()
{
    int number = 1;
    while (std::any_of(m_sessions.begin(), m_sessions.end(),
        [number](LocalTerminalSession* s) { return s->number() == number; }))
        ++number;
    auto* session = new LocalTerminalSession(number, this);
    connect(session, &LocalTerminalSession::changed, this, &LocalTerminals::changed);
    m_sessions.push_back(session);
    emit changed();
    return session;
}

void LocalTerminals::close(LocalTerminalSession* session)
{
    const auto it = std::find(m_sessions.begin(), m_sessions.end(), session);
    if (it == m_sessions.end())
        return;
    m_sessions.erase(it);
    session->disconnect(this);
    session->dispose();
    session->deleteLater();
    emit changed();
}

void LocalTerminals::dispose()
{
    m_disposed = true;
    for (LocalTerminalSession* session : m_sessions) {
        session->disconnect(this);
        session->dispose();
        session->deleteLater();
    }
    m_sessions.clear();
    disconnect();
}

} // namespace tarnwick

/*
 * Keeps an ordered list of log scopes, at most one tab for each, matched by comparing both ids.
 * The list is changed first, then `changed` is emitted, and only then is the shell asked to show a
 * tab, so listeners already know it.
 */
#include "state/activity_tabs.h"

#include <algorithm>

namespace tarnwick {

QString ActivityScope::key() const
{
    if (chatId)
        return QStringLiteral("chat-") + QString::number(*chatId);
    if (serverId)
        return QStringLiteral("server-") + QString::number(*serverId);
    return QStringLiteral("all");
}

ActivityTabs::ActivityTabs(QObject* parent)
    : QObject(parent)
{
}

void ActivityTabs::open(const ActivityScope& scope, bool show)
{
    if (!isOpen(scope)) {
        m_tabs.push_back(scope);
        emit changed();
    }
    if (show && onShow)
        onShow(scope);
}

void ActivityTabs::close(const ActivityScope& scope)
{
    const auto it = std::find(m_tabs.begin(), m_tabs.end(), scope);
    if (it == m_tabs.end())
        return;
    m_tabs.erase(it);
    emit changed();
}

bool ActivityTabs::isOpen(const ActivityScope& scope) const
{
    return std::find(m_tabs.begin(), m_tabs.end(), scope) != m_tabs.end();
}

void ActivityTabs::replace(const ActivityScope& from, const ActivityScope& to)
{
    // Only an open tab is replaced; replacing a tab by itself is no change.
    const auto it = std::find(m_tabs.begin(), m_tabs.end(), from);
    if (it == m_tabs.end() || from == to)
        return;
    // When `to` has a tab already, dropping `from` keeps scopes unique; overwriting in place keeps
    // the tab's position.
    if (isOpen(to))
        m_tabs.erase(it);
    else
        *it = to;
    emit changed();
    if (onShow)
        onShow(to);
}

void ActivityTabs::forgetServer(int64_t serverId)
{
    const auto before = m_tabs.size();
    // An empty optional never equals a number, so tabs without a server id stay.
    std::erase_if(m_tabs, [&](const ActivityScope& s) { return s.serverId == serverId; });
    if (m_tabs.size() != before)
        emit changed();
}

void ActivityTabs::dispose()
{
    // Later calls still change the list, but nobody is told.
    onShow = nullptr;
    disconnect();
}

} // namespace tarnwick

/*
 * Keeps the collapsed keys in memory and mirrors them to one setting. load replaces the list from
 * storage; setCollapsed changes it, announces the change and then writes; toggle goes through
 * setCollapsed.
 */
#include "cloud_layout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace tarnwick {

CloudLayout::CloudLayout(std::shared_ptr<CoreSettingsStore> settings, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
}

QString CloudLayout::folderKey(const QString& section, const QString& folder)
{
    return section + QLatin1Char('/') + folder;
}

QCoro::Task<void> CloudLayout::load()
{
    QPointer self(this);
    // The local copy keeps the store alive across the await, since this object may be gone by
    // then; self tells whether it is.
    auto settings = m_settings;
    const auto stored = co_await settings->get(kKey);
    if (!self)
        co_return;
    m_collapsed.clear();
    if (stored) {
        const auto doc = QJsonDocument::fromJson(stored->toUtf8());
        if (doc.isArray())
            for (const auto& v : doc.array())
                if (v.isString() && !m_collapsed.contains(v.toString()))
                    m_collapsed << v.toString();
    }
    emit changed();
}

QCoro::Task<void> CloudLayout::setCollapsed(QString key, bool collapsed)
{
    if (collapsed == m_collapsed.contains(key))
        co_return;
    if (collapsed)
        m_collapsed << key;
    else
        m_collapsed.removeAll(key);
    // Listeners see the new state before the write is awaited. An empty list is stored as no
    // value; otherwise a sorted copy is written, so b, a becomes ["a","b"] while m_collapsed keeps
    // its own order.
    emit changed();
    std::optional<QString> value;
    if (!m_collapsed.isEmpty()) {
        QStringList sorted = m_collapsed;
        std::sort(sorted.begin(), sorted.end());
        value = QString::fromUtf8(
            QJsonDocument(QJsonArray::fromStringList(sorted)).toJson(QJsonDocument::Compact));
    }
    auto settings = m_settings;
    co_await settings->set(kKey, value);
}

QCoro::Task<void> CloudLayout::toggle(QString key)
{
    const bool collapsed = !isCollapsed(key);
    co_await setCollapsed(std::move(key), collapsed);
}

void CloudLayout::dispose()
{
    disconnect(this, nullptr, nullptr, nullptr);
}

} // namespace tarnwick

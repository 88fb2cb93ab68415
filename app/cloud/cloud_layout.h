// Which sections and folders of the cloud sidebar are collapsed, kept in "cloud.collapsed" as a
// sorted JSON list of keys.
#pragma once

#include "backend/core_settings_store.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace tarnwick {

class CloudLayout final : public QObject {
    Q_OBJECT

public:
    static inline const QString kKey = QStringLiteral("cloud.collapsed");

    explicit CloudLayout(std::shared_ptr<CoreSettingsStore> settings, QObject* parent = nullptr);

    // In insertion order.
    [[nodiscard]] const QStringList& collapsed() const { return m_collapsed; }
    [[nodiscard]] bool isCollapsed(const QString& key) const { return m_collapsed.contains(key); }
    [[nodiscard]] static QString folderKey(const QString& section, const QString& folder);

    // Reads the setting (content that does not read is ignored) and notifies.
    QCoro::Task<void> load();
    // Notifies and stores only when the set changes.
    QCoro::Task<void> setCollapsed(QString key, bool collapsed);
    QCoro::Task<void> toggle(QString key);
    void dispose();

signals:
    void changed();

private:
    std::shared_ptr<CoreSettingsStore> m_settings;
    QStringList m_collapsed;
};

} // namespace tarnwick

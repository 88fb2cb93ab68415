// The catalogue of the profile's file station: one settings entry per file ("files.item." and
// the file's id, a JSON object). The station page and its changes come later; this reads the
// catalogue so the profile can count and list its files.
#pragma once

#include "settings/core_settings_store.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace tarnwick {

struct StationFile {
    QString id;
    QString name;
    QString folder;
    bool operator==(const StationFile&) const = default;
};

class FileStation final : public QObject {
    Q_OBJECT

public:
    static inline const QString kItemPrefix = QStringLiteral("files.item.");

    explicit FileStation(std::shared_ptr<CoreSettingsStore> settings, QObject* parent = nullptr);

    // Sorted by the lower-case name, then by id.
    [[nodiscard]] const std::vector<StationFile>& files() const { return m_files; }

    // Reads every catalogue entry and replaces the files; errors reach the caller. Entries that
    // do not read as a file are skipped and left in the store.
    QCoro::Task<void> load();

signals:
    void changed();

private:
    std::shared_ptr<CoreSettingsStore> m_settings;
    std::vector<StationFile> m_files;
};

} // namespace tarnwick

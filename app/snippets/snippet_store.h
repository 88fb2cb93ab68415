// The profile's saved scripts, one settings entry each ("snippets.item." + id). Every
// operation changes the list and notifies at once, then writes through the profile's settings
// (its serial write queue) and completes when the writes have landed.
//
// A write that fails makes the operation fail with the backend's error. A new script whose first
// write fails leaves the list again; a changed one stays in the list but is marked unsaved until
// a later write of it lands, so no view shows it as saved. A deletion that fails puts the script
// back, since it is still stored. Owned by the profile's
// AppState. GUI thread only.
#pragma once

#include "state/folder_items.h"
#include "backend/core_settings_store.h"
#include "snippets/snippet.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace tarnwick {

class SnippetStore final : public QObject, public FolderItems {
    Q_OBJECT

public:
    static inline const QString kItemPrefix = QStringLiteral("snippets.item.");

    explicit SnippetStore(std::shared_ptr<CoreSettingsStore> settings, QObject* parent = nullptr);

    // By lower-cased name, then by id (both by UTF-16 code units); empty until the first load.
    [[nodiscard]] const std::vector<Snippet>& items() const { return m_items; }
    [[nodiscard]] const Snippet* find(const QString& id) const;
    // Whether the latest write of the script failed.
    [[nodiscard]] bool isUnsaved(const QString& id) const { return m_unsaved.count(id) != 0; }

    // Replaces the list with the readable entries; entries that do not read are skipped and left
    // alone. A failed read raises the backend's error and keeps the list.
    QCoro::Task<void> load();

    struct NewSnippet {
        QString command = {};
        QString folder = {};
        QString name = {};
        QString note = {};
    };
    // A new script with a fresh id; name, command and note trimmed, the folder as given. It is
    // listed while its write is under way and only kept there once the write has landed.
    QCoro::Task<Snippet> add(NewSnippet fields);
    // Puts `snippet` in place of the script with its id and writes it (also when no script had
    // that id: it is then in the list after the next load).
    QCoro::Task<void> update(Snippet snippet);
    // Writes nothing when there is no such script or it is in that folder already.
    QCoro::Task<void> move(QString id, QString folder);
    // Drops the script and deletes its entry (also when no script had the id).
    QCoro::Task<void> remove(QString id);

    // A query trimmed to nothing gives every script; else the scripts whose name, command or
    // note contains it, ignoring case.
    [[nodiscard]] std::vector<Snippet> search(const QString& query) const;
    // The scripts filed exactly in `folder` (not below it).
    [[nodiscard]] std::vector<Snippet> inFolder(const QString& folder) const;

    [[nodiscard]] std::vector<QString> itemFolders() const override;
    QCoro::Task<void> rebaseItems(QString from, QString to) override;
    QCoro::Task<void> removeItemsWithin(QString folder) override;
    QMetaObject::Connection watchItems(QObject* context, std::function<void()> onChange) override;

    // Sources of new ids; tests set them. `clock` gives microseconds since the Unix epoch,
    // `random` a number below 0x1000000.
    std::function<int64_t()> clock;
    std::function<uint32_t()> random;

signals:
    void changed();

private:
    void setItems(std::vector<Snippet> items);
    [[nodiscard]] QString newId();
    // Writes one script's entry and keeps its unsaved mark in step.
    QCoro::Task<void> write(Snippet snippet);
    // Deletes the entries of `ids` one after another. On a failure the scripts of `removed` whose
    // entries were not deleted come back into the list.
    QCoro::Task<void> erase(std::vector<QString> ids, std::vector<Snippet> removed);
    void markUnsaved(const QString& id, bool unsaved);

    std::shared_ptr<CoreSettingsStore> m_settings;
    std::vector<Snippet> m_items;
    std::set<QString> m_unsaved;
    uint64_t m_counter = 0;
};

} // namespace tarnwick

// The profile's notes, each kept as one settings entry ("notes.item." and the id, a JSON
// object). Every operation changes `items` and notifies at once, then writes through the
// profile's settings (its serial write queue) and completes when the write has landed; a failed
// write fails the operation with the backend's error, and the note counts as not saved
// (`writeFailed`) until a later write of it lands. The list is not rolled back, so nothing typed
// is lost; only a deletion that fails puts the note back, since it is still stored. The next
// `load` shows what the settings hold. GUI thread only.
#pragma once

#include "state/folder_items.h"
#include "notes/note.h"
#include "backend/core_settings_store.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace tarnwick {

class NoteStore final : public QObject, public FolderItems {
    Q_OBJECT

public:
    // Microseconds since the Unix epoch.
    using Clock = std::function<int64_t()>;

    explicit NoteStore(std::shared_ptr<CoreSettingsStore> settings, QObject* parent = nullptr);

    // Newest first; equal times by title ignoring case, then by id.
    [[nodiscard]] const std::vector<Note>& items() const { return m_items; }
    [[nodiscard]] std::optional<Note> byId(const QString& id) const;
    // Trimmed, lower-cased `query` found in the title or body; every note for a blank query.
    [[nodiscard]] std::vector<Note> search(const QString& query) const;
    // The notes filed in exactly this folder.
    [[nodiscard]] std::vector<Note> inFolder(const QString& folder) const;
    // The folder of every note, in store order.
    [[nodiscard]] std::vector<QString> itemFolders() const override;
    // The note that the latest `add` made (it is in `items` as soon as `add` is called).
    [[nodiscard]] const std::optional<Note>& lastAdded() const { return m_lastAdded; }
    // The last write of the note failed and no later one has landed.
    [[nodiscard]] bool writeFailed(const QString& id) const { return m_failedAt.count(id) != 0; }

    // Replaces `items` with what the settings hold; unreadable entries are skipped. A failed
    // read leaves `items` as it was.
    QCoro::Task<void> load();
    QCoro::Task<Note> add(QString folder, QString title, QString body = {});
    // New body and time, when the note exists and the body differs.
    QCoro::Task<void> saveBody(QString id, QString body);
    // New trimmed title and time, when the note exists and the trimmed title is not empty and
    // differs.
    QCoro::Task<void> rename(QString id, QString title);
    // New folder, time kept, when the note exists and the folder differs.
    QCoro::Task<void> move(QString id, QString folder);
    QCoro::Task<void> remove(QString id);
    // Writes the note's entry again as the list holds it (after a failed write).
    QCoro::Task<void> rewrite(QString id);
    // Notes within `from` (not empty) move under `to`, times kept.
    QCoro::Task<void> rebaseItems(QString from, QString to) override;
    // Deletes every note within the folder (every filed note for the top level).
    QCoro::Task<void> removeItemsWithin(QString folder) override;
    QMetaObject::Connection watchItems(QObject* context, std::function<void()> onChange) override;

    // Asks every open editor of a note to hand what it holds unsaved to this store now (before
    // the profile's settings are drained, when quitting or leaving the profile).
    void requestFlush() { emit flushRequested(); }

    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setRandom(std::function<uint32_t()> random) { m_random = std::move(random); }

signals:
    void changed();
    // `load` found these notes gone: deleted elsewhere (another device, through sync). Sent
    // before `changed`, while `items` still holds them.
    void removedElsewhere(const std::vector<Note>& notes);
    void flushRequested();

private:
    void setItems(std::vector<Note> items);
    // Puts `note` in place of every note with its id, re-sorts and notifies.
    void replace(const Note& note);
    QCoro::Task<void> write(QString id, std::optional<QString> value);
    [[nodiscard]] QDateTime now(int64_t* micros = nullptr) const;

    std::shared_ptr<CoreSettingsStore> m_settings;
    std::vector<Note> m_items;
    int64_t m_counter = 0;
    Clock m_clock;
    std::function<uint32_t()> m_random;
    uint64_t m_writes = 0;
    std::optional<Note> m_lastAdded;
    // The write number of the last failed write of each note.
    std::map<QString, uint64_t> m_failedAt;
};

} // namespace tarnwick

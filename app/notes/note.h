// One note: a Markdown text with a title, filed in a folder. An immutable value.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace tarnwick {

struct Note {
    // The largest body, in bytes of its UTF-8 form, with which a note syncs.
    static constexpr qsizetype kMaxBodyBytes = 1'048'576;

    QString id;
    QString title;
    QString body;
    // Slash-separated folder names; empty for the top level.
    QString folder;
    // When the title or body last changed, in UTC, to the millisecond.
    QDateTime updatedAt;

    // Whether `text` is small enough to sync (at most kMaxBodyBytes in UTF-8).
    [[nodiscard]] static bool fits(const QString& text);

    struct Changes {
        std::optional<QString> body;
        std::optional<QString> folder;
        std::optional<QString> title;
        std::optional<QDateTime> updatedAt;
    };
    // The same note (same id) with the given fields replaced.
    [[nodiscard]] Note copyWith(const Changes& changes) const;

    friend bool operator==(const Note&, const Note&) = default;
};

// The settings key of a note: "notes.item." followed by its id.
[[nodiscard]] QString noteKey(const QString& id);
inline constexpr char16_t kNoteKeyPrefix[] = u"notes.item.";

// The JSON text of a note's settings entry, its keys in the stored order.
[[nodiscard]] QString noteEntryJson(const Note& note);
// The note an entry holds, or none when the entry is unreadable or belongs to another key.
[[nodiscard]] std::optional<Note> noteFromEntry(const QString& key, const QString& json);

} // namespace tarnwick

// One saved script: a named shell command with an optional note, filed in a folder of the cloud
// space. Stored as the settings entry "snippets.item." + id, a JSON object.
#pragma once

#include <QString>

#include <optional>

namespace tarnwick {

struct Snippet {
    QString id;
    QString name;
    // Possibly several lines.
    QString command;
    // Empty when there is none.
    QString note;
    // Slash-separated folder path; empty for the top level.
    QString folder;

    [[nodiscard]] Snippet copyWith(QString otherFolder) const
    {
        Snippet copy = *this;
        copy.folder = std::move(otherFolder);
        return copy;
    }
    friend bool operator==(const Snippet&, const Snippet&) = default;
};

// The entry's JSON text: "id", "name", "command", "note" (only when not empty), "folder", in
// this order.
[[nodiscard]] QString snippetToJson(const Snippet& snippet);
// None when the text is not JSON, not an object, or lacks one of the required strings. A note
// that is not a string reads as empty; the folder is normalised (not a string: top level).
[[nodiscard]] std::optional<Snippet> snippetFromJson(const QString& text);

} // namespace tarnwick

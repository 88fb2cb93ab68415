/*
 * Converts notes to and from the JSON text of their settings entries and measures whether a text
 * may sync. Reading is more lenient than writing: id and title must be strings, while a missing or
 * mistyped body, folder or time falls back to a default.
 */
#include "notes/note.h"

#include "state/folder_path.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

namespace {

// Times beyond this distance from the epoch cannot be represented; such entries are skipped.
constexpr int64_t kMaxMillis = 8'640'000'000'000'000;

} // namespace

// Stops at the first character that passes the limit, so an oversized text is not scanned to its
// end.
bool Note::fits(const QString& text)
{
    // Bytes of the UTF-8 form, counted without making it.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // A surrogate pair is one character of four bytes, so its second half is skipped.
            // "aé中" followed by an emoji counts 1 + 2 + 3 + 4 = 10.
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
        if (bytes > kMaxBodyBytes)
            return false;
    }
    return true;
}

// An unset field keeps its value, while a set but empty string clears it: an empty folder moves
// the note to the top level.
Note Note::copyWith(const Changes& changes) const
{
    Note note = *this;
    if (changes.body)
        note.body = *changes.body;
    if (changes.folder)
        note.folder = *changes.folder;
    if (changes.title)
        note.title = *changes.title;
    if (changes.updatedAt)
        note.updatedAt = *changes.updatedAt;
    return note;
}

QString noteKey(const QString& id)
{
    return QString::fromUtf16(kNoteKeyPrefix) + id;
}

QString noteEntryJson(const Note& note)
{
    // ordered_json writes keys in the order they are inserted, so these lines fix the stored
    // order.
    nlohmann::ordered_json o;
    o["id"] = note.id.toStdString();
    o["title"] = note.title.toStdString();
    o["body"] = note.body.toStdString();
    o["updated_at"] = int64_t(note.updatedAt.toMSecsSinceEpoch());
    o["folder"] = note.folder.toStdString();
    return QString::fromStdString(o.dump());
}

std::optional<Note> noteFromEntry(const QString& key, const QString& json)
{
    // With exceptions turned off, bad JSON comes back as a discarded value.
    const auto o = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (o.is_discarded() || !o.is_object())
        return std::nullopt;
    const auto id = o.find("id");
    const auto title = o.find("title");
    if (id == o.end() || !id->is_string() || title == o.end() || !title->is_string())
        return std::nullopt;
    Note note;
    note.id = QString::fromStdString(id->get<std::string>());
    // Refuses an entry with id "a" stored under the key of "b".
    if (key != noteKey(note.id))
        return std::nullopt;
    note.title = QString::fromStdString(title->get<std::string>());
    if (const auto body = o.find("body"); body != o.end() && body->is_string())
        note.body = QString::fromStdString(body->get<std::string>());
    int64_t millis = 0;
    if (const auto at = o.find("updated_at"); at != o.end()) {
        // Tested first because is_number_integer() also holds for unsigned values, and one above
        // the int64_t range would turn negative when read as signed.
        if (at->is_number_unsigned()) {
            if (at->get<uint64_t>() > uint64_t(kMaxMillis))
                return std::nullopt;
            millis = int64_t(at->get<uint64_t>());
        } else if (at->is_number_integer()) {
            millis = at->get<int64_t>();
            if (millis > kMaxMillis || millis < -kMaxMillis)
                return std::nullopt;
        }
    }
    note.updatedAt = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
    if (const auto folder = o.find("folder"); folder != o.end() && folder->is_string())
        note.folder = FolderPath::normalize(QString::fromStdString(folder->get<std::string>()));
    return note;
}

} // namespace tarnwick

/*
 * Converts a script to the JSON text of its settings entry and back. Reading is stricter than
 * writing: text that does not parse or lacks a required string gives none instead of an exception,
 * so a caller can pass over a damaged entry.
 */
#include "snippets/snippet.h"

#include "state/folder_path.h"

#include <nlohmann/json.hpp>

namespace tarnwick {

namespace {

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

QString snippetToJson(const Snippet& snippet)
{
    // ordered_json keeps the order of insertion, while plain nlohmann::json would sort the keys by
    // name.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["id"] = utf8(snippet.id);
    object["name"] = utf8(snippet.name);
    object["command"] = utf8(snippet.command);
    if (!snippet.note.isEmpty())
        object["note"] = utf8(snippet.note);
    object["folder"] = utf8(snippet.folder);
    return QString::fromStdString(object.dump());
}

std::optional<Snippet> snippetFromJson(const QString& text)
{
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text.toStdString());
    } catch (const nlohmann::json::parse_error&) {
        return std::nullopt;
    }
    if (!value.is_object())
        return std::nullopt;
    // Treats a missing key and a value of another type alike. A number under "id" therefore
    // rejects the whole script, while a number under "note" only leaves the note empty.
    auto string = [&](const char* key) -> std::optional<QString> {
        const auto it = value.find(key);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto id = string("id");
    const auto name = string("name");
    const auto command = string("command");
    if (!id || !name || !command)
        return std::nullopt;
    Snippet snippet {*id, *name, *command, string("note").value_or(QString()), QString()};
    if (const auto folder = string("folder"))
        snippet.folder = FolderPath::normalize(*folder);
    return snippet;
}

} // namespace tarnwick

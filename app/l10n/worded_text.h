// A text kept to be shown later, in both languages: it reads in the language in force each time
// it is shown, so a failure kept in a model (a forward's, a transfer's, a session's) follows a
// later switch of language. The backend's failures give theirs in both languages where it sent
// them (`of`); the app's own texts give both pieces (`words`), and pieces join in both at once.
#pragma once

#include "bindings/errors.h"
#include "failure_words.h"

#include <QString>
#include <QStringView>

#include <exception>
#include <optional>

namespace tarnwick {

class WordedText {
public:
    WordedText() = default;
    // The app's own text in both languages.
    [[nodiscard]] static WordedText words(QStringView en, QStringView zh)
    {
        return WordedText(en.toString(), zh.toString());
    }
    // The app's count-dependent text in both languages, as `txPlural` words it in each.
    [[nodiscard]] static WordedText plural(
        qint64 count, QStringView one, QStringView other, QStringView zh);
    // A text that reads the same in both languages (outside text, a value).
    [[nodiscard]] static WordedText same(const QString& text) { return WordedText(text, text); }
    [[nodiscard]] static WordedText same(const std::string& text)
    {
        return same(QString::fromStdString(text));
    }
    // The backend's words in both languages.
    [[nodiscard]] static WordedText of(const protocol::FailureWords& words)
    {
        return WordedText(QString::fromStdString(words.en), QString::fromStdString(words.zh));
    }
    // What `describeError` shows of the failure, in both languages where the backend sent them
    // (also inside a typed record's message); otherwise the one text it has.
    [[nodiscard]] static WordedText of(const std::exception& error);
    [[nodiscard]] static WordedText of(const std::exception_ptr& error);
    // A text the backend sent: its words when it carries them in front, else the text itself.
    [[nodiscard]] static WordedText sent(std::string text);

    // The text in the language in force.
    [[nodiscard]] QString text() const;
    [[nodiscard]] std::string toStdString() const { return text().toStdString(); }
    [[nodiscard]] const QString& english() const { return m_en; }
    [[nodiscard]] const QString& chinese() const { return m_zh; }
    [[nodiscard]] bool isEmpty() const { return m_en.isEmpty() && m_zh.isEmpty(); }

    WordedText& operator+=(const WordedText& more)
    {
        m_en += more.m_en;
        m_zh += more.m_zh;
        return *this;
    }
    friend WordedText operator+(WordedText a, const WordedText& b) { return a += b; }
    friend bool operator==(const WordedText&, const WordedText&) = default;

private:
    WordedText(QString en, QString zh)
        : m_en(std::move(en))
        , m_zh(std::move(zh))
    {
    }

    QString m_en;
    QString m_zh;
};

// A kept text in the language in force, or nothing when none is kept.
[[nodiscard]] inline std::optional<QString> textOf(const std::optional<WordedText>& kept)
{
    if (!kept)
        return std::nullopt;
    return kept->text();
}

// The app's own failure `text` as a StateError: its message in the language in force, and both
// languages kept, so `WordedText::of` gives them back to whoever keeps the failure.
[[nodiscard]] bindings::StateError stateError(const WordedText& text);

} // namespace tarnwick

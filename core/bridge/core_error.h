// Failures an operation reports to the app.
#pragma once

#include "app/core_language.h"
#include "failure_words.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::core {

// What a failure keeps of its text in both languages, when it was made from a `CoreText`.
class FailureWordsHolder {
public:
    virtual ~FailureWordsHolder() = default;
    [[nodiscard]] const std::optional<CoreText>& words() const { return m_words; }

protected:
    FailureWordsHolder() = default;
    explicit FailureWordsHolder(CoreText words)
        : m_words(std::move(words))
    {
    }

private:
    std::optional<CoreText> m_words;
};

// A failed operation; its message reaches the app as a BackendError (never a secret). Made
// from a `CoreText`, it keeps the text in both languages, and the app is sent both beside the
// message, so a failure it shows later reads in the language in force then.
class CoreError : public std::runtime_error, public FailureWordsHolder {
public:
    using std::runtime_error::runtime_error;
    explicit CoreError(const CoreText& text)
        : std::runtime_error(text.str())
        , FailureWordsHolder(text)
    {
    }
};

// A write the profile's database refused because its files or folder cannot be written (a
// read-only file system, immutable files, no permission). Nothing of the write is stored, and
// what was stored before is still there. The app is told the kind beside the message.
class ProfileUnwritableError : public CoreError {
public:
    using CoreError::CoreError;
};

// A write refused because the disk it goes to has no room left (the profile's, or a folder a
// file is saved in). Nothing of the write is stored. The app is told the kind beside the
// message.
class DiskFullError : public CoreError {
public:
    using CoreError::CoreError;
};

// Work on a server that was stopped without the server confirming its end (the connection went,
// or what it started outlived its signals): it may still be running there. The app is told the
// kind beside the message.
class EndUnconfirmedError : public CoreError {
public:
    using CoreError::CoreError;
};

// A typed failure record sent as it is (operations whose error is a record). Given the words of
// the record's message in both languages, they are sent in front of it, as for a `CoreError`.
template <class T> class TypedFailure : public std::runtime_error, public FailureWordsHolder {
public:
    explicit TypedFailure(T value)
        : std::runtime_error("typed failure")
        , m_value(std::move(value))
    {
    }
    TypedFailure(T value, CoreText words)
        : std::runtime_error("typed failure")
        , FailureWordsHolder(std::move(words))
        , m_value(std::move(value))
    {
    }
    [[nodiscard]] const T& value() const { return m_value; }

private:
    T m_value;
};

// A failure's text for joining into another one: its words in both languages when it keeps
// them, else its message as it stands in both.
[[nodiscard]] inline CoreText textOf(const std::exception& error)
{
    if (const auto* held = dynamic_cast<const FailureWordsHolder*>(&error); held && held->words())
        return *held->words();
    return CoreText::same(error.what());
}

// `message` as sent to the app with `words` in both languages in front of it.
[[nodiscard]] inline std::string sentText(const CoreText& words, std::string_view message)
{
    return protocol::withFailureWords({words.chinese(), words.english()}, message);
}

// A failure's message as sent to the app: with its words in front when it keeps them.
[[nodiscard]] inline std::string sentText(const std::exception& error, std::string_view message)
{
    if (const auto* held = dynamic_cast<const FailureWordsHolder*>(&error); held && held->words())
        return sentText(*held->words(), message);
    return std::string(message);
}

} // namespace tarnwick::core

// Error objects of the bridge to the backend, and the one-line text shown for any failure.
#pragma once

#include "failure_kind.h"
#include "failure_words.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tarnwick::bindings {

class RefusedWrite; // refused_writes.h

// Base of every error the app raises itself; `toString` is the error's text form.
class AppError : public std::exception {
public:
    explicit AppError(std::string message)
        : m_message(std::move(message))
    {
    }
    [[nodiscard]] const std::string& message() const { return m_message; }
    [[nodiscard]] virtual std::string toString() const = 0;
    [[nodiscard]] const char* what() const noexcept override { return m_message.c_str(); }
    // The message in both languages, where the backend sent them beside it.
    [[nodiscard]] const std::optional<protocol::FailureWords>& words() const { return m_words; }

protected:
    AppError(std::string message, std::optional<protocol::FailureWords> words)
        : m_message(std::move(message))
        , m_words(std::move(words))
    {
    }

private:
    std::string m_message;
    std::optional<protocol::FailureWords> m_words;
};

// A failed backend operation, carrying the backend's message (which may end in a backtrace)
// and the kind of failure the backend marked it with.
class BackendError final : public AppError {
public:
    // `message` as the backend sent it: the kind's mark and the words in front are taken off.
    explicit BackendError(std::string message);
    BackendError(protocol::FailureKind kind, std::string message,
        std::optional<protocol::FailureWords> words = std::nullopt)
        : AppError(std::move(message), std::move(words))
        , m_kind(kind)
    {
    }
    [[nodiscard]] protocol::FailureKind kind() const { return m_kind; }
    [[nodiscard]] std::string toString() const override
    {
        return "BackendError(" + message() + ")";
    }
    // A write the profile refused carries its refusal, shared by every copy of the error, so
    // that the user is told of it once (refused_writes.h); empty for other failures.
    [[nodiscard]] const std::shared_ptr<RefusedWrite>& refusal() const { return m_refusal; }
    void setRefusal(std::shared_ptr<RefusedWrite> refusal) { m_refusal = std::move(refusal); }

private:
    struct Sent;
    static Sent unmark(std::string message);
    explicit BackendError(Sent sent);

    protocol::FailureKind m_kind = protocol::FailureKind::other;
    std::shared_ptr<RefusedWrite> m_refusal;
};

// The kind of a backend failure that is a refused write (the profile cannot be written, the disk
// is full), or nothing for any other failure.
[[nodiscard]] std::optional<protocol::FailureKind> refusedWriteKind(const std::exception& error);
[[nodiscard]] std::optional<protocol::FailureKind> refusedWriteKind(
    const std::exception_ptr& error);

// A backend operation that panicked, or a synchronous call that failed before it was sent.
class BackendPanic final : public AppError {
public:
    using AppError::AppError;
    [[nodiscard]] std::string toString() const override
    {
        return "BackendPanic(" + message() + ")";
    }
};

// A handle used after `dispose`.
class HandleDisposedError final : public AppError {
public:
    HandleDisposedError()
        : AppError("Try to use `CoreArc` after it has been disposed")
    {
    }
    [[nodiscard]] std::string toString() const override
    {
        return "HandleDisposedError: " + message();
    }
};

// An error with a message only (an error reply without a decoder, an unknown status byte).
class GenericException final : public AppError {
public:
    using AppError::AppError;
    [[nodiscard]] std::string toString() const override { return "Exception: " + message(); }
};

// The app's own errors in a state it does not allow; they carry complete sentences, and may
// carry them in both languages (`words`), so that whoever keeps one words it anew when shown.
class StateError final : public AppError {
public:
    using AppError::AppError;
    StateError(std::string message, protocol::FailureWords words)
        : AppError(std::move(message), std::move(words))
    {
    }
    [[nodiscard]] std::string toString() const override { return "Bad state: " + message(); }
};

// A bad argument, such as a library that cannot be opened or an entry that cannot be found.
class ArgumentError final : public AppError {
public:
    using AppError::AppError;
    [[nodiscard]] std::string toString() const override
    {
        return "Invalid argument(s): " + message();
    }
};

// A reply that is not a byte string.
class UnimplementedError final : public AppError {
public:
    using AppError::AppError;
    [[nodiscard]] std::string toString() const override
    {
        return "UnimplementedError: " + message();
    }
};

// A reply payload that ended early, a bad count or an enum index out of range.
class RangeError final : public AppError {
public:
    using AppError::AppError;
    [[nodiscard]] std::string toString() const override { return "RangeError: " + message(); }
};

// A text reply that is not valid UTF-8.
class FormatError final : public AppError {
public:
    using AppError::AppError;
    [[nodiscard]] std::string toString() const override { return "FormatException: " + message(); }
};

// Base of typed error records thrown as they are (e.g. a failed connect).
class TypedErrorBase : public AppError {
public:
    using AppError::AppError;

protected:
    TypedErrorBase(std::string message, std::optional<protocol::FailureWords> words)
        : AppError(std::move(message), std::move(words))
    {
    }
};

// The text form of any error: an AppError's own, else the standard exception's message.
[[nodiscard]] std::string errorText(const std::exception& error);

// The one-line text shown to the user for a failure.
[[nodiscard]] std::string describeError(const std::exception& error);
[[nodiscard]] std::string describeError(const std::exception_ptr& error);

// A printable stack trace of the current thread (best effort; used in callback answers).
[[nodiscard]] std::string currentStackTrace();

} // namespace tarnwick::bindings

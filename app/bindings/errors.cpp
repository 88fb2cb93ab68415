/*
 * Turns failures into error objects and error objects into text. A backend message is first split
 * into kind, words and remaining text, from which the BackendError is built; `describeError` later
 * strips the type wrapper and backtrace for display. The exception_ptr overloads rethrow to reach
 * the object and then use the overloads for std::exception.
 */
#include "errors.h"

#include <execinfo.h>

#include <cstdlib>
#include <string_view>

namespace tarnwick::bindings {

namespace {

std::string_view trim(std::string_view s)
{
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

struct BackendError::Sent {
    protocol::FailureKind kind;
    std::string message;
    std::optional<protocol::FailureWords> words;
};

BackendError::Sent BackendError::unmark(std::string message)
{
    // Both calls work on the same string in turn, so it is moved into the result only after them.
    const protocol::FailureKind kind = protocol::takeFailureKind(message);
    std::optional<protocol::FailureWords> words = protocol::takeFailureWords(message);
    return {kind, std::move(message), std::move(words)};
}

BackendError::BackendError(std::string message)
    : BackendError(unmark(std::move(message)))
{
}

BackendError::BackendError(Sent sent)
    : BackendError(sent.kind, std::move(sent.message), std::move(sent.words))
{
}

std::string errorText(const std::exception& error)
{
    if (const auto* app = dynamic_cast<const AppError*>(&error))
        return app->toString();
    return error.what();
}

std::string describeError(const std::exception& error)
{
    std::string_view text;
    const std::string full = errorText(error);
    text = full;
    // "BackendError(disk full)" becomes "disk full". A closing parenthesis is removed only if its
    // opening one was, and not after a backtrace cut, which has already taken it away.
    bool removedParenthesis = false;
    for (std::string_view prefix :
        {std::string_view("BackendError("), std::string_view("Exception: ")}) {
        if (text.substr(0, prefix.size()) == prefix) {
            text.remove_prefix(prefix.size());
            removedParenthesis = prefix.back() == '(';
            break;
        }
    }
    if (const auto cut = text.find("Stack backtrace:"); cut != std::string_view::npos)
        text = text.substr(0, cut);
    else if (removedParenthesis && !text.empty() && text.back() == ')')
        text.remove_suffix(1);
    return std::string(trim(text));
}

std::string describeError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return "Unknown error";
    }
}

std::optional<protocol::FailureKind> refusedWriteKind(const std::exception& error)
{
    if (const auto* backend = dynamic_cast<const BackendError*>(&error);
        backend && protocol::isRefusedWrite(backend->kind()))
        return backend->kind();
    return std::nullopt;
}

std::optional<protocol::FailureKind> refusedWriteKind(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined, so null is answered first.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return refusedWriteKind(e);
    } catch (...) {
        return std::nullopt;
    }
}

std::string currentStackTrace()
{
    void* frames[48];
    const int n = backtrace(frames, 48);
    char** symbols = backtrace_symbols(frames, n);
    std::string out;
    // Frame 0 is this function and is left out; the next one is printed as #0. If no symbols could
    // be allocated, the result is empty.
    for (int i = 1; i < n && symbols; ++i) {
        out += "#" + std::to_string(i - 1) + " " + symbols[i] + "\n";
    }
    // backtrace_symbols returns a single allocation, so one free releases the strings too.
    std::free(symbols);
    return out;
}

} // namespace tarnwick::bindings

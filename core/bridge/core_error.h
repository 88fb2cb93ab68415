// Failures an operation reports to the app.
#pragma once

#include <stdexcept>
#include <string>

namespace tarnwick::core {

// A failed operation; its message reaches the app as a BackendError (never a secret).
class CoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A write the profile's database refused because its files or folder cannot be written (a
// read-only file system, immutable files, no permission). Nothing of the write is stored, and
// what was stored before is still there. The app is told the kind beside the message.
class ProfileUnwritableError : public CoreError {
public:
    using CoreError::CoreError;
};

// A typed failure record sent as it is (operations whose error is a record).
template <class T> class TypedFailure : public std::runtime_error {
public:
    explicit TypedFailure(T value)
        : std::runtime_error("typed failure")
        , m_value(std::move(value))
    {
    }
    [[nodiscard]] const T& value() const { return m_value; }

private:
    T m_value;
};

} // namespace tarnwick::core

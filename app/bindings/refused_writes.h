// The writes that were refused (backend failures of kind profileUnwritable or diskFull), each
// told to the user once. The screen where the user acted tells of one when it words the failure
// itself (`markTold`, which the app's wording of failures calls). A refusal that no screen told
// of by the time nothing holds its failure any more (every copy of the error is gone, so nobody
// can still word it) is handed on through `untold`, which the window shows. So a write needs no
// reporting of its own to reach the user, and one that a screen shows in place is not said twice.
//
// The bridge watches every failure of an asynchronous operation; a write can only be refused
// there, whatever store or feature made it. GUI thread only.
#pragma once

#include "failure_kind.h"

#include <QObject>

#include <cstdint>
#include <exception>
#include <unordered_set>

namespace tarnwick::bindings {

class BackendError;

// One refusal, shared by every copy of its error: the end of the last copy is its end.
class RefusedWrite final {
public:
    explicit RefusedWrite(protocol::FailureKind kind)
        : kind(kind)
    {
    }
    RefusedWrite(const RefusedWrite&) = delete;
    RefusedWrite& operator=(const RefusedWrite&) = delete;
    // Sends `untold` from the event loop unless the refusal was told.
    ~RefusedWrite();

    const protocol::FailureKind kind;
    bool told = false;
};

class RefusedWrites final : public QObject {
    Q_OBJECT

public:
    // The process-wide one; made on first use, on the GUI thread.
    static RefusedWrites& instance();

    // Called by the bridge with each failure of operation `op`, before it reaches the caller:
    // a refusal is given its `RefusedWrite`.
    void watch(BackendError& error, int32_t op);
    // Called by the bridge for each operation that succeeded: the first that was refused
    // before sends `landed`.
    void noteDone(int32_t op);

    // `error` is told to the user where they acted (nothing for other failures).
    static void markTold(const std::exception& error);
    static void markTold(const std::exception_ptr& error);

signals:
    // A refusal of `kind` that no screen told of has ended.
    void untold(tarnwick::protocol::FailureKind kind);
    // An operation that had been refused succeeded: the profile can be written again.
    void landed();

private:
    RefusedWrites() = default;

    std::unordered_set<int32_t> m_refusedOps;
};

} // namespace tarnwick::bindings

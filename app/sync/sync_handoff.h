// What the account sync controller calls after a finished sign-in and after a sign-out; the
// profile controller implements it by switching profiles.
#pragma once

#include "protocol_types.h"

#include <QCoro/QCoroTask>

namespace tarnwick {

class SyncHandoff {
public:
    virtual ~SyncHandoff() = default;
    virtual QCoro::Task<void> signedIn(protocol::SyncPendingLogin login) = 0;
    // `remove`: delete the account's data from this device.
    virtual QCoro::Task<void> signedOut(bool remove) = 0;
};

} // namespace tarnwick

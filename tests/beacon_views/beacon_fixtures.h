// Small agent records for the screens' tests.
#pragma once

#include "backend/beacon_data.h"
#include "theme/print_qstring.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QWidget>

namespace tarnwick::test {

// The fixed "now" of these tests: 2026-03-14 12:00 UTC.
[[nodiscard]] QDateTime beaconNow();

// An online agent that reported a few seconds ago, with a snapshot of every figure.
[[nodiscard]] BeaconProbe onlineProbe(const QString& id, const QString& name = {});
// An agent last seen `minutes` before beaconNow() and no longer online.
[[nodiscard]] BeaconProbe offlineProbe(const QString& id, int minutes = 10);
// An agent that never reported.
[[nodiscard]] BeaconProbe silentProbe(const QString& id);

[[nodiscard]] BeaconDisk disk(const QString& mount, int64_t used, int64_t available);

// Lets deferred deletes and layouts run, then finds the child named `key`.
template <class T = QWidget> T* findKey(QWidget& root, const QString& key)
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    return root.findChild<T*>(key);
}

} // namespace tarnwick::test

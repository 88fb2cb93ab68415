// main() for test binaries that need a Qt application (offscreen).
#include "bindings/core_lib.h"
#include "widgets/kit_accessibility.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    tarnwick::askKitAccessibilityFirst();
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A test's windows go with the test; the waits they end (a dialog's answer, a deferred
    // delete) resume from the event loop, as in the program. Let them run before the process
    // ends, so nothing is left suspended for the leak checker to count.
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    tarnwick::bindings::CoreLib::shutdown();
    return result;
}

// Starts the application in the main window: shows the window first (its first frame painted,
// saying so while start-up waits on the system keyring), then runs start-up and puts the root
// view in it. When start-up fails, the window goes, an alert says why in the language in force
// (for a profile that can't be written to, where it is and what to do) and the program exits with
// status 1 once it is closed; the window is never left empty.
#pragma once

#include "compose/start_up.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tarnwick {

class AppRuntime;
class MainWindow;
struct HostChannels;

// The runtime goes to `runtime` once start-up has finished. `options` may name the support
// folder; the root view always goes into `window`.
QCoro::Task<void> launch(MainWindow& window, HostChannels& channels,
    std::unique_ptr<AppRuntime>& runtime, StartOptions options = {});

} // namespace tarnwick

// `tarnwick --check-backend`: loads the backend the way the program does, prints the file it
// loaded and exits 0, or prints why it could not and exits 1. Needs the application object.
#pragma once

namespace tarnwick::host {

[[nodiscard]] int runBackendCheck();

} // namespace tarnwick::host

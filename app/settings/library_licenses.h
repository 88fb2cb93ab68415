// The licences of the libraries and fonts the program runs on besides its own font assets,
// read from the system's package documentation when the licence page asks.
#pragma once

namespace tarnwick {

// Adds a collector for Qt, libssh, SQLite, libsodium, libvterm, FreeRDP, QtKeychain, QCoro,
// cmark-gfm, nlohmann/json, cpp-httplib and Noto Sans CJK. Reads nothing now; a text that
// cannot be found yields its entry without paragraphs.
void registerLibraryLicenses();

} // namespace tarnwick

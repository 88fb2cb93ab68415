// The glyphs of the station's views (Lucide code points).
#pragma once

#include "theme/app_icons.h"

namespace tarnwick::station_icons {

// As inline constexpr these have one definition however many files include the header, so a new
// glyph needs just a line here. This one starts the path bar and stands in an empty root folder.
inline constexpr AppIcon station {0xE088}; // cloud
inline constexpr AppIcon file {0xE0C0};
inline constexpr AppIcon folder {0xE0D7};
// Shown in the empty state of a folder below the root.
inline constexpr AppIcon folderOpen {0xE247};
inline constexpr AppIcon folderPlus {0xE0D9};
inline constexpr AppIcon add {0xE13D};
// Replaces the empty state's usual glyph while files are dragged over the page.
inline constexpr AppIcon upload {0xE19E};
inline constexpr AppIcon download {0xE0B2};
inline constexpr AppIcon cloudDownload {0xE089};
inline constexpr AppIcon cloudUpload {0xE091};
inline constexpr AppIcon send {0xE152};
inline constexpr AppIcon save {0xE14D};
inline constexpr AppIcon rename {0xE1F9};
inline constexpr AppIcon move {0xE334};
inline constexpr AppIcon trash {0xE18E};
inline constexpr AppIcon preview {0xE0BA};
inline constexpr AppIcon pause {0xE12E};
inline constexpr AppIcon resume {0xE13C};
// Marks the row button that cancels a running download.
inline constexpr AppIcon close {0xE1B2};
inline constexpr AppIcon chevronRight {0xE06F};
inline constexpr AppIcon chevronLeft {0xE06E};
inline constexpr AppIcon arrowUp {0xE04A};
inline constexpr AppIcon arrowDown {0xE042};
inline constexpr AppIcon search {0xE151};
inline constexpr AppIcon notebook {0xE595};
inline constexpr AppIcon scripts {0xE1B4};
inline constexpr AppIcon alert {0xE077};
inline constexpr AppIcon image {0xE0F6};

} // namespace tarnwick::station_icons

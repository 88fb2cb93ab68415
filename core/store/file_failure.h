// Failures of the backend's own file work (the file station, downloads, saved copies), worded in
// both languages and of the kind the app tells a refused write by.
#pragma once

#include "app/core_language.h"
#include "app/system_reason.h"

namespace tarnwick::core {

// Throws the failure `text` joined with the reason for `error`. A full disk is a DiskFullError
// wherever the write went; a file system that is read-only, or files that are immutable or not
// ours, are a ProfileUnwritableError where `inProfile` says the write went into the profile's
// own folder; anything else is a CoreError.
[[noreturn]] void throwFileFailure(const CoreText& text, int error, bool inProfile = false);

} // namespace tarnwick::core

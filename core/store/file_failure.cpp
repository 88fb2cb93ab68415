/*
 * Joins the caller's text with the system's reason, then picks the exception type from the errno
 * value.
 */
#include "store/file_failure.h"

#include "app/system_reason.h"
#include "bridge/core_error.h"

#include <cerrno>
#include <string_view>

namespace tarnwick::core {

void throwFileFailure(const CoreText& text, int error, bool inProfile)
{
    const CoreText message = text + std::string_view(": ") + systemReason(error);
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        throw DiskFullError(message);
    case EROFS:
    case EPERM:
    case EACCES:
        // Outside the profile these errors leave the switch and end as the CoreError below.
        if (inProfile)
            throw ProfileUnwritableError(message);
        break;
    default:
        break;
    }
    throw CoreError(message);
}

} // namespace tarnwick::core

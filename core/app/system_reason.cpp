/*
 * Wraps the shared table's Chinese and English words for an errno value in one CoreText.
 */
#include "app/system_reason.h"

#include "system_reason_words.h"

namespace tarnwick::core {

CoreText systemReason(int error)
{
    protocol::FailureWords words = protocol::systemReasonWords(error);
    return CoreText(std::move(words.zh), std::move(words.en));
}

} // namespace tarnwick::core

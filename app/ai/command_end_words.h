// The words of a command's end that was kept as a kind (command_end.h), in the language in
// force: a short tag, and the sentence that goes with it where there is more to say.
#pragma once

#include "command_end.h"
#include "widgets/app_tone.h"

#include <QString>

#include <optional>

namespace tarnwick {

// "Cancelled", "Timed out", "Connection lost", …: a word or two, for a tag.
[[nodiscard]] QString commandEndTag(protocol::CommandEnd end);

// What the tag leaves out: that the command may still be running on the server, that the
// connection went, that the program's end stopped it. Nothing for a plain cancel or time-out.
[[nodiscard]] std::optional<QString> commandEndDetail(protocol::CommandEnd end);

// The tone of the detail: a warning where the command may still be running, plain where the
// program's own end stopped it, else a failure's.
[[nodiscard]] AppTone commandEndTone(protocol::CommandEnd end);

// Tag and detail in one sentence, where one line of text says it all.
[[nodiscard]] QString commandEndSentence(protocol::CommandEnd end);

} // namespace tarnwick

// What the note page and the note dock work with, handed over by the shell from the profile's
// state (and by tests from their own parts).
#pragma once

#include "widgets/file_pickers.h"

#include <QPointer>

namespace tarnwick {

class NoteStore;
class QuickCommandState;
class SyncController;

struct NoteServices {
    QPointer<NoteStore> notes;
    // Both may be null: no sync status, no filling of code blocks.
    QPointer<SyncController> sync;
    QPointer<QuickCommandState> quick;
    FilePickers pickers;
};

// Where a note is kept, as the page's status shows it after the save state.
// noRoom: held for room while the space is not full (the note is larger than the room left).
enum class NoteHeld { none, storageFull, noRoom, tooLarge };
[[nodiscard]] QString noteSyncPlace(
    bool syncs, NoteHeld held, bool fits, bool dirty, bool upToDate);

} // namespace tarnwick

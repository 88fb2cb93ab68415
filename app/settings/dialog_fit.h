// Places a dialog's box again after rows of its body appeared or went while it is open (the
// export dialog's password rows, an error line), so the box stays as tall as its body.
#pragma once

namespace tarnwick {

class AppDialog;

// Queued: the body's layout runs first.
void refitDialog(AppDialog* dialog);

} // namespace tarnwick

// Small pieces the agent dialogs share: the kit's ring as their spinner, notes in small text and
// the dialogs' button row.
#pragma once

#include "widgets/progress_ring.h"

#include <QWidget>

#include <QList>

class QHBoxLayout;
class QLabel;
class QTimer;

namespace tarnwick {

class AppButton;

// The kit's turning ring, `size` px across, named "Loading" for screen readers.
[[nodiscard]] ProgressRing* beaconSpinner(int size = 14, QWidget* parent = nullptr);

// A wrapping plain-text label in the small body font, muted.
[[nodiscard]] QLabel* beaconNote(const QString& text, QWidget* parent = nullptr);
// A wrapping plain-text label in the body font.
[[nodiscard]] QLabel* beaconText(const QString& text, QWidget* parent = nullptr);
// Fits a dialog's box to its content again once the content's layout has settled (a dialog
// places its box only when it opens or its window resizes).
void beaconRefit(QWidget* dialog);
// The dialog's buttons at the right end of a row, drawn as a dialog's footer draws them (a
// secondary text button on the control fill).
[[nodiscard]] QWidget* beaconButtonRow(const QList<AppButton*>& buttons, QWidget* parent = nullptr);

} // namespace tarnwick

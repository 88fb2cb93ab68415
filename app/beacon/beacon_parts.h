// Small pieces the agent dialogs share: the kit's ring as their spinner, notes in small text and
// the dialogs' button row.
#pragma once

#include "widgets/progress_ring.h"

#include <QWidget>

#include <initializer_list>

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
// The buttons at the right end of a row.
[[nodiscard]] QWidget* beaconButtonRow(
    std::initializer_list<AppButton*> buttons, QWidget* parent = nullptr);

} // namespace tarnwick

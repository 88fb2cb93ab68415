/*
 * Builds the small widgets that the agent dialogs share and hands each one back under the parent
 * the caller passed, keeping no state between calls.
 */
#include "beacon_parts.h"

#include "l10n/localization.h"
#include "widgets/app_action_bar.h"
#include "widgets/app_button.h"
#include "widgets/kit_theme.h"
#include "widgets/progress_ring.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace tarnwick {

ProgressRing* beaconSpinner(int size, QWidget* parent)
{
    // The second argument is an eighth of the size but at least 1.5: the default 14 gives 1.75,
    // while 10 would give 1.25 and is raised.
    auto* ring = new ProgressRing(size, std::max(1.5, size / 8.0), parent);
    ring->setAccessibleName(tx(u"Loading", u"正在加载"));
    return ring;
}

QLabel* beaconNote(const QString& text, QWidget* parent)
{
    auto* label
        = static_cast<QLabel*>(kitLabel(text, kitSmallBodyFont(), InkRole::textMuted, parent));
    label->setWordWrap(true);
    return label;
}

QLabel* beaconText(const QString& text, QWidget* parent)
{
    auto* label = static_cast<QLabel*>(kitLabel(text, kitFont(14), InkRole::text, parent));
    label->setWordWrap(true);
    return label;
}

void beaconRefit(QWidget* dialog)
{
    if (!dialog)
        return;
    // A zero timer waits for the event loop, so pending layout work can run first. With the dialog
    // as context, the call is dropped if the dialog dies before then. Old and new size are equal:
    // the resize handling runs, but the window keeps its size.
    QTimer::singleShot(0, dialog, [dialog] {
        QResizeEvent event(dialog->size(), dialog->size());
        QApplication::sendEvent(dialog, &event);
    });
}

QWidget* beaconButtonRow(const QList<AppButton*>& buttons, QWidget* parent)
{
    // Null entries are skipped, so a caller may pass an optional button unconditionally.
    QList<AppButton*> shown;
    for (AppButton* button : buttons)
        if (button)
            shown << button;
    auto* row = new AppActionBar(shown, nullptr, 0, parent);
    row->setObjectName(QStringLiteral("beacon.buttons"));
    return row;
}

} // namespace tarnwick

// The kit's busy indicator: an accent arc turning round an open centre, for work whose length is
// not known (connecting, a first load, an action on a row). It turns only while shown.
//
// For assistive technology it is a busy progress bar named by its owner (for example
// "Connecting…" when no text stands beside it).
#pragma once

#include "widgets/kit_accessibility.h"

#include <QVariantAnimation>
#include <QWidget>

namespace tarnwick {

class ProgressRing final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    static constexpr int kTurnMs = 1000; // One full turn of the arc.

    // A ring `diameter` px across drawn with a line `stroke` px wide.
    explicit ProgressRing(int diameter = 20, qreal stroke = 2, QWidget* parent = nullptr);

    [[nodiscard]] qreal stroke() const { return m_stroke; }
    // Whether the arc is turning now (only while the ring is shown).
    [[nodiscard]] bool isTurning() const;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::ProgressBar;
    }
    [[nodiscard]] QAccessible::State accessibleState() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    qreal m_stroke;
    QVariantAnimation m_turn; // 0 … 1 per turn, repeating while shown.
};

// A ring centred in the space it is given, with `text` below it (12 px apart, small body style,
// secondary colour) when the text is not empty; `key` names the view for tests.
[[nodiscard]] QWidget* centredProgressRing(const QString& key, const QString& text,
    const QString& accessibleName, QWidget* parent = nullptr);

} // namespace tarnwick

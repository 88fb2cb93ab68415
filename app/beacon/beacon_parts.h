// Small pieces the agent dialogs share: a spinner, notes in small text and the dialogs' button
// row.
#pragma once

#include <QWidget>

#include <initializer_list>

class QHBoxLayout;
class QLabel;
class QTimer;

namespace tarnwick {

class AppButton;

// A small turning arc in the accent colour while visible.
class BeaconSpinner final : public QWidget {
public:
    explicit BeaconSpinner(int size = 14, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer* m_timer; // Child.
};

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

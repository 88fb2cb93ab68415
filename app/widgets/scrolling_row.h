// A row of controls that scrolls sideways when it is narrower than they are, as a desktop row
// does: the controls keep their own widths (those that shrink go down to their least first),
// and a horizontal scroll bar shows below them while some are out of view (the row grows by the
// bar's height then, so nothing is covered). Tab moves through the controls and scrolls the
// focused one into view.
#pragma once

#include <QScrollArea>

class QHBoxLayout;

namespace tarnwick {

class ScrollingRow final : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollingRow(int spacing, QWidget* parent = nullptr);

    // Adds a control at the end of the row.
    void addWidget(QWidget* control);
    // The widget holding the controls.
    [[nodiscard]] QWidget* content() const { return widget(); }
    // True while the controls are wider than the row.
    [[nodiscard]] bool scrolls() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();

    QHBoxLayout* m_row; // Owned by the content widget.
    bool m_scrolled = false;
};

} // namespace tarnwick

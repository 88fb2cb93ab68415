// A row that stacks its parts when it is too narrow for them side by side: the parts stand in a
// row while its width is at least `rowWidth()`, and one under the other otherwise. Its minimum
// width is that of the stacked form, so a narrow window can give it less room than the row
// needs without cutting anything off; wrapped text inside keeps its height for the width.
#pragma once

#include <QWidget>

#include <functional>

class QBoxLayout;

namespace tarnwick {

class AdaptiveRow final : public QWidget {
    Q_OBJECT
public:
    // `rowWidth` gives the narrowest width at which the parts still stand side by side.
    explicit AdaptiveRow(std::function<int()> rowWidth, int spacing, QWidget* parent = nullptr);

    // The room between the parts while they stand one under the other (`spacing` until set).
    void setStackedSpacing(int spacing);
    // Adds a part; `stretch` as in QBoxLayout, `rowAlignment` used while side by side. Stacked,
    // a stretching part takes the whole width and any other keeps its own at the left.
    void addPart(QWidget* part, int stretch = 0, Qt::Alignment rowAlignment = {});
    [[nodiscard]] bool stacked() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    class Layout;

    void arrange(int width);
    // The height at `width` in the form that width gives it.
    [[nodiscard]] int formHeight(int width) const;

    [[nodiscard]] int spacingOf(bool stacked) const
    {
        return stacked ? m_stackedSpacing : m_rowSpacing;
    }

    std::function<int()> m_rowWidth;
    int m_rowSpacing;
    int m_stackedSpacing;
    QBoxLayout* m_layout; // Owned by this widget.
    struct Part {
        QWidget* widget;
        int stretch;
        Qt::Alignment rowAlignment;
    };
    QList<Part> m_parts;
};

} // namespace tarnwick

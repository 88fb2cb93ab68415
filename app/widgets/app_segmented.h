// A segmented control. It shows `value` and reports a click on another segment through
// `changed`; the owner sets the new value. Tab reaches it and the arrow keys report the
// neighbouring segment; for assistive technology each segment is a radio button of one group.
// The segments' icons are made again when the theme changes, since they take its colours.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QColor>
#include <QList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarnwick {

class AppSegmented final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    struct Segment {
        QVariant value;
        QString label;
    };
    // A small view shown before a segment's label, given the segment's value and text colour.
    using IconOf = std::function<QWidget*(const QVariant& value, const QColor& ink)>;

    AppSegmented(QVariant value, QList<Segment> segments, bool expand = false, int height = 30,
        IconOf iconOf = {}, QWidget* parent = nullptr);

    void setValue(const QVariant& value);
    [[nodiscard]] QVariant value() const { return m_value; }
    [[nodiscard]] QSize sizeHint() const override;
    // Narrower than its hint, a segment gives up its padding before any of its label.
    [[nodiscard]] QSize minimumSizeHint() const override;
    // The box of segment `i` (for tests and accessibility).
    [[nodiscard]] QRect segmentRect(int i) const;

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::Grouping;
    }
    [[nodiscard]] int accessiblePartCount() const override { return int(m_segments.size()); }
    [[nodiscard]] Part accessiblePart(int i) const override;
    void pressAccessiblePart(int i) override { choose(i); }

signals:
    void changed(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Reports segment `i` unless it is the selected one.
    void choose(int i);
    [[nodiscard]] int selectedIndex() const;
    [[nodiscard]] int naturalWidth(int i) const;
    // The padding each side of a label: less than the usual when the width is short of the hint.
    [[nodiscard]] int segmentPadding() const;
    // Full width, when an equal share would cut a label that its own width would not: the room
    // left beside the labels' own widths (without their padding), shared out equally. Else
    // none, and the segments share the whole width equally.
    [[nodiscard]] std::optional<int> spareByLabel() const;
    [[nodiscard]] int segmentAt(QPoint pos) const;
    void rebuildIcons();
    void placeIcons();

    QVariant m_value;
    QList<Segment> m_segments;
    bool m_expand;
    int m_height;
    IconOf m_iconOf;
    QList<QWidget*> m_icons; // Owned as children.
};

} // namespace tarnwick

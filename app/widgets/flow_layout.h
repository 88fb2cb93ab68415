// A layout that puts its items in a row and wraps them onto further rows when the width runs
// out (the meta line of an activity entry, headers of wrapping controls). Items keep their size
// hints; rows are aligned to the start (or centred, `setCentered`, or to the end, `setEndAligned`)
// and each item is centred in its row's height.
#pragma once

#include <QLayout>
#include <QList>

namespace tarnwick {

class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 8, int vSpacing = 4);
    ~FlowLayout() override;

    // Centres each row in the width instead of starting it at the left.
    void setCentered(bool centered);
    // Ends each row at the right instead of starting it at the left.
    void setEndAligned(bool endAligned);

    void addItem(QLayoutItem* item) override;
    [[nodiscard]] int count() const override { return int(m_items.size()); }
    [[nodiscard]] QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measuring when `apply` is false); gives the height used.
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items; // Owned.
    int m_hSpacing;
    int m_vSpacing;
    bool m_centered = false;
    bool m_endAligned = false;
};

} // namespace tarnwick

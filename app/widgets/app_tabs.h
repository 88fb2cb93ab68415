// A row of text tabs on a 1 px line. A click on a tab, also the selected one, reports its
// position through `changed`; the owner sets the index. An index outside the list selects none.
// Tab reaches the strip and the arrow keys report the neighbouring tab; for assistive
// technology it is a tab list.
#pragma once

#include "widgets/kit_accessibility.h"

#include <QStringList>
#include <QWidget>

namespace tarnwick {

class AppTabs final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    AppTabs(QStringList labels, int index, QWidget* parent = nullptr);

    void setIndex(int index);
    [[nodiscard]] int index() const { return m_index; }
    [[nodiscard]] QRect tabRect(int i) const;
    [[nodiscard]] QSize sizeHint() const override;
    // The tabs' labels (the owner's texts in the language in force).
    void setLabels(QStringList labels);

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::PageTabList;
    }
    [[nodiscard]] int accessiblePartCount() const override { return int(m_labels.size()); }
    [[nodiscard]] Part accessiblePart(int i) const override;
    void pressAccessiblePart(int i) override { emit changed(i); }

signals:
    void changed(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    [[nodiscard]] QFont tabFont(bool selected) const;

    QStringList m_labels;
    int m_index;
};

} // namespace tarnwick

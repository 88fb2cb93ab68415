// A row of text tabs on a 1 px line. A click on a tab, also the selected one, reports its
// position through `changed`; the owner sets the index. An index outside the list selects none.
#pragma once

#include <QStringList>
#include <QWidget>

namespace tarnwick {

class AppTabs final : public QWidget {
    Q_OBJECT
public:
    AppTabs(QStringList labels, int index, QWidget* parent = nullptr);

    void setIndex(int index);
    [[nodiscard]] int index() const { return m_index; }
    [[nodiscard]] QRect tabRect(int i) const;
    [[nodiscard]] QSize sizeHint() const override;

signals:
    void changed(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    [[nodiscard]] QFont tabFont(bool selected) const;

    QStringList m_labels;
    int m_index;
};

}  // namespace tarnwick

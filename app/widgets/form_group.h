// A block of form rows with a note under a divider.
#pragma once

#include <QList>
#include <QWidget>

namespace tarnwick {

class FormGroup final : public QWidget {
    Q_OBJECT
public:
    FormGroup(QList<QWidget*> children, const QString& note, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_divider;  // Child.
};

}  // namespace tarnwick

// One found server in the import dialog: a check box, the name over a details line, and
// "Already added" when a saved server matches. The whole row toggles its check (click, Space,
// Enter).
#pragma once

#include "app_api.h"
#include "widgets/check_line.h"

#include <QAbstractButton>

namespace tarnwick {

class AppCheckbox;

class ImportRow final : public CheckLine {
    Q_OBJECT

public:
    ImportRow(
        int index, const protocol::ImportEntry& entry, bool selected, QWidget* parent = nullptr);

    [[nodiscard]] int index() const { return m_index; }
    void setSelected(bool selected);

    [[nodiscard]] QSize sizeHint() const override;

signals:
    // The row was clicked: the selection it asks for.
    void selectionRequested(int index, bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_index;
    AppCheckbox* m_check; // Child.
};

} // namespace tarnwick

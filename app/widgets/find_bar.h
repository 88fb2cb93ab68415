// The row that edits a TextFind: the find field (`keyPrefix`.find), the match count
// (`keyPrefix`.matches) and the previous and next buttons. Enter in the field steps to the next
// match and keeps the focus there. Its texts follow the language in force.
#pragma once

#include <QWidget>

class QLabel;

namespace tarnwick {

class AppIconButton;
class AppTextField;
class TextFind;

class FindBar final : public QWidget {
    Q_OBJECT
public:
    FindBar(TextFind* find, const QString& keyPrefix, QWidget* parent = nullptr);

    [[nodiscard]] AppIconButton* previousButton() const { return m_previous; }
    [[nodiscard]] AppIconButton* nextButton() const { return m_next; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    TextFind* m_find; // Not owned.
    AppTextField* m_field; // Child.
    QLabel* m_count; // Child.
    AppIconButton* m_previous; // Child.
    AppIconButton* m_next; // Child.
};

} // namespace tarnwick

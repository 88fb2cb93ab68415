// The one-line input of forms: a frameless QLineEdit on the palette's `field` fill with corners
// of 6, optional buttons at its right end, and an error line (up to two lines) under it.
#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;

namespace tarnwick {

class AppTextField final : public QWidget {
    Q_OBJECT
public:
    // `key` becomes the line edit's objectName.
    AppTextField(const QString& key, const QString& hint, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* edit() const { return m_edit; }
    [[nodiscard]] QString text() const;
    void addTrailing(QWidget* widget);
    // Shows `error` under the field; the empty text removes it.
    void setError(const QString& error);
    [[nodiscard]] QString error() const;
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_box;  // Child: the filled box.
    QLineEdit* m_edit;  // Child of the box.
    QHBoxLayout* m_boxRow;
    QLabel* m_error;  // Child.
};

}  // namespace tarnwick

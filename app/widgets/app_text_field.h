// The one-line input of forms: a QLineEdit (drawn by the application style on the palette's
// `field` fill, its text 10 px in), an optional icon at its left end, optional buttons inside its
// right end, a danger outline while an error is shown, and the error line under it (wrapped,
// as tall as its lines); the line edit carries `key`, the error line `key`.error. The error line
// takes its colour from the theme in force.
#pragma once

#include "theme/app_icons.h"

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
    // Shows `icon` at the field's left end, 16 px in the hint's colour, the text after it.
    void setLeadingIcon(AppIcon icon);
    [[nodiscard]] QWidget* leadingIcon() const { return m_leading; }
    // The hint shown while the field is empty (the owner's text in the language in force).
    void setHint(const QString& hint);
    // The width at which the field shows its whole hint, with the buttons inside it.
    [[nodiscard]] int hintWidth() const;
    // Never laid out narrower than `hintWidth` (a search field whose hint says what it finds).
    void keepHintWhole(bool keep);
    [[nodiscard]] QSize minimumSizeHint() const override;
    // Shows `error` under the field, brought into view when it appears or says something new;
    // the empty text removes it.
    void setError(const QString& error);
    [[nodiscard]] QString error() const;
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeInside();

    QLineEdit* m_edit; // Child.
    QWidget* m_leading = nullptr; // Child of the line edit, or null.
    QWidget* m_trailing; // Child of the line edit: the buttons at its right end.
    QHBoxLayout* m_trailingRow;
    QWidget* m_ring; // Child of the line edit: the error outline.
    QLabel* m_error; // Child.
    bool m_keepHint = false;
};

} // namespace tarnwick

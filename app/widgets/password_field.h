// The password input of every form: hidden text with a Show/Hide button and, when its owner
// gives a loader, a button that fetches the saved secret and shows it. The text belongs to the
// field's line edit; the owner reads it from `edit()`. The buttons' tooltips follow the
// language in force.
#pragma once

#include "widgets/saved_secret.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;

namespace tarnwick {

class AppIconButton;
class AppTextField;

struct PasswordFieldOptions {
    QString key {};
    QString hint {};
    bool autofocus = false;
    SavedSecretLoader loadSaved {};
    std::function<void()> onSubmitted {};
};

class PasswordField final : public QWidget {
    Q_OBJECT
public:
    explicit PasswordField(PasswordFieldOptions options, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit* edit() const;
    [[nodiscard]] bool isShown() const { return m_visible; }
    [[nodiscard]] bool isLoading() const { return m_loading; }
    [[nodiscard]] QString error() const;
    void setError(const QString& error);
    // The hint shown while the field is empty (the owner's text in the language in force).
    void setHint(const QString& hint);
    [[nodiscard]] AppIconButton* revealButton() const { return m_reveal; }
    [[nodiscard]] AppIconButton* showButton() const { return m_show; }

    // Runs the loader (the reveal button's action).
    QCoro::Task<void> revealSaved();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setVisibleText(bool visible);

    PasswordFieldOptions m_options;
    AppTextField* m_field; // Child.
    AppIconButton* m_reveal = nullptr; // Child of the field; only with a loader.
    AppIconButton* m_show; // Child of the field.
    bool m_visible = false;
    bool m_loading = false;
};

} // namespace tarnwick

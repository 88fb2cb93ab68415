// The proxy section of the server editor and the assistant's settings: the Proxy switch, then
// the type and the address, user and password fields, or the jump-host view. It edits a
// ProxyFormController in place. Its rows are built once and shown or hidden as the controller
// changes, so focus, hover and the switch's animation survive every change.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace tarnwick {

class AppSwitch;
class AppTextField;
class FormRow;
class PasswordField;
class ProxyFormController;
class RadioOptions;

// Nothing when `text`, read as a whole number (white space around it ignored), lies in
// 1…65535; else "1–65535".
[[nodiscard]] std::optional<QString> validatePort(const QString& text);

class ProxyFields final : public QWidget {
    Q_OBJECT
public:
    // `jumpFields` (optional, owned from now on) adds the "Jump host" type and is shown in its
    // place. The controller is not owned. `offHint` is the owner's text in the language in
    // force; the owner gives it again through `setOffHint` when the language changes.
    ProxyFields(ProxyFormController* controller, const QString& keyPrefix, const QString& offHint,
        QWidget* jumpFields = nullptr, QWidget* parent = nullptr);

    void setOffHint(const QString& offHint);
    // Runs the field checks (only while on and not through the jump hosts) and shows their
    // errors; true when they pass.
    bool validate();

signals:
    void edited();

protected:
    void changeEvent(QEvent* event) override;

private:
    // Shows the rows that the controller's state calls for.
    void refresh();
    void retranslate();
    [[nodiscard]] QString key(const char* part) const;

    ProxyFormController* m_controller; // Not owned.
    QString m_keyPrefix;
    QPointer<QWidget> m_jumpFields; // Child.
    // The rows; all children.
    AppSwitch* m_switch;
    FormRow* m_switchRow;
    QWidget* m_offHint;
    RadioOptions* m_type;
    FormRow* m_typeRow;
    AppTextField* m_host;
    AppTextField* m_port;
    FormRow* m_addressRow;
    AppTextField* m_user;
    FormRow* m_userRow;
    PasswordField* m_password;
    FormRow* m_passwordRow;
};

} // namespace tarnwick

// The proxy section of the server editor and the assistant's settings: the Proxy switch, then
// the type and the address, user and password fields, or the jump-host view. It edits a
// ProxyFormController in place and redraws itself after each change.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tarnwick {

class AppTextField;
class PasswordField;
class ProxyFormController;

// Nothing when `text`, read as a whole number (white space around it ignored), lies in
// 1…65535; else "1–65535".
[[nodiscard]] std::optional<QString> validatePort(const QString& text);

class ProxyFields final : public QWidget {
    Q_OBJECT
public:
    // `jumpFields` (optional, owned from now on) adds the "Jump host" type and is shown in its
    // place. The controller is not owned.
    ProxyFields(ProxyFormController* controller, const QString& keyPrefix, const QString& offHint,
                QWidget* jumpFields = nullptr, QWidget* parent = nullptr);

    // Runs the field checks (only while on and not through the jump hosts) and shows their
    // errors; true when they pass.
    bool validate();

signals:
    void edited();

private:
    void rebuild();
    [[nodiscard]] QString key(const char* part) const;

    ProxyFormController* m_controller;  // Not owned.
    QString m_keyPrefix;
    QString m_offHint;
    QPointer<QWidget> m_jumpFields;  // Owned: a child, kept across rebuilds.
    QWidget* m_content = nullptr;  // Child; rebuilt on every change.
    QVBoxLayout* m_layout;
    AppTextField* m_host = nullptr;
    AppTextField* m_port = nullptr;
};

}  // namespace tarnwick

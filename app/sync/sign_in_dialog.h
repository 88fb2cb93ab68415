// The way into an account: a code mailed to the user, or a sign-in in the browser, with the
// choice a first-time browser user makes between linking to an existing account and creating
// one. All account work is the sync controller's; a finished sign-in is handed by it to the
// profile owner, which reopens the window on the account's profile.
#pragma once

#include "sync/sync_controller.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroTask>

class QLabel;

namespace tarnwick {

class AccountErrorLine;
class AccountWorking;
class AppButton;
class AppDialog;
class AppTextField;

// Whether this build or its environment names an online service.
[[nodiscard]] bool serviceConfigured();

// Six digit boxes over one line edit: digits only, at most six; the sixth digit completes the
// entry once, and again only after an edit.
class CodeField final : public QLineEdit {
    Q_OBJECT
public:
    explicit CodeField(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {6 * 44 + 5 * 8, 44}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void completed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_lastText;
};

// The dialog's content and its steps; owned by the dialog frame.
class SignInForm final : public QWidget {
    Q_OBJECT
public:
    SignInForm(SyncController* sync, bool wide, QWidget* parent = nullptr);

    enum class Step { email, code, choice };
    [[nodiscard]] Step step() const;
    [[nodiscard]] int countdown() const { return m_countdown; }
    [[nodiscard]] bool busy() const;
    void setDialog(AppDialog* dialog);
    // For the gallery: shows a step without asking the service.
    void showCodeStepFor(const QString& email);
    void showChoice(AppleNeedsChoice choice);

private:
    void rebuild();
    void send();
    void login();
    void appleSignIn();
    void appleCreate();
    void back();
    void startLinking();
    void tick();
    // The create and link buttons of the first browser sign-in, the possible one filled on top.
    void placeChoiceButtons(bool canCreate);
    QCoro::Task<void> runSend(QString email);
    QCoro::Task<void> runApple();

    QPointer<SyncController> m_sync;
    QPointer<AppDialog> m_dialog;
    AccountWorking* m_working;
    AccountErrorLine* m_error;
    QLabel* m_title;
    QLabel* m_subtitle;
    AppButton* m_back;
    // The e-mail step.
    QWidget* m_emailStep;
    AppTextField* m_email;
    AppButton* m_sendCode;
    QWidget* m_appleRow;
    AppButton* m_apple;
    QLabel* m_newHere;
    // The code step.
    QWidget* m_codeStep;
    CodeField* m_code;
    AppButton* m_login;
    AppButton* m_resend;
    // The choice step.
    QWidget* m_choiceStep;
    QLabel* m_private;
    AppButton* m_create = nullptr;
    AppButton* m_link = nullptr;
    bool m_choiceCanCreate = true;
    QLabel* m_cannotCreate;

    std::optional<QString> m_sentTo;
    int m_countdown = 0;
    QTimer m_ticker;
    std::optional<AppleNeedsChoice> m_choice;
    bool m_linking = false;
};

// Shows the dialog; true when it closed after a successful sign-in.
QCoro::Task<bool> showSignInDialog(QWidget* context, SyncController* sync);

} // namespace tarnwick

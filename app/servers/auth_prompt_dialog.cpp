/*
 * Puts the questions of one sign-in challenge into a dialog and returns what was typed to the
 * awaiting caller. The intro and one labelled field per prompt are built first, then the dialog
 * opens and the coroutine waits for its result. The Continue button and the Enter key share one
 * step, which copies the fields and accepts; every other way out yields no answers.
 */
#include "servers/auth_prompt_dialog.h"

#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

QLabel* plainText(const QString& text, const QFont& font, InkRole role)
{
    auto* label = new QLabel(text);
    // A label left to itself may detect and render rich text, so markup in a server's text would
    // take effect instead of being shown.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    followInk(label, role == InkRole::text ? InkRole::text : InkRole::textSecondary);
    return label;
}

} // namespace

QCoro::Task<PromptAnswers> showAuthPromptDialog(
    QWidget* context, protocol::AuthChallenge challenge, protocol::Server server)
{
    // Ten prompts still pass, eleven do not. A challenge without prompts does open the dialog, and
    // Continue then returns an empty list, which is different from nullopt.
    if (!context || challenge.prompts.size() > kMaxAuthPrompts)
        co_return std::nullopt;

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QStringList intro;
    // Parts that are blank after trimming are left out, and the general sentence below stands in
    // when both are.
    for (const std::string& part : {challenge.name, challenge.instruction}) {
        const QString trimmed = QString::fromStdString(part).trimmed();
        if (!trimmed.isEmpty())
            intro << trimmed;
    }
    const QString first = intro.isEmpty() ? tx(u"The server asked the following while signing in.",
                              u"服务器在登录时要求回答下面的问题。")
                                          : intro.join(QLatin1Char('\n'));
    auto* firstLine = plainText(first, kitSmallBodyFont(), InkRole::textSecondary);
    firstLine->setObjectName(QStringLiteral("prompt.intro"));
    layout->addWidget(firstLine);

    // Filled in prompt order, which is the order in which the answers are returned.
    std::vector<QLineEdit*> answers;
    QWidget* focus = nullptr;
    for (std::size_t i = 0; i < challenge.prompts.size(); ++i) {
        const auto& prompt = challenge.prompts[i];
        const QString key = QStringLiteral("prompt.answer-") + QString::number(i);
        const QString question = QString::fromStdString(prompt.text).trimmed();
        layout->addSpacing(4);
        auto* label = plainText(question, kitFont(14), InkRole::text);
        layout->addWidget(label);
        QLineEdit* edit = nullptr;
        if (prompt.echo) {
            auto* field = new AppTextField(key, {});
            edit = field->edit();
            layout->addWidget(field);
            if (i == 0)
                focus = edit;
        } else {
            PasswordFieldOptions options;
            options.key = key;
            auto* field = new PasswordField(options);
            edit = field->edit();
            layout->addWidget(field);
        }
        edit->setObjectName(key);
        edit->setAccessibleName(question);
        label->setBuddy(edit);
        answers.push_back(edit);
    }

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("prompt.cancel"));
    auto* submit = new AppButton(AppButton::Kind::filled, tx(u"Continue", u"继续"));
    submit->setObjectName(QStringLiteral("prompt.submit"));
    AppDialog::Options options;
    options.actions = {cancel, submit};
    options.width = 440;
    options.scrollable = true;
    const QString title
        = QString::fromStdString(server.name) + tx(u" needs verification", u" 需要验证");
    QPointer<AppDialog> dialog = new AppDialog(context, title, body, options);
    dialog->setObjectName(QStringLiteral("prompt.dialog"));
    dialog->setBarrierDismissible(false);
    if (focus)
        dialog->setInitialFocus(focus);

    // Shared with the submit step, because the fields may be gone when the coroutine resumes;
    // their texts are taken while they still exist.
    auto typed = std::make_shared<std::vector<std::string>>();
    auto submitNow = [dialog, answers, typed] {
        if (!dialog)
            return;
        typed->clear();
        // Each field gives one entry, even an empty one, so that the answers keep matching the
        // prompts by position. Nothing is trimmed, since blanks can be part of a password.
        for (QLineEdit* edit : answers)
            typed->push_back(edit->text().toStdString());
        dialog->accept();
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(submit, &QAbstractButton::clicked, dialog, submitNow);
    for (QLineEdit* edit : answers)
        QObject::connect(edit, &QLineEdit::returnPressed, dialog, submitNow);
    dialog->open();
    const int result = co_await RouteResult(dialog);
    // The dialog may have been destroyed during the wait, for instance together with its parent.
    if (dialog)
        dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return *typed;
}

} // namespace tarnwick

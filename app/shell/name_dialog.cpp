/*
 * Builds a dialog around one text field, opens it and suspends until it closes, then returns the
 * text or none. Save and the Return key run the same submit step: the validator sees the text
 * first, and a refusal puts its reason on the field and leaves the dialog open. Accepted text
 * travels to the waiting coroutine through a shared string.
 */
#include "shell/name_dialog.h"

#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/kit_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

QCoro::Task<std::optional<QString>> showNameDialog(QWidget* context, NameDialogOptions options)
{
    if (!context)
        co_return std::nullopt;
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* field = new AppTextField(QStringLiteral("name.field"), options.hint);
    field->edit()->setText(options.initial);
    // Selected after the text is set, so that typing replaces the initial name at once.
    field->edit()->selectAll();
    field->edit()->setAccessibleName(options.title);
    layout->addWidget(field);
    if (!options.note.isEmpty()) {
        auto* note = new QLabel(options.note);
        // Keeps any markup in the note from being rendered.
        note->setTextFormat(Qt::PlainText);
        note->setWordWrap(true);
        note->setFont(kitSmallBodyFont());
        layout->addWidget(note);
    }
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("name.cancel"));
    auto* save = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    save->setObjectName(QStringLiteral("name.save"));
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    frame.width = 400;
    QPointer<AppDialog> dialog = new AppDialog(context, options.title, body, frame);
    dialog->setInitialFocus(field->edit());
    // Shared by the submit step and the coroutine, so the text can be read after the dialog and
    // its field are gone.
    auto result = std::make_shared<QString>();
    auto submit = [dialog, field, result, validator = options.validator] {
        if (!dialog)
            return;
        const QString text = field->edit()->text();
        if (validator) {
            if (const auto refused = validator(text)) {
                field->setError(*refused);
                return;
            }
        }
        *result = text;
        // Comes after the result is stored, since accepting ends the wait below.
        dialog->accept();
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(save, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
    // textEdited fires for the user's edits only, not for setText.
    QObject::connect(field->edit(), &QLineEdit::textEdited, dialog, [field] { field->setError({}); });
    dialog->open();
    const int code = co_await RouteResult(dialog);
    // The dialog may already have been deleted with its parent during the wait.
    if (dialog)
        dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

} // namespace tarnwick

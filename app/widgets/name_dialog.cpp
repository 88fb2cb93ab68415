/*
 * Shows a one-field dialog, waits for it as a coroutine and hands the text to the awaiting caller.
 * Save and Enter share one submit step, which runs the caller's check, stores the text in a shared
 * string and only then accepts the dialog. The coroutine resumes once the dialog has closed and
 * reads that string, so a text comes back only after an accepted submit.
 */
#include "widgets/name_dialog.h"

#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

// A dot at index 0 does not end a stem, and a missing one gives -1: "a.b" returns 1, while
// ".profile" returns its full length, 8.
qsizetype stemLength(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 1 ? dot : name.size();
}

QCoro::Task<std::optional<QString>> showNameDialog(QWidget* context, NameDialogOptions options)
{
    if (!context)
        co_return std::nullopt;
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const QString hint = options.hint.isEmpty() ? tx(u"e.g. nginx", u"例如:nginx") : options.hint;
    auto* field = new AppTextField(QStringLiteral("cloud.folder.name"), hint);
    // The text goes in before the selection is made, because `QLineEdit::setText` drops any
    // selection.
    field->edit()->setText(options.initial);
    if (options.selectStem)
        field->edit()->setSelection(0, static_cast<int>(stemLength(options.initial)));
    else
        field->edit()->selectAll();
    layout->addWidget(new FormRow(tx(u"Name", u"名称"), field));
    if (!options.note.isEmpty()) {
        // Under the field, in line with its column.
        QFont font = kitSmallBodyFont();
        font.setPixelSize(12);
        auto* note = static_cast<QLabel*>(kitLabel(options.note, font, InkRole::textSecondary));
        note->setObjectName(QStringLiteral("cloud.folder.note"));
        note->setWordWrap(true);
        note->setContentsMargins(FormRow::labelWidth(), 0, 0, 0);
        layout->addWidget(note);
    }
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("name.cancel"));
    auto* save = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    save->setObjectName(QStringLiteral("cloud.folder.save"));
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    frame.width = 460;
    QPointer<AppDialog> dialog = new AppDialog(context, options.title, body, frame);
    dialog->setInitialFocus(field->edit());
    // Held by the coroutine and by the copies of `submit` alike, so the text outlives the dialog
    // and its handlers.
    auto result = std::make_shared<QString>();
    // The error is set again at every Save; typing leaves it as it is.
    auto submit = [dialog, field, result, validator = options.validator] {
        if (!dialog)
            return;
        const QString text = field->edit()->text();
        // The check sees " ab " as typed, while the caller gets "ab". Without a check an empty
        // text is accepted too and comes back as an empty string, which is not the same as none.
        if (validator) {
            if (const auto refused = validator(text)) {
                field->setError(*refused);
                return;
            }
        }
        field->setError({});
        *result = text.trimmed();
        dialog->accept();
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(save, &QAbstractButton::clicked, dialog, submit);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, submit);
    dialog->open();
    const int code = co_await RouteResult(dialog);
    // `deleteLater` waits for the event loop, so a handler of the dialog that is still on the
    // stack can return first.
    if (dialog)
        dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

} // namespace tarnwick

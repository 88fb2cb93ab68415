/*
 * Lets the user create, edit and delete scripts through dialogs. Creating and editing share
 * runEditor, which shows the form; Save starts submitEditor, which awaits the caller's SaveSnippet
 * and closes the dialog only after that succeeded. A failed save leaves the form open for another
 * try. Results travel through shared pointers, because the saving coroutine and the one waiting
 * for the dialog run separately. Widgets and the store can vanish during a wait, so they are held
 * in QPointers and tested afterwards.
 */
#include "snippets/snippet_dialogs.h"

#include "l10n/localization.h"
#include "bindings/errors.h"
#include "snippets/snippet_store.h"
#include "state/folder_path.h"
#include "state/run_reporting.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_text_field.h"
#include "widgets/dialogs.h"
#include "widgets/form_row.h"
#include "widgets/into_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace tarnwick {

namespace {

// The colour is given as a member function of AppPalette, not as a value, so the callback reads it
// from whichever theme it is handed.
QLabel* smallLabel(const QString& text, PaletteInk colour)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMinimumWidth(40);
    label->setFont(kitSmallBodyFont());
    followPalette(label, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, (theme.*colour)());
    });
    return label;
}

// The multi-line command field: monospace, 2 to 6 lines high as its text grows, Tab moves on.
class CommandField final : public QWidget {
public:
    CommandField()
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        m_edit = new QPlainTextEdit;
        m_edit->setObjectName(QStringLiteral("snippet.command"));
        m_edit->setFont(kitMonoFont(12));
        m_edit->setTabChangesFocus(true);
        m_edit->setFrameShape(QFrame::NoFrame);
        m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_edit->setPlaceholderText(tx(u"e.g. df -h", u"例如:df -h"));
        followPalette(m_edit, [=](QPalette& p, const AppPalette& theme) {
            p.setColor(QPalette::Base, theme.field());
            p.setColor(QPalette::Text, theme.text());
        });
        column->addWidget(m_edit);
        m_error = smallLabel(QString(), &AppPalette::dangerText);
        m_error->setObjectName(QStringLiteral("snippet.command.error"));
        m_error->hide();
        column->addWidget(m_error);
        // Connected before runEditor puts in the existing or prefilled command, so that text sets
        // the height too.
        QObject::connect(m_edit, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
        fitHeight();
    }

    [[nodiscard]] QPlainTextEdit* edit() const { return m_edit; }
    void setError(const QString& error) { showErrorLine(m_error, error); }

private:
    void fitHeight()
    {
        // Between 2 and 6 lines plus 12 px. With a line spacing of 16 px, one line gives 2 * 16 +
        // 12 = 44 px and nine lines give 6 * 16 + 12 = 108 px, and the rest scrolls.
        const int lines = std::clamp(m_edit->document()->lineCount(), 2, 6);
        m_edit->setFixedHeight(QFontMetrics(m_edit->font()).lineSpacing() * lines + 12);
    }

    QPlainTextEdit* m_edit;
    QLabel* m_error;
};

// Stores the script the editor holds; fails with the store's error.
using SaveSnippet = std::function<QCoro::Task<void>(Snippet)>;

// Hands what the editor holds to `save`. Once it is stored the editor closes; else it stays
// with what was typed and says why under the fields.
QCoro::Task<void> submitEditor(QPointer<AppDialog> dialog, QPointer<AppButton> button,
    QPointer<QLabel> error, Snippet entered, SaveSnippet save, std::shared_ptr<Snippet> result)
{
    // Disabling the focused button would hand the keyboard to the next control (the close
    // button); it comes back to Save when the save fails.
    const bool hadFocus = button->hasFocus();
    // The disabled button also marks the save as under way, which is what submit tests.
    button->setEnabled(false);
    error->hide();
    // Kept until the widgets have been tested below, since the dialog may be gone by the time the
    // save fails.
    std::exception_ptr failure;
    try {
        // Passes a copy, because the entered script is still needed for *result after the save.
        QCoro::Task<void> saving = save(entered);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!dialog || !button || !error)
        co_return;
    button->setEnabled(true);
    if (failure) {
        showErrorLine(error, failureNotice(failure));
        // Has to follow setEnabled(true), as a disabled widget does not take the focus.
        if (hadFocus)
            button->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    *result = std::move(entered);
    // Comes after the write to *result: closing the dialog lets runEditor go on, and it reads that
    // value.
    dialog->accept();
}

// Shows the editor and answers the stored script (existing id and folder, trimmed texts), or
// none when the dialog was closed without saving.
QCoro::Task<std::optional<Snippet>> runEditor(
    QWidget* context, std::optional<Snippet> existing, QString prefill, SaveSnippet save)
{
    const bool editing = existing.has_value();
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* name = new AppTextField(
        QStringLiteral("snippet.name"), tx(u"e.g. Check disk usage", u"例如:看磁盘占用"));
    layout->addWidget(new FormRow(tx(u"Name", u"名称"), name));
    auto* command = new CommandField;
    layout->addWidget(new FormRow(tx(u"Command", u"命令"), command));
    auto* note = new AppTextField(QStringLiteral("snippet.note"), tx(u"Optional", u"选填"));
    layout->addWidget(new FormRow(tx(u"Note", u"说明"), note));
    auto* footnote = smallLabel(tx(u"Scripts are stored as plain text. Do not put passwords in "
                                   u"them.",
                                    u"脚本是明文保存的,不要把密码写在里面。"),
        &AppPalette::textMuted);
    footnote->setObjectName(QStringLiteral("snippet.footnote"));
    footnote->setContentsMargins(FormRow::labelWidth(), 0, 0, 0);
    layout->addWidget(footnote);
    QPointer<QLabel> saveError = smallLabel(QString(), &AppPalette::dangerText);
    saveError->setObjectName(QStringLiteral("snippet.saveError"));
    saveError->setContentsMargins(FormRow::labelWidth(), 0, 0, 0);
    saveError->hide();
    layout->addWidget(saveError);

    if (existing) {
        name->edit()->setText(existing->name);
        command->edit()->setPlainText(existing->command);
        note->edit()->setText(existing->note);
    } else {
        command->edit()->setPlainText(prefill);
    }

    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("snippet.cancel"));
    QPointer<AppButton> saveButton = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    saveButton->setObjectName(QStringLiteral("snippet.save"));
    AppDialog::Options frame;
    frame.actions = {cancel, saveButton};
    frame.width = 460;
    frame.scrollable = true;
    QPointer<AppDialog> dialog = new AppDialog(context,
        editing ? tx(u"Edit script", u"编辑脚本") : tx(u"New script", u"新建脚本"), body, frame);
    dialog->setObjectName(QStringLiteral("snippet.dialog"));
    dialog->setInitialFocus(name->edit());

    // Starts from the existing script so that its id and folder, which have no field in the form,
    // pass unchanged into what is saved. For a new script both are empty here.
    auto result = std::make_shared<Snippet>(existing.value_or(Snippet {}));
    auto submit = [dialog, saveButton, saveError, name, command, note, result, save] {
        // A second press while the first save is under way waits for its answer.
        if (!dialog || !saveButton || !saveButton->isEnabled())
            return;
        const QString required = tx(u"Required", u"必填");
        const QString n = name->edit()->text().trimmed();
        // Only the ends are trimmed: "  df -h \n" becomes "df -h", and inner line breaks stay. A
        // command of nothing but white space counts as missing.
        const QString c = command->edit()->toPlainText().trimmed();
        // Both fields are set before the return, so two missing texts are marked at once and a
        // corrected field loses its old message.
        name->setError(n.isEmpty() ? required : QString());
        command->setError(c.isEmpty() ? required : QString());
        if (n.isEmpty() || c.isEmpty()) {
            bringErrorsIntoView(dialog);
            return;
        }
        Snippet entered = *result;
        entered.name = n;
        entered.command = c;
        entered.note = note->edit()->text().trimmed();
        // Not awaited: the click handler returns while the save runs. submitEditor therefore takes
        // its arguments by value, with the widgets as QPointers.
        submitEditor(dialog, saveButton, saveError, std::move(entered), save, result);
    };
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &AppDialog::reject);
    QObject::connect(saveButton, &QAbstractButton::clicked, dialog, submit);
    // Enter saves from the two single-line fields. The command field is left out because Enter
    // starts a new line there.
    QObject::connect(name->edit(), &QLineEdit::returnPressed, dialog, submit);
    QObject::connect(note->edit(), &QLineEdit::returnPressed, dialog, submit);
    dialog->open();
    const int code = co_await RouteResult(dialog);
    // Deferred deletion, since this coroutine may be resumed from within the dialog's own code.
    if (dialog)
        dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *result;
}

// The store's steps of the dialogs below, each leaving its result in `out` once it succeeded.
QCoro::Task<void> addSnippet(QPointer<SnippetStore> store, SnippetStore::NewSnippet fields,
    std::shared_ptr<std::optional<Snippet>> out)
{
    // The exception ends up in the catch of submitEditor, so the message appears under the fields
    // and the typed text is kept.
    if (!store)
        throw bindings::StateError(tx(u"The profile was closed.", u"配置已关闭。").toStdString());
    QCoro::Task<Snippet> adding = store->add(std::move(fields));
    *out = co_await std::move(adding);
}

QCoro::Task<void> updateSnippet(QPointer<SnippetStore> store, Snippet snippet)
{
    if (!store)
        throw bindings::StateError(tx(u"The profile was closed.", u"配置已关闭。").toStdString());
    co_await store->update(std::move(snippet));
}

QCoro::Task<void> removeSnippet(QPointer<SnippetStore> store, QString id, std::shared_ptr<bool> out)
{
    // Unlike the two steps above this ends quietly. `out` stays false, and confirmDeleteSnippet
    // answers that nothing was removed.
    if (!store)
        co_return;
    co_await store->remove(std::move(id));
    *out = true;
}

} // namespace

// Spaces out the separators for display: "ops/web" becomes "ops / web".
QString folderLabel(const QString& folder)
{
    return FolderPath::segments(folder).join(QStringLiteral(" / "));
}

QCoro::Task<std::optional<Snippet>> showNewSnippetDialog(
    QWidget* context, SnippetStore* store, NewSnippetOptions options)
{
    if (!context || !store)
        co_return std::nullopt;
    QPointer<QWidget> guard(context);
    QPointer<SnippetStore> storeGuard(store);
    // Receives the script as the store returned it. That one is the answer, because the editor's
    // own result still has the empty id it started with and only shows that the save succeeded.
    auto made = std::make_shared<std::optional<Snippet>>();
    const QString folder = options.folder;
    SaveSnippet save = [storeGuard, folder, made](Snippet entered) {
        // The fields go by position: command, folder, name, note. All four are strings, so a
        // swapped pair would still compile.
        return addSnippet(storeGuard,
            SnippetStore::NewSnippet {entered.command, folder, entered.name, entered.note}, made);
    };
    QCoro::Task<std::optional<Snippet>> editing
        = runEditor(context, std::nullopt, options.command, std::move(save));
    const std::optional<Snippet> entered = co_await std::move(editing);
    if (!entered || !guard || !storeGuard)
        co_return std::nullopt;
    co_return *made;
}

// Answers true only when the script was stored and both the context widget and the store still
// exist afterwards.
QCoro::Task<bool> showEditSnippetDialog(QWidget* context, SnippetStore* store, Snippet snippet)
{
    if (!context || !store)
        co_return false;
    QPointer<QWidget> guard(context);
    QPointer<SnippetStore> storeGuard(store);
    SaveSnippet save = [storeGuard](Snippet edited) { return updateSnippet(storeGuard, edited); };
    QCoro::Task<std::optional<Snippet>> editing
        = runEditor(context, snippet, QString(), std::move(save));
    const std::optional<Snippet> edited = co_await std::move(editing);
    co_return edited.has_value() && guard&& storeGuard;
}

QCoro::Task<bool> confirmDeleteSnippet(QWidget* context, SnippetStore* store, Snippet snippet)
{
    if (!context || !store)
        co_return false;
    QPointer<QWidget> guard(context);
    QPointer<SnippetStore> storeGuard(store);
    ConfirmDialogOptions ask;
    ask.title = tx(u"Delete \"", u"删除“") + snippet.name + tx(u"\"?", u"”?");
    ask.message = tx(u"This cannot be undone.", u"删除后无法恢复。");
    ask.confirmLabel = tx(u"Delete", u"删除");
    ask.destructive = true;
    QCoro::Task<bool> asking = showConfirmDialog(context, ask);
    const bool confirmed = co_await std::move(asking);
    // The profile may have been closed while the question was up, taking the widget or the store
    // with it.
    if (!confirmed || !guard || !storeGuard)
        co_return false;
    // Stays false when the removal fails, because removeSnippet sets it only after the store's
    // remove has finished. The task given to runReporting carries no value, so the outcome comes
    // back this way.
    auto removed = std::make_shared<bool>(false);
    QCoro::Task<void> removing = removeSnippet(storeGuard, snippet.id, removed);
    co_await runReporting(guard, std::move(removing));
    co_return *removed;
}

} // namespace tarnwick

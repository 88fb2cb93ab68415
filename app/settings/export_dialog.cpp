// The export dialog: with or without the secrets (under a file password of at least 8
// characters, typed twice), then the backend's export and the save dialog.
#include "settings/server_exchange_dialogs.h"
#include "settings/busy_form_dialog.h"
#include "settings/dialog_fit.h"
#include "settings/settings_state.h"

#include "errors.h"
#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_switch.h"
#include "widgets/form_row.h"
#include "widgets/into_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// counts as two.
constexpr int kMinimumPasswordLength = 8;

// The colour comes as a pointer to a palette member function, so it is looked up in whichever
// palette the callback is given instead of being fixed here. Plain text format keeps an error
// message that contains angle brackets from being read as markup.
QLabel* wrappedText(const QString& text, const QFont& font, PaletteInk color)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    followPalette(label, [=](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText, (theme.*color)());
    });
    return label;
}

// The form's visible state is derived from m_secrets, m_busy and the error label's text: code
// changes those and then calls refresh(), which brings the widgets in line. Two coroutines work
// beside the user, checkConfirmation() after the switch goes on and runExport() after the input
// passed its checks. Both can outlive the form, so they look at a guarded pointer before touching
// members again.
class ExportForm final : public QWidget {
public:
    ExportForm(SettingsState* state, ExchangeFiles files)
        : m_state(state)
        , m_files(std::move(files))
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        const int count = state ? state->sshServerCount() : 0;
        const QString n = QString::number(count);
        // The number sits between two translated halves because its place differs by language. A
        // count of 1 ends in "1 server to a file.", a count of 3 in "3 servers to a file."
        column->addWidget(wrappedText(
            tx(u"Exports the name, address, port, username, group and proxy of ", u"把 ") + n
                + txPlural(count, u" server to a file.", u" servers to a file.",
                    u" 台服务器的名称、地址、端口、用户名、分组和代理导出成一个文件。"),
            kitFont(12), &AppPalette::text));

        auto* switchRow = new QWidget;
        auto* switchLayout = new QHBoxLayout(switchRow);
        switchLayout->setContentsMargins(0, 0, 0, 0);
        switchLayout->setSpacing(12);
        m_withSecrets = new AppSwitch(false);
        m_withSecrets->setObjectName(QStringLiteral("export.withCredentials"));
        const QString switchLabel = tx(u"Include passwords and keys", u"包含密码和密钥");
        m_withSecrets->setAccessibleName(switchLabel);
        switchLayout->addWidget(m_withSecrets);
        switchLayout->addWidget(kitLabel(switchLabel, kitFont(12), InkRole::text), 1);
        column->addWidget(switchRow);

        m_note = wrappedText(QString(), kitSmallBodyFont(), &AppPalette::textSecondary);
        column->addWidget(m_note);

        m_password = new PasswordField({.key = QStringLiteral("export.password"),
            .hint = tx(u"At least 8 characters", u"至少 8 个字符")});
        m_password->edit()->setAccessibleName(tx(u"Set a password", u"设置密码"));
        // Submitting the second field does the same as the Export button; the first field has no
        // such handler.
        m_again = new PasswordField({.key = QStringLiteral("export.passwordAgain"),
            .onSubmitted = [this] { startExport(); }});
        m_again->edit()->setAccessibleName(tx(u"Repeat it", u"再次输入"));
        m_passwordRow = new FormRow(tx(u"Set a password", u"设置密码"), m_password);
        m_againRow = new FormRow(tx(u"Repeat it", u"再次输入"), m_again);
        column->addWidget(m_passwordRow);
        column->addWidget(m_againRow);

        m_error = wrappedText(QString(), kitFont(12), &AppPalette::dangerText);
        m_error->setObjectName(QStringLiteral("export.error"));
        column->addWidget(m_error);

        m_cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
        m_cancel->setObjectName(QStringLiteral("export.cancel"));
        m_confirm = new AppButton(AppButton::Kind::filled, tx(u"Export", u"导出"));
        m_confirm->setObjectName(QStringLiteral("export.confirm"));
        connect(m_confirm, &QAbstractButton::clicked, this, [this] { startExport(); });
        connect(m_withSecrets, &AppSwitch::changed, this, [this](bool on) {
            if (m_busy)
                return;
            m_secrets = on;
            m_error->clear();
            // Counted when switching off as well as on, so that an answer still pending from
            // before this change no longer matches.
            ++m_check;
            update();
            refresh();
            if (on)
                checkConfirmation();
        });
        // No dialog is set yet at this point, so the refit at the end of refresh() does nothing.
        refresh();
    }

    AppButton* cancel() const { return m_cancel; }
    AppButton* confirm() const { return m_confirm; }
    // Asked by the dialog's close guard: while this is true, the dialog stays open.
    bool busy() const { return m_busy; }
    std::optional<QString> result() const { return m_result; }
    void setDialog(AppDialog* dialog) { m_dialog = dialog; }

private:
    void refresh()
    {
        // Written back from m_secrets because checkConfirmation() can turn the choice off without
        // the user touching the switch.
        m_withSecrets->setValue(m_secrets);
        m_withSecrets->setAccessibleName(tx(u"Include passwords and keys", u"包含密码和密钥"));
        m_note->setText(m_secrets
                ? tx(u"Passwords, private keys and passphrases are put in the file encrypted "
                     u"with the password below. Without it they cannot be recovered. Server "
                     u"names and addresses are not encrypted.",
                    u"密码、密钥和口令会用下面的密码加密后放进文件。忘记这个密码将无法解开;"
                    u"服务器的名称和地址不加密。")
                : tx(u"The file carries no passwords or keys; they have to be entered again "
                     u"after importing.",
                    u"文件里不包含任何密码和密钥,导入后需要重新填写。"));
        m_passwordRow->setVisible(m_secrets);
        m_againRow->setVisible(m_secrets);
        // Lined up with the fields while they show.
        m_error->setContentsMargins(m_secrets ? FormRow::labelWidth() : 0, 0, 0, 0);
        // An empty error line is hidden so that it takes no height or spacing in the column.
        m_error->setVisible(!m_error->text().isEmpty());
        m_confirm->setEnabled(!m_busy);
        m_cancel->setEnabled(!m_busy);
        m_withSecrets->setEnabled(!m_busy);
        refitDialog(m_dialog);
    }

    void setError(const QString& error)
    {
        m_error->setText(error);
        refresh();
        // Has to follow refresh(), which is what makes the label visible.
        if (!error.isEmpty())
            bringIntoView(m_error);
    }

    // Exporting secrets needs the system to confirm the user: when it cannot here, the switch
    // goes back off at once with the reason, before any password is typed.
    QCoro::Task<void> checkConfirmation()
    {
        QPointer<ExportForm> self(this);
        QPointer<SettingsState> state = m_state;
        // Remembers which switch change this question belongs to; compared with m_check once the
        // answer is in.
        const int check = m_check;
        bool available = false;
        try {
            available = state && co_await state->canConfirmUser();
        } catch (...) {
            // A question that fails counts as a no, so the switch goes back off.
            available = false;
        }
        // The guard is tested first because the other conditions read members. With the switch set
        // on, off and on again, m_check goes 1, 2, 3: the answer to the first question finds 3
        // instead of 1 and is dropped, and only the answer to the last one can turn the switch
        // off.
        if (!self || available || check != m_check || !m_secrets || m_busy)
            co_return;
        m_secrets = false;
        m_error->setText(
            tx(u"System authentication is not available on this device, so passwords and keys "
               u"cannot be exported. You can export without them.",
                u"这台设备没有可用的系统验证,无法导出密码和密钥。可以选择不包含它们导出。"));
        refresh();
    }

    // Checks the input before anything is marked busy, so a refused password leaves the form as it
    // was with an error line. Without secrets the password fields are ignored and no password is
    // passed on.
    void startExport()
    {
        if (m_busy)
            return;
        std::optional<QString> password;
        if (m_secrets) {
            // Taken as typed: spaces count.
            const QString typed = m_password->edit()->text();
            // The length is tested before the repetition: seven characters typed the same way
            // twice give the length message.
            if (typed.size() < kMinimumPasswordLength) {
                setError(tx(u"At least 8 characters", u"至少 8 个字符"));
                return;
            }
            if (m_again->edit()->text() != typed) {
                setError(tx(u"The two entries do not match", u"两次输入不一致"));
                return;
            }
            password = typed;
        }
        // The returned task is dropped, and the coroutine runs on by itself. Nobody awaits it, so
        // runExport() has to catch and show its own failures.
        runExport(password);
    }

    QCoro::Task<void> runExport(std::optional<QString> password)
    {
        // Set before the first co_await, so a second click or submit is turned away in
        // startExport() and the dialog cannot be closed meanwhile.
        m_busy = true;
        // Besides clearing an old error this runs refresh(), which disables the controls; m_busy
        // must already be true for that.
        setError(QString());
        QPointer<ExportForm> self(this);
        SettingsState* state = m_state;
        // A copy held by the coroutine, so that writeTextFile can still be called if the form is
        // deleted while the export is awaited.
        const ExchangeFiles files = m_files;
        std::optional<QString> path;
        std::exception_ptr failure;
        bool writing = false;
        try {
            const QString text = co_await state->exportServers(password);
            const QString name
                = tx(u"Tarnwick servers", u"Tarnwick 服务器") + QStringLiteral(".json");
            // From here on a failure belongs to saving the file, not to the state's export.
            writing = true;
            path = co_await files.writeTextFile(name, text);
        } catch (...) {
            // Kept and handled below, so that success and failure share the check of the guard and
            // the reset of m_busy.
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Cleared before any of the refreshes below, which would otherwise leave the controls
        // disabled.
        m_busy = false;
        if (failure) {
            QString text = exchangeErrorText(failure);
            // The state's own sentences (authentication refused and the like) stand alone; a
            // file that could not be written says what failed, whatever carried the reason.
            bool stateError = false;
            // An exception_ptr does not tell its type, so it is thrown again just to see whether
            // it is a StateError. One from exportServers() is shown as it stands; one from
            // writeTextFile gets "Export failed: " in front, because writing is true by then.
            try {
                std::rethrow_exception(failure);
            } catch (const bindings::StateError&) {
                stateError = !writing;
            } catch (...) {
            }
            setError(stateError ? text : tx(u"Export failed: ", u"导出失败:") + text);
            co_return;
        }
        // The save dialog was cancelled: the form stays open with its input, ready for another
        // try.
        if (!path) {
            refresh();
            co_return;
        }
        // Must be set before accept(), since the result is read from the form once the dialog has
        // closed as accepted.
        m_result = path;
        refresh();
        if (m_dialog)
            m_dialog->accept();
    }

    QPointer<SettingsState> m_state;
    ExchangeFiles m_files;
    AppSwitch* m_withSecrets;
    QLabel* m_note;
    PasswordField* m_password;
    PasswordField* m_again;
    FormRow* m_passwordRow;
    FormRow* m_againRow;
    QLabel* m_error;
    AppButton* m_cancel;
    AppButton* m_confirm;
    QPointer<AppDialog> m_dialog;
    bool m_secrets = false;
    bool m_busy = false;
    // Counts switch changes, so a late answer about an earlier one is dropped.
    int m_check = 0;
    // The path written to; empty until an export succeeds.
    std::optional<QString> m_result;
};

} // namespace

// Gives the path of the saved file, or nothing when the dialog was cancelled. The buttons are made
// by the form but handed to the dialog as its actions, so the form has to exist before the options
// are filled.
QCoro::Task<std::optional<QString>> showExportDialog(
    QWidget* context, SettingsState* state, ExchangeFiles files)
{
    auto* form = new ExportForm(state, std::move(files));
    AppDialog::Options options;
    options.actions = {form->cancel(), form->confirm()};
    options.width = 460;
    // The box grows with the password rows; a scrolling body would keep its first height.
    options.scrollable = false;
    QCoro::Task<std::optional<QString>> running
        = runBusyFormDialog<QString>(context, tx(u"Export servers", u"导出服务器"), form, options);
    co_return co_await std::move(running);
}

} // namespace tarnwick

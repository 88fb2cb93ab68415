// The import dialog: the entries of a plan to choose from, the file password when the file
// holds secrets, and the import through the application state.
#include "settings/import_row.h"
#include "settings/busy_form_dialog.h"
#include "settings/server_exchange_dialogs.h"
#include "settings/dialog_fit.h"
#include "settings/settings_state.h"

#include "errors.h"
#include "l10n/localization.h"
#include "state/run_reporting.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/divider.h"
#include "widgets/form_row.h"
#include "widgets/into_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <set>

namespace tarnwick {
namespace {

// The text is shown literally, so markup characters in an error message stay visible. The colour
// is named by a palette member function and resolved against the palette passed to the callback.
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

// The outlined list of entries, at most 280 high.
class EntryList final : public QScrollArea {
public:
    // The height is measured once, here, so the content must already hold its rows. Rows 100 high
    // give a list of 102; rows 500 high give 280, and the rest is reached by scrolling.
    explicit EntryList(QWidget* content)
    {
        setWidget(content);
        // The content is stretched to the viewport's width, which is why the horizontal scroll bar
        // can be switched off.
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        makeTransparent(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(std::min(280, content->sizeHint().height() + 2));
    }
};

// The frame behind the list: the outline with rounded corners.
class Outline final : public QWidget {
public:
    explicit Outline(QWidget* inner)
    {
        auto* layout = new QVBoxLayout(this);
        // Keeps the inner widget off the outermost pixel, where the outline is painted.
        layout->setContentsMargins(1, 1, 1, 1);
        layout->addWidget(inner);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the path on pixel centres: at a width of 100 it runs from 0.5
        // to 99.5, so a line one pixel wide stays sharp and inside the widget.
        kitPalette().outlined(4).paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// An entry's position in m_plan.entries is its identity throughout: m_selected holds such
// positions, m_rows has the row of entry i at i, and applyImport() is given them. The plan and the
// order of the rows must therefore not change while the form lives. After a change to m_selected
// or m_busy, updateButtons() has to run.
class ImportForm final : public QWidget {
public:
    ImportForm(SettingsState* state, QString text, protocol::ImportPlan plan)
        : m_state(state)
        , m_text(std::move(text))
        , m_plan(std::move(plan))
    {
        // Entries that exist already start unselected: of three entries where the second exists, 0
        // and 2 are chosen. This comes before the rows are made, as they take their first state
        // from the set.
        for (int i = 0; i < int(m_plan.entries.size()); ++i)
            if (!m_plan.entries[size_t(i)].exists)
                m_selected.insert(i);
        const int count = int(m_plan.entries.size());

        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        const QString n = QString::number(count);
        const QString countLine = m_plan.source == protocol::ImportSource::sshConfig
            ? tx(u"Found ", u"在 ssh 配置里找到 ") + n
                + txPlural(count, u" server in the ssh config. Choose which to import:",
                    u" servers in the ssh config. Choose which to import:",
                    u" 台服务器,请选择要导入的:")
            : tx(u"The file contains ", u"文件里有 ") + n
                + txPlural(count, u" server. Choose which to import:",
                    u" servers. Choose which to import:", u" 台服务器,请选择要导入的:");
        column->addWidget(wrappedText(countLine, kitFont(12), &AppPalette::text));

        auto* rows = new QWidget;
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        for (int i = 0; i < count; ++i) {
            // Dividers go only between rows, so three entries get two.
            if (i > 0)
                rowsLayout->addWidget(new Divider);
            auto* row = new ImportRow(i, m_plan.entries[size_t(i)], m_selected.contains(i));
            // The row only asks for a change; select() decides, and tells the row its new state.
            connect(row, &ImportRow::selectionRequested, this,
                [this](int index, bool on) { select(index, on); });
            m_rows.append(row);
            rowsLayout->addWidget(row);
        }
        auto* list = new EntryList(rows);
        list->setObjectName(QStringLiteral("import.list"));
        auto* outline = new Outline(list);
        // Without entries the list would be almost flat, so the frame is given a visible height.
        outline->setMinimumHeight(count == 0 ? 24 : 0);
        column->addWidget(outline);

        if (m_plan.source == protocol::ImportSource::sshConfig)
            column->addWidget(wrappedText(
                tx(u"Private key files are not read; only their file names are noted. After "
                   u"importing, choose the key file once in each server's settings. A jump host "
                   u"(ProxyJump) is connected up automatically if it is part of this import or "
                   u"already saved.",
                    u"不会读取密钥文件,只记下文件名。导入后请在服务器的设置里重新选择一次密钥文件。"
                    u"设置了跳板机(ProxyJump)的,如果跳板机也在这次导入里或者已经保存过,"
                    u"会自动关联。"),
                kitSmallBodyFont(), &AppPalette::textSecondary));
        // Only a plan with secrets gets this field. In other cases m_password stays null, so each
        // use must test hasSecrets first.
        if (m_plan.hasSecrets) {
            m_password = new PasswordField({.key = QStringLiteral("import.password"),
                .hint = tx(u"Leave empty to import servers without passwords and keys",
                    u"留空则只导入服务器,不包含密码和密钥"),
                .onSubmitted = [this] { startImport(); }});
            m_password->edit()->setAccessibleName(tx(u"File password", u"文件的密码"));
            column->addWidget(new FormRow(tx(u"File password", u"文件的密码"), m_password));
        }
        m_error = wrappedText(QString(), kitFont(12), &AppPalette::dangerText);
        m_error->setObjectName(QStringLiteral("import.error"));
        m_error->hide();
        column->addWidget(m_error);

        m_cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
        m_cancel->setObjectName(QStringLiteral("import.cancel"));
        // This button and the leading one are made without text; updateButtons() fills it in
        // below.
        m_confirm = new AppButton(AppButton::Kind::filled, QString());
        m_confirm->setObjectName(QStringLiteral("import.confirm"));
        m_leading = new AppButton(AppButton::Kind::text, QString());
        m_leading->setObjectName(QStringLiteral("import.selectAll"));
        connect(m_confirm, &QAbstractButton::clicked, this, [this] { startImport(); });
        connect(m_leading, &QAbstractButton::clicked, this, [this] { toggleAll(); });
        updateButtons();
    }

    AppButton* cancel() const { return m_cancel; }
    AppButton* confirm() const { return m_confirm; }
    AppButton* leading() const { return m_leading; }
    bool busy() const { return m_busy; }
    std::optional<int> result() const { return m_result; }
    void setDialog(AppDialog* dialog) { m_dialog = dialog; }

private:
    // Comparing sizes is enough because the set holds no duplicates and only positions within the
    // plan. For an empty plan this is true, 0 being equal to 0.
    bool allSelected() const { return int(m_selected.size()) == int(m_plan.entries.size()); }

    void select(int index, bool on)
    {
        if (m_busy)
            return;
        if (on)
            m_selected.insert(index);
        else
            m_selected.erase(index);
        m_rows[index]->setSelected(on);
        updateButtons();
    }

    // With 0 and 2 of three entries chosen, the first click selects all three and the next one
    // clears them. Ignored during an import, like a change to a single row.
    void toggleAll()
    {
        if (m_busy)
            return;
        // Read before the set is cleared, since allSelected() looks at that same set.
        const bool clear = allSelected();
        m_selected.clear();
        if (!clear)
            for (int i = 0; i < int(m_plan.entries.size()); ++i)
                m_selected.insert(i);
        for (ImportRow* row : m_rows)
            row->setSelected(m_selected.contains(row->index()));
        updateButtons();
    }

    void updateButtons()
    {
        const QString n = QString::number(m_selected.size());
        // The count stands inside the label: "Import 3" in English, with a counting word after the
        // number in Chinese.
        m_confirm->setText(tx(u"Import ", u"导入 ") + n + tx(u"", u" 台"));
        m_confirm->setEnabled(!m_selected.empty() && !m_busy);
        m_leading->setText(
            allSelected() ? tx(u"Select none", u"全不选") : tx(u"Select all", u"全选"));
        m_leading->setEnabled(!m_busy);
        m_cancel->setEnabled(!m_busy);
        // The labels change width with the count and the wording, so the layout is told to ask for
        // their size again.
        m_confirm->updateGeometry();
        m_leading->updateGeometry();
    }

    // Leaves the buttons alone, so callers that also changed m_busy call updateButtons()
    // themselves. During construction there is no dialog yet, but this is not called then.
    void setError(const QString& error)
    {
        showErrorLine(m_error, error);
        refitDialog(m_dialog);
    }

    void startImport()
    {
        // The empty selection is tested here too, because submitting the password field gets here
        // without going through the Import button, which is disabled in that case.
        if (m_busy || m_selected.empty())
            return;
        runImport();
    }

    // Runs unawaited, so it catches its failures and shows them in the form. Busy is set before
    // the first co_await, which blocks changes to the selection, a second import and closing the
    // dialog until the answer is in.
    QCoro::Task<void> runImport()
    {
        m_busy = true;
        setError(QString());
        updateButtons();
        // std::set keeps them ascending.
        std::vector<int> indexes(m_selected.begin(), m_selected.end());
        std::optional<QString> password;
        // No password is passed only when the plan has no secrets. Otherwise the field's text goes
        // along as typed, even if it was left blank.
        if (m_plan.hasSecrets)
            password = m_password->edit()->text();
        QPointer<ImportForm> self(this);
        SettingsState* state = m_state;
        // The state is given the text and positions, not the plan's entries, so m_text must be the
        // text the plan was made from. The local copy stays valid if the form goes away during the
        // import.
        const QString text = m_text;
        int created = 0;
        std::exception_ptr failure;
        try {
            created = co_await state->applyImport(text, std::move(indexes), password);
        } catch (...) {
            failure = std::current_exception();
        }
        // The form may have been deleted during the wait, so no member is touched before this
        // test.
        if (!self)
            co_return;
        m_busy = false;
        if (failure) {
            // The dialog stays open with the selection and the password kept, so the user can
            // correct the password and try again.
            setError(exchangeErrorText(failure));
            updateButtons();
            co_return;
        }
        // Stored before accept(), because the result is read from the form after the dialog closed
        // as accepted.
        m_result = created;
        updateButtons();
        if (m_dialog)
            m_dialog->accept();
    }

    QPointer<SettingsState> m_state;
    QString m_text;
    protocol::ImportPlan m_plan;
    // Chosen positions in m_plan.entries, each at most once and in ascending order.
    std::set<int> m_selected;
    QList<ImportRow*> m_rows;
    PasswordField* m_password = nullptr;
    QLabel* m_error;
    AppButton* m_cancel;
    AppButton* m_confirm;
    AppButton* m_leading;
    QPointer<AppDialog> m_dialog;
    bool m_busy = false;
    // The number applyImport() returned; empty until an import succeeds.
    std::optional<int> m_result;
};

} // namespace

// Turns a failure into the sentence shown in the form; the export form uses it as well. The
// pointer must hold an exception, since rethrowing a null one is undefined. Refused writes are
// sorted out first and get their own wording.
QString exchangeErrorText(const std::exception_ptr& error)
{
    if (bindings::refusedWriteKind(error))
        return failureText(error);
    try {
        // Rethrown to pick the text by type. Handlers are tried in order, so StateError comes
        // before std::exception to have its own message used, and the last one takes whatever is
        // not a std::exception.
        std::rethrow_exception(error);
    } catch (const bindings::StateError& e) {
        return QString::fromStdString(e.message());
    } catch (const std::exception& e) {
        return QString::fromStdString(bindings::describeError(e));
    } catch (...) {
        return QString::fromStdString(bindings::describeError(error));
    }
}

// An entry with a group and a jump host reads "user@host:22 · lab · via gate". Missing parts are
// left out before joining, so no separator is left dangling.
QString importEntryDetails(const protocol::ImportEntry& entry)
{
    QStringList parts {QString::fromStdString(entry.username) + u'@'
        + QString::fromStdString(entry.host) + u':' + QString::number(entry.port)};
    if (!entry.group.empty())
        parts << QString::fromStdString(entry.group);
    if (entry.jump)
        parts << tx(u"via ", u"经过 ") + QString::fromStdString(*entry.jump);
    return parts.join(QStringLiteral(" · "));
}

// Gives the number the import returned, or nothing when the dialog was cancelled. The text and the
// plan must belong together, as the form sends the text back with positions taken from the plan.
QCoro::Task<std::optional<int>> showImportDialog(
    QWidget* context, SettingsState* state, QString text, protocol::ImportPlan plan)
{
    auto* form = new ImportForm(state, std::move(text), std::move(plan));
    AppDialog::Options options;
    options.actions = {form->cancel(), form->confirm()};
    options.leading = form->leading();
    options.width = 520;
    // The list of entries scrolls by itself, so the dialog's body does not need to.
    options.scrollable = false;
    QCoro::Task<std::optional<int>> running
        = runBusyFormDialog<int>(context, tx(u"Import servers", u"导入服务器"), form, options);
    co_return co_await std::move(running);
}

} // namespace tarnwick

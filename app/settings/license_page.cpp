/*
 * Gathers the registered licences into one sorted list of packages and shows them in a dialog,
 * with the list on the left and the text of the selected package on the right. packages() merges
 * the entries, licenseBody() builds the widgets and ties the text to the selection, and
 * showLicensePage() wraps them in the dialog and waits for it to close. List rows and merged
 * packages share their numbering, which is how a selected row finds its text.
 */
#include "settings/license_page.h"

#include "l10n/localization.h"
#include "theme/license_registry.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

struct Package {
    QString name;
    QStringList paragraphs;
};

// Packages by name (case-insensitive order), the paragraphs of every entry naming it in turn.
QList<Package> packages()
{
    QList<Package> out;
    for (const LicenseEntry& entry : LicenseRegistry::collect()) {
        for (const QString& name : entry.packages) {
            // Names are compared exactly here, though sorted without regard to case. If one entry
            // names A and B with paragraph 1 and a later one names A with paragraph 2, A ends up
            // with 1 and 2, and B with 1.
            auto it = std::find_if(
                out.begin(), out.end(), [&](const Package& p) { return p.name == name; });
            if (it == out.end())
                out.append({name, entry.paragraphs});
            else
                it->paragraphs << entry.paragraphs;
        }
    }
    std::sort(out.begin(), out.end(), [](const Package& a, const Package& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return out;
}

QWidget* licenseBody(const QString& version)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* heading = new QLabel(
        QStringLiteral("Tarnwick ") + (version.isEmpty() ? tx(u"Unknown", u"未知") : version));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(kitSmallTitleFont());
    column->addWidget(heading);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("licenses.packages"));
    list->setAccessibleName(tx(u"Components", u"组件"));
    list->setFixedWidth(180);
    list->setFont(kitFont(12));
    auto* text = new QPlainTextEdit;
    text->setObjectName(QStringLiteral("licenses.text"));
    text->setAccessibleName(tx(u"License text", u"许可文本"));
    text->setReadOnly(true);
    // Comes after setReadOnly, which sets these flags itself and would drop the keyboard
    // selection.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(kitMonoFont(12));
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Items are added in the order of this list and must not be sorted afterwards, because the
    // handler uses the row as an index into its own copy, which outlives this function.
    const QList<Package> all = packages();
    for (const Package& package : all)
        list->addItem(package.name);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The text follows the selected entry however it was chosen: a click, the keys, or a screen
    // reader's select action, which selects without moving the current row. The current row
    // then follows, so that the keys go on from the entry shown.
    QObject::connect(list, &QListWidget::itemSelectionChanged, text, [list, text, all] {
        const QList<QListWidgetItem*> chosen = list->selectedItems();
        // With nothing selected, the text shown last stays.
        if (chosen.isEmpty())
            return;
        const int index = list->row(chosen.first());
        // NoUpdate moves the current row without touching the selection, so this handler is not
        // set off again.
        if (list->currentRow() != index)
            list->setCurrentRow(index, QItemSelectionModel::NoUpdate);
        if (index < 0 || index >= all.size()) {
            text->clear();
            return;
        }
        const QStringList& paragraphs = all[index].paragraphs;
        text->setPlainText(paragraphs.isEmpty()
                ? tx(u"The license text is not installed on this computer.",
                    u"这台电脑上没有安装这份许可的文本。")
                : paragraphs.join(QStringLiteral("\n\n")));
    });
    // Selects the first package once the handler is connected, so the page opens with its text
    // filled in. Before the connection, the selection would go unnoticed.
    if (!all.isEmpty())
        list->setCurrentRow(0);
    row->addWidget(list);
    row->addWidget(text, 1);
    column->addLayout(row, 1);
    body->setMinimumHeight(420);
    return body;
}

} // namespace

QCoro::Task<void> showLicensePage(QWidget* context, QString version)
{
    auto* close = new AppButton(AppButton::Kind::filled, tx(u"Close", u"关闭"));
    close->setObjectName(QStringLiteral("licenses.close"));
    AppDialog::Options options;
    options.actions = {close};
    options.width = 720;
    // The dialog may be destroyed while the coroutine waits, for instance along with its parent;
    // the guarded pointer then turns null and deleteLater is skipped.
    QPointer<AppDialog> dialog = new AppDialog(
        context, tx(u"Open-source licenses", u"开源许可"), licenseBody(version), options);
    QObject::connect(close, &QAbstractButton::clicked, dialog, &AppDialog::accept);
    dialog->open();
    co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
}

} // namespace tarnwick

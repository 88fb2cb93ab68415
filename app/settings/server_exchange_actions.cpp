/*
 * Runs server import and export from three buttons and reports the outcome in a line below them.
 * Import reads a text, plans it and hands both to the import dialog; export goes straight to its
 * dialog. Both are coroutines that may outlast this widget, so they check a guarded pointer after
 * waiting, before they touch a member. Each outcome worth telling goes through showNotice, while a
 * closed dialog leaves the line as it was.
 */
#include "settings/server_exchange_actions.h"

#include "settings/server_exchange_dialogs.h"
#include "settings/settings_state.h"

#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/flow_layout.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tarnwick {

ServerExchangeActions::ServerExchangeActions(
    SettingsState* state, ExchangeFiles files, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_files(std::move(files))
    , m_notice(new QLabel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The buttons wrap onto a second line in a narrow column.
    auto* buttonRow = new QWidget(this);
    auto* buttons = new FlowLayout(buttonRow, 8, 8);
    buttons->setContentsMargins(0, 0, 0, 0);
    const auto button = [this, buttons](const QString& key, const QString& label) {
        auto* b = new AppButton(AppButton::Kind::outlined, label, this);
        b->setObjectName(key);
        buttons->addWidget(b);
        return b;
    };
    auto* importSsh = button(
        QStringLiteral("exchange.importSsh"), tx(u"Import ssh config…", u"导入 ssh 配置…"));
    auto* importFile
        = button(QStringLiteral("exchange.importFile"), tx(u"Import file…", u"导入文件…"));
    auto* exportAll = button(QStringLiteral("exchange.export"), tx(u"Export…", u"导出…"));
    column->addWidget(buttonRow);
    m_notice->setObjectName(QStringLiteral("exchange.notice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setFont(kitFont(12));
    m_notice->hide();
    column->addWidget(m_notice);

    // The returned task is dropped here; the coroutine still runs on to its end.
    connect(importSsh, &QAbstractButton::clicked, this, [this] { importServers(true); });
    connect(importFile, &QAbstractButton::clicked, this, [this] { importServers(false); });
    connect(exportAll, &QAbstractButton::clicked, this, [this] { exportServers(); });
}

void ServerExchangeActions::showNotice(const QString& message, bool error)
{
    // Message and kind are kept so that recolor() can show the same notice again. An empty message
    // hides the line, so recolor() before the first notice shows nothing.
    m_status = message;
    m_statusIsError = error;
    m_notice->setText(message);
    followPalette(m_notice, [=](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText, error ? theme.dangerText() : theme.textSecondary());
    });
    m_notice->setVisible(!message.isEmpty());
}

QCoro::Task<void> ServerExchangeActions::importServers(bool fromSshFolder)
{
    QPointer<ServerExchangeActions> self(this);
    // A local copy, because m_files goes with the widget if that is destroyed during a wait.
    const ExchangeFiles files = m_files;
    std::optional<QString> text;
    protocol::ImportPlan plan;
    std::exception_ptr failure;
    try {
        std::optional<QString> startIn;
        // sshFolder is called only if it is set; otherwise startIn stays empty and no starting
        // folder is asked for.
        if (fromSshFolder && files.sshFolder)
            startIn = files.sshFolder();
        text = co_await files.readTextFile(startIn);
        if (text) {
            const std::string utf8 = text->toStdString();
            plan = co_await bindings::api::exchange::planServerImport(utf8);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Checked before text: if planning fails, text is already filled but plan is still empty, and
    // the dialog must not open with it.
    if (failure) {
        showNotice(
            tx(u"Could not read the file: ", u"无法读取这个文件:") + exchangeErrorText(failure),
            true);
        co_return;
    }
    if (!text)
        co_return;
    const std::optional<int> created = co_await showImportDialog(this, m_state, *text, plan);
    // This tests whether there is a number, not its value, so an import that created 0 servers
    // still gets its notice.
    if (!self || !created)
        co_return;
    showNotice(tx(u"Imported ", u"已导入 ") + QString::number(*created)
        + txPlural(*created, u" server.", u" servers.", u" 台服务器。"));
}

QCoro::Task<void> ServerExchangeActions::exportServers()
{
    QPointer<ServerExchangeActions> self(this);
    // m_state turns null when the settings state is destroyed; that case gets the same notice as
    // an empty server list.
    if (!m_state || m_state->sshServerCount() == 0) {
        showNotice(tx(u"There are no servers to export yet.", u"还没有服务器可以导出。"));
        co_return;
    }
    const std::optional<QString> path = co_await showExportDialog(this, m_state, m_files);
    if (!self || !path)
        co_return;
    showNotice(tx(u"Exported to ", u"已导出到 ") + *path);
}

} // namespace tarnwick

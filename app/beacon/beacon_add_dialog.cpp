/*
 * Runs the dialog that adds an agent, and builds the token block that is shown after a create and
 * after a token change. The form has one layout that `rebuild` empties and fills from its state: a
 * name to type, a server chosen for installing, or the created agent with its token. With a server
 * chosen, the main button closes the dialog and showBeaconAddDialog hands the server to its
 * callback; otherwise it creates the agent through the session and stays open. Work that waits on
 * the session holds guarded pointers, since the dialog can close in the meantime.
 */
#include "beacon_add_dialog.h"

#include "beacon_code_box.h"
#include "beacon_focus_keeper.h"
#include "beacon_parts.h"
#include "beacon_session.h"
#include "beacon_target_picker.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_tag.h"
#include "widgets/app_text_field.h"
#include "widgets/app_icon_button.h"
#include "widgets/copy_button.h"
#include "widgets/dialogs.h"
#include "widgets/form_row.h"
#include "widgets/route_result.h"
#include "widgets/retire_later.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#ifndef TARNWICK_AGENT_SOURCE_URL
// Has to be a string literal when a build sets it, because beaconSourceAddress wraps it in
// QStringLiteral.
#define TARNWICK_AGENT_SOURCE_URL "https://github.com/tarnwick/tarnwick-agent"
#endif

namespace tarnwick {

namespace {

constexpr int kNameLimit = 64;

// The add dialog's content: the first view until an agent is created, then the second.
class AddForm final : public QWidget {
public:
    AddForm(BeaconSession& agents, std::vector<protocol::Server> servers, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_agents(&agents)
        , m_servers(std::move(servers))
        , m_name(new AppTextField(
              QStringLiteral("beacon.add.name"), tx(u"e.g. hk-edge-01", u"例如 hk-edge-01"), this))
    {
        m_name->edit()->setMaxLength(kNameLimit);
        m_name->edit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
        // Enter acts like the main button, even while that button is disabled, so `primary` makes
        // its own checks.
        connect(m_name->edit(), &QLineEdit::returnPressed, this, [this] { primary(); });
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(12);
        // Session changes matter only once an agent exists, when the status row looks for its
        // first report. Before that, a rebuild would disturb the user's typing for nothing.
        connect(&agents, &BeaconSession::changed, this, [this] {
            if (m_created)
                rebuild();
        });
        // Built first with the default port, so the requirements label is already there when the
        // lookup below comes back.
        rebuild();
        (void)learnServicePort(QPointer<AddForm>(this), m_agents);
    }

    // Called after construction, because the dialog is built around the finished form; the first
    // `rebuild` therefore runs with no dialog set.
    void setDialog(AppDialog* dialog) { m_dialog = dialog; }
    [[nodiscard]] bool closed() const { return m_closed; }
    void markClosed() { m_closed = true; }
    [[nodiscard]] const std::optional<protocol::Server>& target() const { return m_target; }
    [[nodiscard]] QLineEdit* nameEdit() const { return m_name->edit(); }

    // Does one of two things: with a server chosen it accepts the dialog, and without one it
    // creates an agent under the typed name.
    void primary()
    {
        if (m_target) {
            if (m_dialog)
                m_dialog->accept();
            return;
        }
        const QString name = m_name->edit()->text().trimmed();
        // A name of blanks counts as empty after trimming. The busy check stops a second Enter
        // from creating a second agent while the first request runs.
        if (name.isEmpty() || m_busy || !m_agents)
            return;
        (void)createAgent(QPointer<AddForm>(this), m_agents, name);
    }

private:
    // The agents report to the service at its install script's address: the requirement names
    // that address's port. Until it is known, or when it cannot be had, the usual 443.
    static QCoro::Task<void> learnServicePort(
        QPointer<AddForm> form, QPointer<BeaconSession> agents)
    {
        QString address;
        try {
            address = co_await agents->installScriptAddress();
        } catch (...) {
            co_return;
        }
        // The form may have been destroyed during the wait, so it is checked before it is touched.
        if (!form)
            co_return;
        const QUrl url(address);
        // An explicit port wins and the scheme decides otherwise: an https address without one
        // gives 443, an http address without one gives 80, and one that names 8080 gives 8080.
        const int port = url.port(url.scheme() == u"http" ? 80 : 443);
        if (!url.isValid() || port <= 0)
            co_return;
        // Stored for later rebuilds as well as shown now; the label is absent once the view of the
        // created agent has replaced it.
        form->m_servicePort = port;
        if (form->m_requirements)
            form->m_requirements->setText(form->requirementsText());
    }

    [[nodiscard]] QString requirementsText() const
    {
        return tx(u"Linux (x86_64 or aarch64) with outbound access to port ",
                   u"Linux(x86_64 或 aarch64),能访问外网的 ")
            + QString::number(m_servicePort)
            + tx(u". The agent only connects out and opens no ports.",
                u" 端口。探针只往外连,不开端口。");
    }

    // Keeps its guards in its own frame: the dialog may close while the create runs.
    static QCoro::Task<void> createAgent(
        QPointer<AddForm> form, QPointer<BeaconSession> agents, QString name)
    {
        // No check is needed yet: `primary` calls this directly, and nothing has been waited for
        // so far.
        form->m_busy = true;
        // Shows the create button disabled while the request runs.
        form->rebuild();
        std::optional<BeaconCreated> created;
        std::exception_ptr failure;
        try {
            created = co_await agents->create(name);
        } catch (...) {
            // Kept for later, since a catch block cannot contain `co_await` and the form has to be
            // checked before a message is shown over it.
            failure = std::current_exception();
        }
        // Both checks count: a closed form still exists until its dialog is deleted, and by then
        // nobody is looking at it.
        if (!form || form->closed()) {
            // Nobody saw the one-time token: the agent goes again.
            if (created && agents) {
                // A failed delete is swallowed, as there is no dialog left to report it in.
                try {
                    co_await agents->deleteAgent(created->probe.id);
                } catch (...) {
                }
            }
            co_return;
        }
        // Cleared before the rebuild, which reads it to decide whether the create button is
        // enabled.
        form->m_busy = false;
        if (created) {
            form->m_created = std::move(created);
            form->rebuild();
            co_return;
        }
        form->rebuild();
        const QString message = BeaconSession::errorText(failure);
        co_await showMessageDialog(form, tx(u"Add agent", u"添加探针"), message);
    }

    // Replaces the whole view instead of patching it, so state has to live in the members; a
    // widget made by a builder lasts only until the next call.
    void rebuild()
    {
        m_focus.note();
        // The name field survives every rebuild with its text.
        m_name->setParent(this);
        // Back under the form because the box it sat in is discarded next and would take its child
        // along. It stays hidden unless buildFirst places it again.
        m_name->hide();
        clearLayoutLater(m_layout, {m_name});
        QWidget* preferred = m_created ? buildCreated() : buildFirst();
        // 0 is the name view, 1 the view with a server chosen and 2 the created agent. The shown
        // view starts at -1, so the first build counts as a change, while a session update in view
        // 2 compares 2 with 2 and does not.
        const int view = m_created ? 2 : m_target ? 1 : 0;
        m_focus.settle(preferred, view != m_shownView);
        m_shownView = view;
        beaconRefit(m_dialog);
    }

    // Each view's builder answers where the keyboard goes when the view is shown.
    QWidget* buildFirst()
    {
        // Stays null without saved servers. That is fine for the return below, because `m_target`
        // is set only by the picker and so is empty then too.
        QWidget* picker = nullptr;
        if (!m_servers.empty()) {
            BeaconTargetPicker::Options options;
            options.keyPrefix = QStringLiteral("beacon.add.target");
            options.servers = m_servers;
            // Each rebuild makes a new picker, so the current choice is handed to it.
            options.chosen = m_target;
            options.tooltip = [] { return tx(u"How to install", u"安装方式"); };
            options.commandLabel = [] { return tx(u"Copy the install command", u"复制安装命令"); };
            options.serverLabel = [](const QString& name) {
                return currentLocalizations().beaconAddWhereServer(name);
            };
            options.onChanged = [this](std::optional<protocol::Server> server) {
                m_target = std::move(server);
                // Queued because the call comes from the very picker that `rebuild` discards; it
                // gets to return first. With the form as context, the call is dropped if the form
                // is destroyed before its turn.
                QMetaObject::invokeMethod(
                    this, [this] { rebuild(); }, Qt::QueuedConnection);
            };
            picker = new BeaconTargetPicker(std::move(options));
            m_layout->addWidget(new FormRow(tx(u"How to install", u"安装方式"), picker));
        }
        if (m_target) {
            m_layout->addWidget(beaconNote(tx(u"Tarnwick installs the agent over the saved SSH "
                                              u"connection. No command or token to copy.",
                u"Tarnwick 用保存的 SSH 连接替你安装,不用复制命令和令牌。")));
        } else {
            auto* nameBox = new QWidget;
            auto* column = new QVBoxLayout(nameBox);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(6);
            column->addWidget(m_name);
            // Undoes the hide in `rebuild`; adding the field to a layout does not by itself show a
            // widget hidden explicitly.
            m_name->show();
            column->addWidget(
                beaconNote(tx(u"Used in the list and in alert emails. Names and "
                              u"metrics are stored on Tarnwick's servers, unencrypted.",
                    u"列表和告警邮件里用这个名称。名称和指标保存在 Tarnwick 的服务器上,不加密。")));
            m_layout->addWidget(new FormRow(tx(u"Name", u"名称"), nameBox));
        }
        // Remembered so that learnServicePort can correct the text in place, without a rebuild.
        m_requirements = beaconText(requirementsText());
        m_requirements->setObjectName(QStringLiteral("beacon.add.requirements"));
        m_layout->addWidget(new FormRow(tx(u"Requirements", u"要求"), m_requirements));

        auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
        cancel->setObjectName(QStringLiteral("beacon.add.cancel"));
        connect(cancel, &QAbstractButton::clicked, this, [this] {
            // A rejected dialog passes no server on, even when one is chosen.
            if (m_dialog)
                m_dialog->reject();
        });
        auto* create = new AppButton(AppButton::Kind::filled,
            m_target ? tx(u"Next", u"下一步") : tx(u"Create agent", u"创建探针"));
        create->setObjectName(QStringLiteral("beacon.add.create"));
        create->setEnabled(!m_busy);
        connect(create, &QAbstractButton::clicked, this, [this] { primary(); });
        m_layout->addWidget(beaconButtonRow({cancel, create}));
        // The name is focused whenever it is shown; with a server chosen the picker keeps the
        // keyboard.
        return m_target ? picker : m_name->edit();
    }

    QWidget* buildCreated()
    {
        auto* name = beaconText(m_created->probe.name);
        name->setObjectName(QStringLiteral("beacon.add.createdName"));
        m_layout->addWidget(new FormRow(tx(u"Name", u"名称"), name, true));
        QWidget* block = beaconTokenBlock(m_created->token, m_created->installCommand, false);
        m_layout->addWidget(block);

        auto* status = new QWidget;
        status->setObjectName(QStringLiteral("beacon.add.status"));
        auto* row = new QHBoxLayout(status);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The agent counts as reporting once the session's list has its id with a last-seen time.
        // With no list loaded yet, the row keeps waiting, and the next session change builds it
        // again.
        bool reported = false;
        if (m_agents && m_agents->list())
            for (const BeaconProbe& probe : m_agents->list()->probes)
                if (probe.id == m_created->probe.id && probe.lastSeenAt)
                    reported = true;
        if (reported) {
            row->addWidget(new AppTag(tx(u"Online", u"在线"), AppTone::success));
            row->addWidget(
                beaconText(tx(u"The first report has arrived.", u"已经收到第一次上报。")), 1);
        } else {
            row->addWidget(beaconSpinner(14));
            row->addWidget(beaconText(tx(u"Waiting for the first report…", u"等待第一次上报…")), 1);
        }
        // The row itself carries no text, so a screen reader is given the same sentence that its
        // label shows.
        status->setAccessibleName(reported
                ? tx(u"The first report has arrived.", u"已经收到第一次上报。")
                : tx(u"Waiting for the first report…", u"等待第一次上报…"));
        m_layout->addWidget(status);

        auto* done = new AppButton(AppButton::Kind::filled, tx(u"Done", u"完成"));
        done->setObjectName(QStringLiteral("beacon.add.done"));
        connect(done, &QAbstractButton::clicked, this, [this] {
            // Rejects although the agent was created: accepting is reserved for a chosen server,
            // which the caller would then install on.
            if (m_dialog)
                m_dialog->reject();
        });
        m_layout->addWidget(beaconButtonRow({done}));
        // The first thing to do with the token block: copy the install command. Done would
        // close the only view of the token.
        auto* copy = block->findChild<CopyButton*>(QStringLiteral("beacon.install.copy"));
        return copy ? copy->button() : nullptr;
    }

    QPointer<BeaconSession> m_agents;
    std::vector<protocol::Server> m_servers;
    // The builders move it between parents, but `rebuild` brings it back before the old view goes,
    // so it lives as long as the form.
    AppTextField* m_name; // Child.
    QVBoxLayout* m_layout;
    QPointer<AppDialog> m_dialog;
    std::optional<protocol::Server> m_target;
    std::optional<BeaconCreated> m_created;
    QPointer<QLabel> m_requirements;
    int m_servicePort = 443;
    bool m_busy = false;
    // Set when the dialog has closed, which can be well before the form is deleted; createAgent
    // uses it to tell whether anyone can still see the token.
    bool m_closed = false;
    BeaconFocusKeeper m_focus {this};
    int m_shownView = -1;
};

} // namespace

QString beaconSourceAddress()
{
    return QStringLiteral(TARNWICK_AGENT_SOURCE_URL);
}

// Shared by the add dialog and the token dialog. `rotated` changes the instructions only: a first
// install, or a rerun that replaces the old token.
QWidget* beaconTokenBlock(
    const QString& token, const QString& installCommand, bool rotated, QWidget* parent)
{
    auto* block = new QWidget(parent);
    block->setObjectName(QStringLiteral("beacon.tokenBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* commandBox = new QWidget;
    auto* commandColumn = new QVBoxLayout(commandBox);
    commandColumn->setContentsMargins(0, 0, 0, 0);
    commandColumn->setSpacing(6);
    commandColumn->addWidget(new BeaconCodeBox(QStringLiteral("beacon.install"), installCommand));
    commandColumn->addWidget(beaconNote(
        tx(u"The command downloads the install script to a temporary file, checks its SHA-256 "
           u"against the checksum in its address, and runs it with sudo only when they match.",
            u"这条命令先把安装脚本下载到临时文件,用地址里的校验值核对它的 SHA-256,一致才用 sudo "
            u"运行。")));
    commandColumn->addWidget(beaconNote(rotated
            ? tx(u"Run the install command on the server again and paste the new token below "
                 u"when the script asks (input is hidden). It replaces the old token and restarts "
                 u"the agent. The old token no longer works.",
                u"在服务器上再运行一次安装命令,脚本问令牌时粘贴下面的新令牌(输入时不显示)。它会换掉"
                u"旧令牌并重启探针。旧令牌已经失效。")
            : tx(u"1. Run the command above on the server (drop sudo if you are already root).\n"
                 u"2. When the script asks for the token, paste the one below (input is hidden).",
                u"1. 在服务器上运行上面的命令(已经是 root 可省略 sudo)。\n2. "
                u"脚本问令牌时,粘贴下面的令牌(输入时不显示)。")));
    commandColumn->addWidget(
        beaconNote(tx(u"Source code and manual installation: ", u"源码和手动安装的办法:")
            + beaconSourceAddress()));
    column->addWidget(new FormRow(tx(u"Install command", u"安装命令"), commandBox));
    column->addWidget(new FormRow(
        tx(u"Token", u"令牌"), new BeaconCodeBox(QStringLiteral("beacon.token"), token)));
    column->addWidget(new AppBanner(
        tx(u"The token is shown only once. If you lose it, create a "
           u"new one from the agent's menu.",
            u"令牌只显示这一次,关闭窗口后无法再查看。丢失后可以在探针的菜单里“换令牌”。"),
        AppTone::warning));
    return block;
}

// A coroutine that lasts as long as the dialog. `context` and `agents` are used only before the
// first wait; what is needed afterwards is held by value or through guards.
QCoro::Task<void> showBeaconAddDialog(QWidget* context, BeaconSession& agents,
    std::function<void(protocol::Server)> onInstall, std::vector<protocol::Server> servers)
{
    if (!context)
        co_return;
    auto* form = new AddForm(agents, std::move(servers));
    AppDialog::Options frame;
    frame.width = 460;
    frame.scrollable = false; // The box follows the content as the phases change.
    QPointer<AppDialog> dialog = new AppDialog(context, tx(u"Add agent", u"添加探针"), form, frame);
    dialog->setObjectName(QStringLiteral("beacon.add"));
    // The created view is the one place the token appears, so a stray click outside must not close
    // it.
    dialog->setBarrierDismissible(false);
    dialog->setInitialFocus(form->nameEdit());
    form->setDialog(dialog);
    QPointer<AddForm> guard(form);
    dialog->open();
    const int code = co_await RouteResult(dialog);
    std::optional<protocol::Server> target;
    // The form can be gone already if the window under the dialog was destroyed. If it is still
    // there, marking it closed makes a create that is still running remove its agent again.
    if (guard) {
        guard->markClosed();
        // The form accepts only from `primary` with a server chosen, so an accepted dialog has a
        // target to copy out.
        if (code == QDialog::Accepted)
            target = guard->target();
    }
    if (dialog)
        dialog->deleteLater();
    // Called last, with a copy that does not depend on the form, so the next dialog can open after
    // this one has finished.
    if (target && onInstall)
        onInstall(*target);
}

// Shows a replacement token for an existing agent. The strings are taken by value because the
// coroutine's frame has to own them.
QCoro::Task<void> showBeaconTokenDialog(
    QWidget* context, QString installCommand, QString title, QString token)
{
    if (!context)
        co_return;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Passes true for `rotated`, so the text tells the user to run the command again and says that
    // the old token has stopped working.
    column->addWidget(beaconTokenBlock(token, installCommand, true));
    auto* done = new AppButton(AppButton::Kind::filled, tx(u"Done", u"完成"));
    done->setObjectName(QStringLiteral("beacon.token.done"));
    column->addWidget(beaconButtonRow({done}));
    AppDialog::Options frame;
    frame.width = 460;
    frame.scrollable = false; // The box follows the content as the phases change.
    QPointer<AppDialog> dialog = new AppDialog(context, title, body, frame);
    dialog->setObjectName(QStringLiteral("beacon.tokenDialog"));
    QObject::connect(done, &QAbstractButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    // The result is ignored: closing the dialog in whatever way means the same, as nothing follows
    // from it.
    co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
}

} // namespace tarnwick

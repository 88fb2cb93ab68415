/*
 * Shows one pending request of an AI tool and carries the user's answer to the `McpController`.
 * `showMcpApproval` opens the dialog, waits for it to end and then rejects the request if it is
 * still pending, so closing without an answer counts as a rejection. `openMcpApprovalDialog` wires
 * the buttons, a ticker and the controller's `changed` signal; they share one `closed` flag, so
 * the first to end the dialog wins. `ApprovalBody` lays out the request by its kind and supplies
 * the time left and the edited command.
 */
#include "mcp/mcp_approval_dialog.h"

#include "files/remote_path.h"
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_tag.h"
#include "widgets/breaking_label.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"
#include "widgets/wrapping_text.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::McpApprovalKind;

namespace {

QLabel* plainLabel(const QString& text, const QFont& font, InkRole role, const QString& key = {})
{
    // The cast is unchecked and relies on `kitLabel` making a real QLabel.
    auto* l = static_cast<QLabel*>(kitLabel(text, font, role));
    // Texts from the request pass through here. On its default setting a QLabel guesses the format
    // and could render "<b>ok</b>" as markup instead of showing the characters.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

QLabel* monoText(const QString& text, const QString& key)
{
    auto* l = plainLabel(text, kitMonoFont(12), InkRole::text, key);
    // The text can be selected by mouse and keyboard but not edited; an editable command gets its
    // own field in `ApprovalBody`.
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->setAccessibleName(text);
    return l;
}

QString title(const McpApproval& a)
{
    const QString who = mcpToolName(a.client);
    switch (a.kind) {
    case McpApprovalKind::command:
        return who + tx(u" wants to run a command", u" 请求执行一条命令");
    case McpApprovalKind::upload:
        return who + tx(u" wants to upload a file", u" 请求上传文件");
    case McpApprovalKind::download:
        return who + tx(u" wants to download a file", u" 请求下载文件");
    case McpApprovalKind::desktop:
        return who + tx(u" wants to use a remote desktop", u" 请求操作远程桌面");
    }
    return who;
}

QString mainLabel(McpApprovalKind kind)
{
    // There is no default case, so a compiler that warns of unhandled enum values points here when
    // a kind is added. Until it has a case, its button would have an empty caption.
    switch (kind) {
    case McpApprovalKind::command:
        return tx(u"Run", u"执行");
    case McpApprovalKind::upload:
        return tx(u"Upload", u"上传");
    case McpApprovalKind::download:
        return tx(u"Download", u"下载");
    case McpApprovalKind::desktop:
        return tx(u"Allow", u"允许");
    }
    return {};
}

// The dialog's state: the request, its command field and the countdown.
class ApprovalBody final : public QWidget {
public:
    // The grid takes the server, the sender's address, the rows of the kind and the AI's reason,
    // in that order; banners and notes go below it. Values that are empty or absent get no row.
    ApprovalBody(McpController* controller, McpApproval approval)
        : m_controller(controller)
        , m_approval(std::move(approval))
    {
        setObjectName(QStringLiteral("mcp.approval.") + m_approval.id);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        // The token's name whole, however long: broken inside a word where it must.
        auto* through
            = kitBreakingLabel(tx(u"Through the MCP server · token \"", u"通过 MCP 服务 · 令牌“")
                    + m_approval.tokenName + tx(u"\"", u"”"),
                kitSmallBodyFont(), InkRole::textSecondary);
        through->setObjectName(QStringLiteral("mcp.approval.token"));
        column->addWidget(through);

        auto* grid = new QGridLayout;
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(10);
        grid->setColumnStretch(1, 1);
        int row = 0;
        // Holds `row` by reference and moves it on, so the order of the calls is the order on
        // screen.
        auto addRow = [&](const QString& label, QWidget* value) {
            auto* l = plainLabel(label, kitSmallBodyFont(), InkRole::textSecondary);
            // Undoes the wrapping that `plainLabel` turns on, so the label column stays on one
            // line.
            l->setWordWrap(false);
            grid->addWidget(l, row, 0, Qt::AlignTop | Qt::AlignLeft);
            grid->addWidget(value, row, 1, Qt::AlignTop);
            // A value that already has an accessible name keeps it, as the file path does. One
            // without takes the row's label, so the box around the server tag is announced as
            // "Server".
            if (value->accessibleName().isEmpty())
                value->setAccessibleName(label);
            ++row;
        };
        // A long label is cut at the dialog's width, whole in the tooltip and the tag's name.
        auto* serverTag = new AppTag(m_approval.server, AppTone::neutral);
        serverTag->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // Lets the tag shrink to 80 pixels, or to its natural width when that is less: a hint of
        // 300 gives 80, a hint of 50 gives 50. The Maximum policy above keeps it from growing past
        // its hint.
        serverTag->setMinimumWidth(std::min(serverTag->sizeHint().width(), 80));
        serverTag->setToolTip(m_approval.server);
        auto* serverBox = new QWidget;
        auto* serverRow = new QHBoxLayout(serverBox);
        serverRow->setContentsMargins(0, 0, 0, 0);
        serverRow->addWidget(serverTag);
        serverRow->addStretch();
        addRow(tx(u"Server", u"服务器"), serverBox);
        if (!m_approval.clientAddress.isEmpty())
            addRow(tx(u"From", u"来自"),
                plainLabel(m_approval.clientAddress + tx(u" (local network)", u"(局域网)"),
                    kitSmallBodyFont(), InkRole::text, QStringLiteral("mcp.approval.fromLan")));
        const bool transfer = m_approval.kind == McpApprovalKind::upload
            || m_approval.kind == McpApprovalKind::download;
        if (transfer) {
            // A path is one long word to a label: it breaks anywhere, and stays selectable.
            auto* file = new WrappingText(m_approval.path, LineBreaks::anywhere, kitMonoFont(12));
            file->setObjectName(QStringLiteral("mcp.approval.file"));
            file->setAccessibleName(m_approval.path);
            addRow(tx(u"File", u"文件"), file);
            // Asks whether a size is known, not whether it is above zero, so an empty file still
            // shows its size.
            if (m_approval.size)
                addRow(tx(u"Size", u"大小"),
                    plainLabel(formatBytes(*m_approval.size), kitSmallBodyFont(), InkRole::text,
                        QStringLiteral("mcp.approval.size")));
        }
        if (m_approval.kind == McpApprovalKind::desktop)
            addRow(tx(u"Actions", u"操作"),
                monoText(m_approval.command, QStringLiteral("mcp.approval.actions")));
        if (m_approval.kind == McpApprovalKind::command) {
            m_command = new QPlainTextEdit(m_approval.command);
            m_command->setObjectName(QStringLiteral("mcp.approval.command"));
            m_command->setFont(kitMonoFont(12));
            // Tab moves on to the next widget instead of typing a tab character, so the buttons
            // can be reached by keyboard.
            m_command->setTabChangesFocus(true);
            m_command->setFrameShape(QFrame::NoFrame);
            followPalette(m_command, [=](QPalette& p, const AppPalette& theme) {
                p.setColor(QPalette::Base, theme.field());
                p.setColor(QPalette::Text, theme.text());
            });
            // One line more than there are newlines, between 1 and 6: two newlines give 3 lines,
            // twenty give 6 and the rest scrolls. Lines that only wrap on screen are not counted.
            const int lines
                = std::clamp(static_cast<int>(m_approval.command.count(u'\n')) + 1, 1, 6);
            // Measured with the field's own font, so it has to come after `setFont`.
            m_command->setFixedHeight(QFontMetrics(m_command->font()).lineSpacing() * lines + 14);
            addRow(tx(u"Command", u"命令"), m_command);
        }
        if (!m_approval.reason.isEmpty()) {
            auto* reason = new QLabel;
            reason->setObjectName(QStringLiteral("mcp.approval.reason"));
            reason->setTextFormat(Qt::RichText);
            reason->setWordWrap(true);
            reason->setFont(kitSmallBodyFont());
            // The label renders rich text for the sake of the muted remark, so the reason must be
            // escaped: a "<b>" in it appears as typed. The muted colour is read once, when the
            // label is built.
            reason->setText(m_approval.reason.toHtmlEscaped()
                + QStringLiteral(" <span style=\"color:") + kitPalette().textMuted().name()
                + QStringLiteral("\">")
                + tx(u"(written by the AI, for reference only)", u"(AI 写的,仅供参考)")
                      .toHtmlEscaped()
                + QStringLiteral("</span>"));
            // The bare reason, so that assistive tools get neither the markup nor the escapes.
            reason->setAccessibleName(m_approval.reason);
            addRow(tx(u"AI's note", u"AI 的说明"), reason);
        }
        column->addLayout(grid);

        if (m_approval.overwrite) {
            auto* b = new AppBanner(tx(u"This file already exists on the server; uploading "
                                       u"replaces it.",
                                        u"服务器上已经有这个文件,上传会替换它。"),
                AppTone::warning, AppIcons::alert);
            b->setObjectName(QStringLiteral("mcp.approval.overwrite"));
            column->addWidget(b);
        }
        switch (m_approval.kind) {
        case McpApprovalKind::upload:
            column->addWidget(plainLabel(
                tx(u"The AI tool reads the file from this device and hands it to Tarnwick; it is "
                   u"written to the server only once all of it has arrived.",
                    u"文件由 AI 工具从本机读取后交给 Tarnwick,全部接收完才写入服务器。"),
                kitSmallBodyFont(), InkRole::textSecondary));
            break;
        case McpApprovalKind::download:
            column->addWidget(plainLabel(tx(u"The file is handed to the AI tool, which saves it "
                                            u"on this device.",
                                             u"文件交给 AI 工具,由它保存到本机。"),
                kitSmallBodyFont(), InkRole::textSecondary));
            break;
        case McpApprovalKind::desktop:
            column->addWidget(plainLabel(
                tx(u"Once allowed, it can use this desktop without asking again until this "
                   u"connection ends. Click Stop above the desktop to take back control at any "
                   u"time.",
                    u"允许后,在本次连接断开前,它可以直接操作这个桌面,不再询问。可随时点击桌面上方的"
                    u"“停止”收回。"),
                kitSmallBodyFont(), InkRole::textSecondary,
                QStringLiteral("mcp.approval.desktopNote")));
            break;
        case McpApprovalKind::command:
            // The warning takes the place of the hint about editing; the command field can be
            // edited in both cases.
            if (m_approval.risky) {
                auto* b = new AppBanner(
                    tx(u"This command looks dangerous (deleting a lot, running a script "
                       u"downloaded from the internet, shutting down or restarting). Read it "
                       u"carefully before deciding.",
                        u"这条命令看起来很危险(比如大量删除、执行从网上下载的脚本、关机或重启)。"
                        u"请看清楚再决定。"),
                    AppTone::danger, AppIcons::alert);
                b->setObjectName(QStringLiteral("mcp.approval.risk"));
                column->addWidget(b);
            } else {
                column->addWidget(plainLabel(
                    tx(u"You can edit the command before running it.", u"可以修改命令后再执行。"),
                    kitSmallBodyFont(), InkRole::textSecondary));
            }
            break;
        }
    }

    // Milliseconds until the deadline by the controller's clock, held at 0 once it has passed.
    // With the controller gone it is 0 too, which makes the next tick close the dialog.
    [[nodiscard]] qint64 left() const
    {
        if (!m_controller)
            return 0;
        return std::max<qint64>(0, m_controller->clock().now().msecsTo(m_approval.deadline));
    }

    // The command as the user left it, without whitespace at either end; empty for the other
    // kinds, which have no such field.
    [[nodiscard]] QString commandText() const
    {
        if (!m_command || m_approval.kind != McpApprovalKind::command)
            return {};
        return m_command->toPlainText().trimmed();
    }

    // Not owned. It turns null when the controller is destroyed, so it is checked before each use.
    QPointer<McpController> m_controller;
    // A copy taken when the dialog opens; later changes to the pending request do not reach what
    // is shown.
    McpApproval m_approval;
    // Stays null unless the request is a command.
    QPlainTextEdit* m_command = nullptr; // Child.
};

} // namespace

QString mcpCountdown(qint64 msLeft)
{
    // Whole seconds, rounded down: 65,999 ms reads "1:05", and anything under a second reads
    // "0:00". Minutes do not roll over into hours, so 3,600,000 ms reads "60:00".
    const qint64 seconds = std::max<qint64>(0, msLeft) / 1000;
    return QString::number(seconds / 60) + u':'
        + QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString mcpToolName(const QString& client)
{
    return client.isEmpty() ? tx(u"An AI tool", u"AI 工具") : client;
}

// Returns at once with the dialog open; the answer goes to the controller, not to the caller. The
// dialog deletes itself when closed, so a caller that keeps it needs a guarded pointer.
AppDialog* openMcpApprovalDialog(QWidget* context, McpController* controller, McpApproval approval)
{
    auto* body = new ApprovalBody(controller, approval);
    // Made without a text; `caption` below fills it in with the countdown.
    auto* reject = new AppButton(AppButton::Kind::text, QString());
    reject->setObjectName(QStringLiteral("mcp.approval.reject"));
    auto* run = new AppButton(AppButton::Kind::filled, mainLabel(approval.kind));
    run->setObjectName(QStringLiteral("mcp.approval.run"));
    run->setDanger(approval.risky);
    AppDialog::Options frame;
    frame.actions = {reject, run};
    frame.width = 520;
    frame.scrollable = true;
    auto* dialog = new AppDialog(context, title(approval), body, frame);
    dialog->setObjectName(QStringLiteral("mcp.approval"));
    dialog->setBarrierDismissible(false);
    // Focus is asked for on Reject, not on the button that approves, since the dialog can appear
    // while the user is typing.
    dialog->setInitialFocus(reject);
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    // The handlers below can run while the dialog is going away, so they hold guarded pointers to
    // it and its body.
    QPointer<AppDialog> guard(dialog);
    QPointer<ApprovalBody> state(body);
    // On the heap and shared by the copies of the lambdas, which outlive this function. It is set
    // by `close` and by the `finished` signal, whichever comes first.
    auto closed = std::make_shared<bool>(false);
    // Closes at most once; a close without an answer leaves the rejection to the caller.
    auto close = [guard, closed] {
        if (*closed || !guard)
            return;
        *closed = true;
        guard->reject();
    };
    // Reads the time left anew on each call, so a late tick does not make the countdown drift.
    auto caption = [reject, state] {
        if (state)
            reject->setText(
                tx(u"Reject (", u"拒绝(") + mcpCountdown(state->left()) + tx(u")", u")"));
    };
    // Called once now, or the button would be blank until the first tick a second later.
    caption();
    // Sends the answer, then closes. If the controller emits `changed` while deciding, the handler
    // below may close the dialog first; the `close` here then finds the flag set and does nothing.
    auto decide = [guard, state, closed, close](bool allow) {
        if (*closed || !state || !state->m_controller)
            return;
        // Read from the field at the click, so edits count; a rejection carries no command.
        const QString command = allow ? state->commandText() : QString();
        state->m_controller->decide(state->m_approval.id, allow, command);
        close();
    };
    QObject::connect(reject, &QAbstractButton::clicked, dialog, [decide] { decide(false); });
    QObject::connect(run, &QAbstractButton::clicked, dialog, [decide] { decide(true); });
    // A child of the dialog, so the ticking ends with it.
    auto* ticker = new QTimer(dialog);
    ticker->setInterval(1000);
    QObject::connect(ticker, &QTimer::timeout, dialog, [state, caption, close] {
        if (!state)
            return;
        // At zero the dialog only closes. The rejection follows in `showMcpApproval`, if the
        // request is still pending by then.
        if (state->left() > 0)
            caption();
        else
            close();
    });
    ticker->start();
    if (controller) {
        const QString id = approval.id;
        // Closes the dialog once its request has left the pending list by another way than these
        // buttons. With the dialog as context the connection ends when it is destroyed, and the
        // plain `controller` pointer is used only while that controller is emitting.
        QObject::connect(controller, &McpController::changed, dialog, [controller, id, close] {
            const auto pending = controller->pending();
            const bool still = std::any_of(
                pending.begin(), pending.end(), [&](const McpApproval& a) { return a.id == id; });
            if (!still)
                close();
        });
    }
    // Covers an end that did not go through `close`, such as the Escape key, so that a later click
    // or tick does nothing.
    QObject::connect(dialog, &QDialog::finished, dialog, [closed] { *closed = true; });
    dialog->open();
    return dialog;
}

// The arguments are taken by value because the coroutine still needs them after its wait, when the
// caller's own may be gone.
QCoro::Task<void> showMcpApproval(
    QPointer<QWidget> context, QPointer<McpController> controller, McpApproval approval)
{
    const QString id = approval.id;
    // Without a context no dialog can be shown; the request is then rejected below straight away.
    if (context && controller) {
        QPointer<AppDialog> dialog = openMcpApprovalDialog(context, controller, approval);
        co_await RouteResult(dialog);
    }
    // Tested again because the controller may have been destroyed during the wait.
    if (!controller)
        co_return;
    // Fetched after the wait, so a request that has left the list meanwhile is not decided a
    // second time. One still listed ended without an answer, for example by running out of time.
    const auto pending = controller->pending();
    if (std::any_of(
            pending.begin(), pending.end(), [&](const McpApproval& a) { return a.id == id; }))
        controller->decide(id, false);
}

} // namespace tarnwick

/*
 * Turns an address and a token's secret into the text an AI tool needs to reach the service, and
 * shows that text in a dialog. The dialog keeps the chosen tool, the chosen address and the last
 * thing copied in one shared state. A pick or a copy changes that state first and then refreshes,
 * which rewrites the instruction, the snippet and both copy labels from it. Copying builds the
 * config again from the same state, so the clipboard gets the text the snippet was given.
 */
#include "mcp/mcp_client_config.h"

#include "l10n/localization.h"
#include "mcp/mcp_dropdown.h"
#include "theme/app_icons.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/wrapping_text.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// A JSON string's inside: quotation mark, backslash and control codes escaped.
QString jsonInside(const QString& text)
{
    // The surrounding quotation marks are the caller's to add. Works on UTF-16 units: surrogate
    // pairs and other non-ASCII text pass through in order, which JSON allows.
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\b':
            out += QStringLiteral("\\b");
            break;
        case '\f':
            out += QStringLiteral("\\f");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

// The frame around the snippet; it paints only the line, so the dialog's own background shows
// through.
class OutlinedBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(kitPalette().border());
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards on each side puts a one-pixel line on whole pixels inside the
        // widget; on the bare rectangle its outer half would be cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// Which copy button reads "Copied" at the moment. One value for both buttons, so copying one thing
// resets the other's label.
enum class Copied { none, token, config };

} // namespace

// Product names stay the same in both languages; only the last entry is translated. The switch has
// no default, so a compiler can warn when a new tool is not handled here.
QString mcpToolLabel(McpTool tool)
{
    switch (tool) {
    case McpTool::claudeCode:
        return QStringLiteral("Claude Code");
    case McpTool::chatgpt:
        return QStringLiteral("ChatGPT");
    case McpTool::cursor:
        return QStringLiteral("Cursor");
    case McpTool::workbuddy:
        return QStringLiteral("WorkBuddy");
    case McpTool::other:
        break;
    }
    return tx(u"Other", u"其他");
}

// Has to fit the form that mcpConfigFor gives for the same tool: a command to run, a block for a
// file, or an address and a header to fill in by hand.
QString mcpToolHow(McpTool tool)
{
    switch (tool) {
    case McpTool::claudeCode:
        return tx(u"Run this line in a terminal, then restart Claude Code.",
            u"在终端里运行这一行,再重启 Claude Code。");
    case McpTool::chatgpt:
        return tx(u"Add this to ~/.codex/config.toml (create it if missing), then restart the MCP "
                  u"servers in ChatGPT's Settings → MCP servers. Use it in Codex; the ChatGPT "
                  u"desktop app and the codex CLI share this config.",
            u"加到 ~/.codex/config.toml 里(没有就新建),再到 ChatGPT 的设置 → MCP "
            u"服务器里点重新启动。在 Codex 里用;ChatGPT 桌面版和 codex 命令行共用这份配置。");
    case McpTool::cursor:
        return tx(u"Add this to ~/.cursor/mcp.json, then refresh in Cursor's MCP settings. Do not "
                  u"put it in a project's .cursor/mcp.json: that file is easily committed to Git "
                  u"together with the token.",
            u"加到 ~/.cursor/mcp.json 里,再到 Cursor 的 MCP 设置里刷新。不要放进项目里的 "
            u".cursor/mcp.json:那样容易把令牌一起提交到 Git。");
    case McpTool::workbuddy:
        return tx(u"Add this under mcpServers in ~/.workbuddy/mcp.json (create the file if "
                  u"missing), then restart WorkBuddy. It may ask you to enable the server the "
                  u"first time.",
            u"加到 ~/.workbuddy/mcp.json 的 mcpServers 里(没有这个文件就新建),再重启 "
            u"WorkBuddy。第一次连接时可能需要你确认启用。");
    case McpTool::other:
        break;
    }
    return tx(u"Add an MCP server in your AI tool: choose Streamable HTTP (sometimes just HTTP) "
              u"and fill in the address and the header.",
        u"在 AI 工具里加一个 MCP 服务器:类型选 Streamable HTTP(有的叫 HTTP),填上地址和请求头。");
}

// One form per tool: a shell command, a TOML table, a JSON document, or two plain lines. In each
// the secret follows "Bearer " in an Authorization header, and the server is called "tarnwick"
// wherever the form has a name for it.
QString mcpConfigFor(McpTool tool, const QString& url, const QString& secret)
{
    switch (tool) {
    case McpTool::claudeCode:
        return QStringLiteral("claude mcp add --transport http tarnwick ") + url
            + QStringLiteral(" --header \"Authorization: Bearer ") + secret + u'"';
    case McpTool::chatgpt:
        return QStringLiteral("[mcp_servers.tarnwick]\nurl = \"") + url
            + QStringLiteral("\"\nhttp_headers = { \"Authorization\" = \"Bearer ") + secret
            + QStringLiteral("\" }");
    case McpTool::cursor:
    case McpTool::workbuddy: {
        QString out = QStringLiteral("{\n  \"mcpServers\": {\n    \"tarnwick\": {\n");
        // The two JSON forms differ only in this entry, which comes before the url and so ends
        // with a comma.
        if (tool == McpTool::workbuddy)
            out += QStringLiteral("      \"type\": \"streamableHttp\",\n");
        out += QStringLiteral("      \"url\": \"") + jsonInside(url)
            + QStringLiteral("\",\n      \"headers\": {\n        \"Authorization\": \"Bearer ")
            + jsonInside(secret) + QStringLiteral("\"\n      }\n    }\n  }\n}");
        return out;
    }
    case McpTool::other:
        break;
    }
    return url + QStringLiteral("\nAuthorization: Bearer ") + secret;
}

QString urlAuthority(const QString& url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return url;
    QString host = parsed.host();
    // QUrl gives an IPv6 host without its brackets. They are put back so that the port stays
    // distinguishable: "fe80::1" with port 7465 becomes "[fe80::1]:7465".
    if (host.contains(u':'))
        host = u'[' + host + u']';
    // port() is -1 when the URL names none; then the host stands alone.
    return parsed.port() >= 0 ? host + u':' + QString::number(parsed.port()) : host;
}

// Opens without blocking and returns while the dialog is still shown. The handlers run after this
// function has returned, so they hold copies of what they need and share the state through a
// shared_ptr.
AppDialog* openMcpConfigDialog(QWidget* context, McpConfigInputs inputs)
{
    struct State {
        McpTool tool = McpTool::claudeCode;
        QString address;
        Copied copied = Copied::none;
    };
    auto state = std::make_shared<State>();
    // The local address is the start value, and stays the only one when there are no network links
    // to choose from.
    state->address = inputs.localUrl;
    const QString name = QString::fromStdString(inputs.token.name);

    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* intro = static_cast<QLabel*>(kitLabel(
        tx(u"Pick the AI tool you use and add the config to it. You can view and copy it again "
           u"any time with \"View config\" in the token list.",
            u"选择你使用的 AI "
            u"工具,按说明添加配置。之后可以随时在令牌列表里点“查看配置”再次查看和复制。"),
        kitSmallBodyFont(), InkRole::textSecondary));
    intro->setWordWrap(true);
    column->addWidget(intro);

    auto* how
        = static_cast<QLabel*>(kitLabel(QString(), kitSmallBodyFont(), InkRole::textSecondary));
    how->setObjectName(QStringLiteral("mcp.config.how"));
    how->setWordWrap(true);
    // Plain text keeps QLabel from guessing whether the instruction is rich text.
    how->setTextFormat(Qt::PlainText);
    auto* snippetBox = new OutlinedBox;
    snippetBox->setObjectName(QStringLiteral("mcp.config.text"));
    auto* snippetLayout = new QVBoxLayout(snippetBox);
    snippetLayout->setContentsMargins(12, 10, 12, 10);
    auto* snippet = new WrappingText({}, LineBreaks::atSpaces, kitMonoFont(12));
    snippet->setObjectName(QStringLiteral("mcp.config.snippet"));
    // Lets the snippet take the focus by Tab as well as by click.
    snippet->setFocusPolicy(Qt::StrongFocus);
    snippet->setAccessibleName(tx(u"Config", u"配置"));
    snippetLayout->addWidget(snippet);

    auto* copyToken = new AppButton(AppButton::Kind::text, QString());
    copyToken->setObjectName(QStringLiteral("mcp.config.copyToken"));
    auto* done = new AppButton(AppButton::Kind::text, tx(u"Done", u"完成"));
    done->setObjectName(QStringLiteral("mcp.config.done"));
    auto* copy = new AppButton(AppButton::Kind::filled, QString());
    copy->setObjectName(QStringLiteral("mcp.config.copy"));

    const QString secret = inputs.secret;
    // The one place that writes the changing texts. It reads everything from the state, so
    // handlers must change the state before they call it.
    auto refresh = [state, how, snippet, copyToken, copy, secret] {
        how->setText(mcpToolHow(state->tool));
        snippet->setText(mcpConfigFor(state->tool, state->address, secret));
        copyToken->setText(state->copied == Copied::token ? tx(u"Copied", u"已复制")
                                                          : tx(u"Copy token only", u"只复制令牌"));
        copy->setText(state->copied == Copied::config ? tx(u"Copied", u"已复制")
                                                      : tx(u"Copy config", u"复制配置"));
    };

    McpDropdown::Options tools;
    for (McpTool t : {McpTool::claudeCode, McpTool::chatgpt, McpTool::cursor, McpTool::workbuddy,
             McpTool::other})
        tools.emplace_back(static_cast<int>(t), mcpToolLabel(t));
    // The callback has to exist before the dropdown it talks to, so it reaches the dropdown
    // through this holder, filled right after construction. The QPointer inside owns nothing and
    // turns null if the dropdown goes away.
    auto toolHolder = std::make_shared<QPointer<McpDropdown>>();
    // The start value 0 is claudeCode, the first enumerator, and must match the tool the state
    // starts with.
    auto* toolPick = new McpDropdown(QStringLiteral("mcp.config.toolName"),
        tx(u"AI tool", u"AI 工具"), 0, tools, [state, refresh, toolHolder](int value) {
            state->tool = static_cast<McpTool>(value);
            // What was copied belongs to the earlier choice, so "Copied" must not stay on the
            // button beside a new snippet.
            state->copied = Copied::none;
            if (*toolHolder)
                (*toolHolder)->setValue(value);
            refresh();
        });
    *toolHolder = toolPick;
    toolPick->setObjectName(QStringLiteral("mcp.config.tool"));
    column->addWidget(new FormRow(tx(u"AI tool", u"AI 工具"), toolPick));
    // Without network links there is nothing to choose, so the row is left out.
    if (!inputs.lanChoices.empty()) {
        McpDropdown::Options addresses;
        // The dropdown's values are indexes into this list. The local URL is 0; each link takes
        // the list's size before its URL is appended, so two links get 1 and 2. Entry and URL must
        // be added in step.
        auto urls = std::make_shared<std::vector<QString>>();
        urls->push_back(inputs.localUrl);
        addresses.emplace_back(
            0, tx(u"This device · ", u"本机 · ") + urlAuthority(inputs.localUrl));
        for (const auto& [label, url] : inputs.lanChoices) {
            addresses.emplace_back(
                static_cast<int>(urls->size()), label + QStringLiteral(" · ") + urlAuthority(url));
            urls->push_back(url);
        }
        auto addressHolder = std::make_shared<QPointer<McpDropdown>>();
        auto* addressPick
            = new McpDropdown(QStringLiteral("mcp.config.addressName"), tx(u"Address", u"地址"), 0,
                addresses, [state, refresh, urls, addressHolder](int value) {
                    // Keeps the index below within the list.
                    if (value < 0 || value >= static_cast<int>(urls->size()))
                        return;
                    state->address = (*urls)[static_cast<size_t>(value)];
                    state->copied = Copied::none;
                    if (*addressHolder)
                        (*addressHolder)->setValue(value);
                    refresh();
                });
        *addressHolder = addressPick;
        addressPick->setObjectName(QStringLiteral("mcp.config.address"));
        column->addWidget(new FormRow(tx(u"Address", u"地址"), addressPick));
    }
    column->addWidget(how);
    column->addWidget(snippetBox);
    column->addWidget(new AppBanner(tx(u"A token is like a password: only give it to AI tools you "
                                       u"trust, and never share it.",
                                        u"令牌就像密码,只填进你信任的 AI 工具,不要发给别人。"),
        AppTone::warning, AppIcons::alert));
    // The instruction, the snippet and both copy buttons were created without text; this fills
    // them for the first time.
    refresh();

    AppDialog::Options frame;
    frame.actions = {done, copy};
    frame.leading = copyToken;
    frame.width = 520;
    frame.scrollable = true;
    // With a token named "laptop" the title reads: Token "laptop" created, or: View config ·
    // laptop. The name is joined in between because word order and quotation marks differ by
    // language.
    const QString title = inputs.justCreated
        ? tx(u"Token \"", u"已创建令牌“") + name + tx(u"\" created", u"”")
        : tx(u"View config · ", u"查看配置 · ") + name;
    auto* dialog = new AppDialog(context, title, body, frame);
    dialog->setObjectName(QStringLiteral("mcp.config"));
    // The dialog deletes itself on closing, so the returned pointer is good only until then; a
    // caller that keeps it needs a QPointer.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<AppDialog> guard(dialog);
    QObject::connect(done, &QAbstractButton::clicked, dialog, [guard] {
        if (guard)
            guard->accept();
    });
    QObject::connect(copyToken, &QAbstractButton::clicked, dialog, [state, refresh, secret] {
        // Only the secret, without the "Bearer " that the config forms put before it.
        QApplication::clipboard()->setText(secret);
        state->copied = Copied::token;
        refresh();
    });
    QObject::connect(copy, &QAbstractButton::clicked, dialog, [state, refresh, secret] {
        // Built from the state as it is at the click, with the tool and address picked last.
        QApplication::clipboard()->setText(mcpConfigFor(state->tool, state->address, secret));
        state->copied = Copied::config;
        refresh();
    });
    dialog->open();
    return dialog;
}

} // namespace tarnwick

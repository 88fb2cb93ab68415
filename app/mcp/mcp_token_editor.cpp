/*
 * Builds and runs the dialog that creates or edits an MCP token. McpTokenForm holds the choices as
 * plain data, and EditorBody lays out the widgets, writes the user's changes into the form and
 * lets refresh push the form back into the widgets. Pressing save runs saveToken, which turns the
 * form into a checked input, has the controller create or update the token and closes the dialog
 * with result 1. A created token travels back to the awaiting caller through a shared optional,
 * which has to be filled before the dialog closes.
 */
#include "mcp/mcp_token_editor.h"

#include "ai/ai_exec_mode.h"
#include "ai/ai_review_status.h"
#include "ai/relative_time.h"
#include "bindings/errors.h"
#include "l10n/localization.h"
#include "mcp/mcp_dropdown.h"
#include "state/run_reporting.h"
#include "widgets/app_button.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_dialog.h"
#include "widgets/app_segmented.h"
#include "widgets/app_text_field.h"
#include "widgets/field_box.h"
#include "widgets/form_row.h"
#include "widgets/hover_tap.h"
#include "widgets/into_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tarnwick {

using protocol::AiExecMode;

// Without a token the form keeps its defaults. With one, each stored choice is copied, so saving
// an untouched form sends the same scope, mode and expiry back.
McpTokenForm McpTokenForm::of(const std::optional<protocol::McpTokenInfo>& token)
{
    McpTokenForm f;
    if (!token)
        return f;
    f.name = QString::fromStdString(token->name);
    f.all = token->allServers;
    for (const auto& g : token->groups)
        f.groups.insert(QString::fromStdString(g));
    for (int32_t id : token->serverIds)
        f.servers.insert(id);
    f.mode = token->mode;
    f.reviewTask = QString::fromStdString(token->reviewTask);
    // An existing expiry is held as an exact time under keep, not matched to 7, 30 or 90 days.
    // Saving an edit therefore does not push the date forward unless the user picks a new period.
    f.expiry = token->expiresAt ? McpExpiry::keep : McpExpiry::never;
    f.keptExpiry = token->expiresAt;
    f.lan = token->lan;
    f.trustNewHosts = token->trustNewHosts;
    return f;
}

// Turning lan on lowers the modes all and review to allowlist, while ask and allowlist stay.
// Turning it off restores nothing: all, then on, then off ends at allowlist, and the user has to
// choose the wider mode again.
void McpTokenForm::toggleLan()
{
    lan = !lan;
    if (lan && (mode == AiExecMode::all || mode == AiExecMode::review))
        mode = AiExecMode::allowlist;
}

// Has to agree with toggleLan: a mode that toggleLan leaves in place must be in the list returned
// for lan, or the dropdown would hold a value it has no option for.
std::vector<AiExecMode> McpTokenForm::modesOffered() const
{
    if (lan)
        return {AiExecMode::ask, AiExecMode::allowlist};
    return {AiExecMode::ask, AiExecMode::review, AiExecMode::allowlist, AiExecMode::all};
}

// Returns either the input for the controller or a message for the user. The checks run in the
// order of the form's fields and stop at the first failure, so one message is shown at a time. A
// name or review task made only of spaces counts as empty.
std::variant<protocol::McpTokenInput, QString> McpTokenForm::input(qint64 nowMs) const
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return tx(u"A name is required", u"请填写名称");
    if (!all && groups.empty() && servers.empty())
        return tx(u"Choose at least one server or group", u"至少选一台服务器或一个分组");
    if (mode == AiExecMode::review && reviewTask.trimmed().isEmpty())
        return tx(u"Enter the task scope the AI may review.", u"请填写允许 AI 审核的任务范围。");
    protocol::McpTokenInput in;
    in.name = trimmed.toStdString();
    in.allServers = all;
    // Groups and servers ticked earlier are left out of the input when the scope is all, though
    // the form still holds them. Switching the scope back in the same dialog brings the ticks
    // back.
    if (!all) {
        for (const QString& g : groups) // std::set<QString>: code-unit order.
            in.groups.push_back(g.toStdString());
        for (int64_t id : servers) {
            // Token scopes name servers by 32-bit ids; a wider id is refused, never wrapped.
            if (id < std::numeric_limits<int32_t>::min()
                || id > std::numeric_limits<int32_t>::max())
                return tx(u"A chosen server cannot be named by a token (its id is out of range).",
                    u"所选的服务器无法加入令牌(编号超出范围)。");
            in.serverIds.push_back(static_cast<int32_t>(id));
        }
    }
    in.mode = mode;
    // The task is sent in whichever mode is chosen, though it is required only for review. A task
    // typed before switching to another mode is thus still saved with the token.
    in.reviewTask = reviewTask.trimmed().toStdString();
    switch (expiry) {
    case McpExpiry::never:
        break;
    case McpExpiry::days7:
        in.expiresAt = mcpDaysFromNow(nowMs, 7);
        break;
    case McpExpiry::days30:
        in.expiresAt = mcpDaysFromNow(nowMs, 30);
        break;
    case McpExpiry::days90:
        in.expiresAt = mcpDaysFromNow(nowMs, 90);
        break;
    // Passes the stored time on unchanged, without looking at nowMs.
    case McpExpiry::keep:
        in.expiresAt = keptExpiry;
        break;
    }
    in.lan = lan;
    in.trustNewHosts = trustNewHosts;
    return in;
}

// Takes milliseconds and returns whole seconds, dropping the fraction: nowMs 1500 and 7 days give
// (1500 + 604800000) / 1000 = 604801. The days are widened before multiplying because 30 days are
// already 2592000000 ms, more than a 32-bit int holds.
int64_t mcpDaysFromNow(qint64 nowMs, int days)
{
    return (nowMs + static_cast<qint64>(days) * 24 * 3600 * 1000) / 1000;
}

// Gives the day in the computer's local time zone, so the same expiry can read as different dates
// on two machines. Month and day are padded to two digits: 7 March 2025 becomes 2025-03-07.
QString mcpDate(int64_t secondsSinceEpoch)
{
    const QDate d = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch).toLocalTime().date();
    return QString::number(d.year()) + u'-'
        + QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0')) + u'-'
        + QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0'));
}

// Collects the matching servers under their group names. The query is trimmed and compared without
// regard to case, and a blank one matches everything. A server stays if its own name or its
// group's name contains the query, so searching for a group shows all its servers. Within a group
// the servers keep the order they came in, and a group with no match does not appear.
std::vector<McpServerGroup> mcpServerGroups(
    const std::vector<protocol::Server>& servers, const QString& query)
{
    const QString q = query.trimmed().toLower();
    std::vector<McpServerGroup> groups;
    for (const auto& s : servers) {
        const QString name = QString::fromStdString(s.name);
        const QString group = QString::fromStdString(s.group);
        if (!q.isEmpty() && !name.toLower().contains(q) && !group.toLower().contains(q))
            continue;
        auto it = std::find_if(
            groups.begin(), groups.end(), [&](const McpServerGroup& g) { return g.name == group; });
        if (it == groups.end()) {
            groups.push_back({group, {}});
            it = std::prev(groups.end());
        }
        it->servers.push_back(s);
    }
    // Named groups come first in code-unit order and the servers without a group come last: web,
    // an empty name and db become db, web, empty. Upper case sorts before lower case, so Zoo
    // precedes alpha.
    std::stable_sort(
        groups.begin(), groups.end(), [](const McpServerGroup& a, const McpServerGroup& b) {
            if (a.name.isEmpty() != b.name.isEmpty())
                return !a.name.isEmpty();
            return a.name < b.name;
        });
    return groups;
}

namespace {

// Makes a wrapping label in the small body font. Plain text is forced because a QLabel otherwise
// guesses the format, and an error message containing tags would be rendered as markup instead of
// shown as it is.
QLabel* small(const QString& text, InkRole role = InkRole::textSecondary, const QString& key = {})
{
    auto* l = static_cast<QLabel*>(kitLabel(text, kitSmallBodyFont(), role));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (!key.isEmpty())
        l->setObjectName(key);
    return l;
}

// The kept date matters only for keep, which leaves the switch for the dated label at the end. The
// fixed periods ignore it, so callers may pass nullopt for them.
QString expiryLabel(McpExpiry e, const std::optional<int64_t>& kept)
{
    switch (e) {
    case McpExpiry::never:
        return tx(u"Never", u"不过期");
    case McpExpiry::days7:
        return tx(u"7 days", u"7 天");
    case McpExpiry::days30:
        return tx(u"30 days", u"30 天");
    case McpExpiry::days90:
        return tx(u"90 days", u"90 天");
    case McpExpiry::keep:
        break;
    }
    return tx(u"On ", u"到 ") + (kept ? mcpDate(*kept) : QString());
}

// A clickable line: a tick box, the text and a small note; the whole line toggles, and
// assistive technology reads it as one check box named by the text.
HoverTap* checkLine(const QString& key, bool on, const QString& text, const QString& note,
    std::function<void()> toggle, AppCheckbox** box)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    *box = new AppCheckbox(on);
    row->addWidget(*box, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = static_cast<QLabel*>(kitLabel(text, kitFont(13), InkRole::text));
    label->setWordWrap(true);
    texts->addWidget(label);
    texts->addWidget(small(note, InkRole::textMuted));
    row->addLayout(texts, 1);
    auto* tap = new HoverTap(content, std::move(toggle), true, QMargins(4, 4, 4, 4));
    tap->setObjectName(key);
    tap->setAccessibleName(text);
    tap->setAccessibleDescription(note);
    // The drawn box and the state reported to assistive technology are separate. The caller gets
    // both, the tap as the result and the box through the pointer, and refresh has to set the two
    // together.
    tap->setCheckState(on);
    return tap;
}

// Fills the row behind a group's heading. The colour is read from the palette on each paint, so no
// stored colour goes stale when the theme changes.
class FieldFill final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), kitPalette().field());
    }
};

// Draws the rounded frame around the server list. The path is inset by half a pixel so that the
// one-pixel pen covers whole pixels and is not smeared over two; the layout inside leaves a margin
// of 1 to keep the list off the line.
class Bordered final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(kitPalette().border());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// The review task's box: the kit's field drawn around a frameless text edit, ringed while the
// edit has the keyboard, as the one-line fields beside it are.
class TaskBox final : public QWidget {
public:
    explicit TaskBox(QPlainTextEdit* edit)
        : m_edit(edit)
    {
        auto* column = new QVBoxLayout(this);
        // With the document's own margin of 4 the text starts 10 in, as in a one-line field.
        column->setContentsMargins(6, 3, 6, 3);
        edit->setFrameShape(QFrame::NoFrame);
        makeTransparent(edit);
        edit->installEventFilter(this);
        column->addWidget(edit);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The ring belongs to this box while the focus belongs to its child, so a focus change on
        // the edit would not repaint the box by itself. The event is only observed and still
        // reaches the edit.
        if (watched == m_edit
            && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintFieldBox(p, QRectF(rect()), m_edit->hasFocus());
    }

private:
    QPlainTextEdit* m_edit; // Child.
};

// The dialog's content. m_form is the single source of truth: handlers change the form first, and
// refresh then shows it. The search text is the one input kept only in its widget, since it
// filters the list and is not part of the token. saveToken reads the form and sets m_saving and
// m_errorText from outside.
class EditorBody final : public QWidget {
public:
    EditorBody(McpController* controller, std::vector<protocol::Server> servers,
        std::optional<protocol::McpTokenInfo> token, AppButton* save)
        : m_controller(controller)
        , m_servers(std::move(servers))
        , m_token(std::move(token))
        , m_form(McpTokenForm::of(m_token))
        , m_save(save)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);

        m_name = new AppTextField(QStringLiteral("mcp.editor.name"),
            tx(u"For example: Claude Code · This computer", u"例如:Claude Code · 我的电脑"));
        // Set before the handler is connected, so filling in the stored name does not count as an
        // edit.
        m_name->edit()->setText(m_form.name);
        QObject::connect(m_name->edit(), &QLineEdit::textChanged, this,
            [this](const QString& t) { m_form.name = t; });
        column->addWidget(new FormRow(tx(u"Name", u"名称"), m_name));

        m_scope = new AppSegmented(
            m_form.all, {{true, tx(u"All", u"全部")}, {false, tx(u"Choose", u"选择")}});
        m_scope->setObjectName(QStringLiteral("mcp.editor.scope"));
        QObject::connect(m_scope, &AppSegmented::changed, this, [this](const QVariant& v) {
            m_form.all = v.toBool();
            refresh();
        });
        auto* scopeBox = new QWidget;
        auto* scopeColumn = new QVBoxLayout(scopeBox);
        scopeColumn->setContentsMargins(0, 0, 0, 0);
        scopeColumn->setSpacing(8);
        auto* scopeRow = new QHBoxLayout;
        scopeRow->addWidget(m_scope);
        scopeRow->addStretch();
        scopeColumn->addLayout(scopeRow);
        m_allNote = small(
            tx(u"Every server, including ones added later.", u"全部服务器,包括以后新加的。"));
        scopeColumn->addWidget(m_allNote);
        m_picker = new QWidget;
        auto* pickerColumn = new QVBoxLayout(m_picker);
        pickerColumn->setContentsMargins(0, 0, 0, 0);
        pickerColumn->setSpacing(6);
        m_search = new AppTextField(
            QStringLiteral("mcp.editor.search"), tx(u"Search by name or group", u"搜索名称或分组"));
        // A new search changes which rows exist, so the list is rebuilt and not just synced. The
        // ticks live in the form, so a ticked server that the search hides stays chosen and is
        // still saved.
        QObject::connect(
            m_search->edit(), &QLineEdit::textChanged, this, [this] { rebuildList(); });
        pickerColumn->addWidget(m_search);
        auto* frame = new Bordered;
        auto* frameLayout = new QVBoxLayout(frame);
        frameLayout->setContentsMargins(1, 1, 1, 1);
        m_scroll = new QScrollArea;
        m_scroll->setAccessibleName(tx(u"Servers", u"服务器"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setWidgetResizable(true);
        m_scroll->setMaximumHeight(240);
        frameLayout->addWidget(m_scroll);
        pickerColumn->addWidget(frame);
        pickerColumn->addWidget(small(
            tx(u"Ticking a group covers the whole group, including servers added to it later; "
               u"ticking only some servers covers just those.",
                u"勾选分组即包含整个分组,以后加入该分组的服务器也包括在内;"
                u"只勾选其中几台就只包含这几台。")));
        scopeColumn->addWidget(m_picker);
        column->addWidget(new FormRow(tx(u"Servers", u"服务器"), scopeBox));

        auto* modeBox = new QWidget;
        auto* modeColumn = new QVBoxLayout(modeBox);
        modeColumn->setContentsMargins(0, 0, 0, 0);
        modeColumn->setSpacing(6);
        // Starts without options, because the modes offered depend on lan. The refresh at the end
        // of the constructor fills them in. A choice goes through chooseMode and does not set the
        // form directly, since one mode needs a confirmation first.
        m_mode = new McpDropdown(QStringLiteral("mcp.editor.modeName"),
            tx(u"Running commands", u"执行方式"), static_cast<int>(m_form.mode), {},
            [this](int v) { chooseMode(static_cast<AiExecMode>(v)); });
        m_mode->setObjectName(QStringLiteral("mcp.editor.mode"));
        modeColumn->addWidget(m_mode);
        m_hint = small(QString(), InkRole::textSecondary, QStringLiteral("mcp.editor.modeHint"));
        modeColumn->addWidget(m_hint);
        column->addWidget(new FormRow(tx(u"Running commands", u"执行方式"), modeBox));

        m_review = new QWidget;
        auto* reviewColumn = new QVBoxLayout(m_review);
        reviewColumn->setContentsMargins(0, 0, 0, 0);
        reviewColumn->setSpacing(6);
        reviewColumn->addWidget(makeAiReviewStatusNotice(nullptr));
        m_task = new QPlainTextEdit(m_form.reviewTask);
        m_task->setObjectName(QStringLiteral("mcp.editor.reviewTask"));
        m_task->setPlaceholderText(tx(u"For example: deploy and restart Nginx on the test server, "
                                      u"preserving existing website data.",
            u"例如:在测试服务器部署并重启 Nginx,保留现有网站数据。"));
        m_task->setTabChangesFocus(true);
        // Room for three lines plus 14 pixels: the box's margins of 3 above and below and the
        // document's own 4 above and below. With a line spacing of 17 the height is 65.
        m_task->setFixedHeight(QFontMetrics(m_task->font()).lineSpacing() * 3 + 14);
        QObject::connect(m_task, &QPlainTextEdit::textChanged, this, [this] {
            QString text = m_task->toPlainText();
            // The task is held to 4096 UTF-16 units. Setting the shortened text fires this handler
            // again; the inner run finds 4096 units, skips the branch and stores the text, so the
            // recursion ends after one step.
            if (text.size() > 4096) {
                text.truncate(4096);
                m_task->setPlainText(text);
            }
            m_form.reviewTask = text;
        });
        reviewColumn->addWidget(new FormRow(tx(u"Review task", u"审核任务"), new TaskBox(m_task)));
        reviewColumn->addWidget(small(
            tx(u"Reviews stay within your task and follow AI settings: custom first when "
               u"selected, then built-in AI, then your approval if both are unavailable. Client "
               u"reasons cannot expand authorization. Pause the token when the task ends.",
                u"只在你填写的任务范围内审核,使用 AI 助手设置里的接口:自定义接口不可用时改用内置 "
                u"AI,内置也不可用时逐项由你确认。外部客户端给出的理由不能扩大授权范围;"
                u"任务结束后请暂停令牌。")));
        column->addWidget(m_review);

        McpDropdown::Options expiries;
        for (McpExpiry e :
            {McpExpiry::never, McpExpiry::days7, McpExpiry::days30, McpExpiry::days90})
            expiries.emplace_back(static_cast<int>(e), expiryLabel(e, std::nullopt));
        // The dated option exists only for a token that already expires, the same condition under
        // which McpTokenForm::of selects keep. A new token or one that never expires offers just
        // the four fixed choices.
        if (m_token && m_token->expiresAt)
            expiries.emplace_back(static_cast<int>(McpExpiry::keep),
                expiryLabel(McpExpiry::keep, m_token->expiresAt));
        m_expiry = new McpDropdown(QStringLiteral("mcp.editor.expiryName"),
            tx(u"Expires", u"有效期"), static_cast<int>(m_form.expiry), expiries, [this](int v) {
                m_form.expiry = static_cast<McpExpiry>(v);
                refresh();
            });
        m_expiry->setObjectName(QStringLiteral("mcp.editor.expiry"));
        column->addWidget(new FormRow(tx(u"Expires", u"有效期"), m_expiry));

        m_lanLine = checkLine(
            QStringLiteral("mcp.editor.lan"), m_form.lan,
            tx(u"Also allow this token from the local network", u"也能从局域网使用这个令牌"),
            tx(u"(at most the allowlist mode; every upload needs your approval)",
                u"(执行方式最高为“安全白名单”,上传文件都需要你确认)"),
            [this] {
                // May lower the mode as well as flip lan, so the mode list, its hint and the
                // review fields all have to be refreshed, not only this line.
                m_form.toggleLan();
                refresh();
            },
            &m_lanBox);
        column->addWidget(m_lanLine);
        m_trustLine = checkLine(
            QStringLiteral("mcp.editor.trustNewHosts"), m_form.trustNewHosts,
            tx(u"Trust host keys on first connection", u"首次连接时自动信任主机密钥"),
            tx(u"(you are still asked when a key has changed)", u"(密钥发生变化时仍会询问)"),
            [this] {
                m_form.trustNewHosts = !m_form.trustNewHosts;
                refresh();
            },
            &m_trustBox);
        column->addWidget(m_trustLine);
        m_error = small(QString(), InkRole::dangerText, QStringLiteral("mcp.editor.error"));
        column->addWidget(m_error);
        // Has to come last: refresh touches widgets created throughout the constructor, whose
        // pointers are null until then.
        refresh();
    }

    // Copies the form into the widgets and never the other way round, so it can follow any change
    // to the form. The name and the review task are left alone, because their edits already hold
    // what the user typed and rewriting them would disturb the cursor.
    void refresh()
    {
        m_scope->setValue(m_form.all);
        m_allNote->setVisible(m_form.all);
        m_picker->setVisible(!m_form.all);
        McpDropdown::Options modes;
        for (AiExecMode m : m_form.modesOffered())
            modes.emplace_back(static_cast<int>(m), execModeName(m));
        // Options go in before the value, since turning lan on can change both at once: four modes
        // shrink to two while all becomes allowlist.
        m_mode->setOptions(modes);
        m_mode->setValue(static_cast<int>(m_form.mode));
        m_hint->setText(execModeHint(m_form.mode));
        m_hint->setStyleSheet(QString());
        // The colour depends on the mode as well as the theme: the hint for running everything is
        // drawn as a danger text. The callback reads the mode from the form when it is called, not
        // a copy taken here.
        followPalette(m_hint, [=, this](QPalette& p, const AppPalette& theme) {
            p.setColor(QPalette::WindowText,
                m_form.mode == AiExecMode::all ? theme.dangerText() : theme.textSecondary());
        });
        m_review->setVisible(m_form.mode == AiExecMode::review);
        m_expiry->setValue(static_cast<int>(m_form.expiry));
        m_lanBox->setChecked(m_form.lan);
        m_lanLine->setCheckState(m_form.lan);
        m_trustBox->setChecked(m_form.trustNewHosts);
        m_trustLine->setCheckState(m_form.trustNewHosts);
        m_error->setText(m_errorText.value_or(QString()));
        m_error->setVisible(m_errorText.has_value());
        // Disabled while a save is under way, so a second press cannot send the token twice;
        // saveToken checks the same flag.
        m_save->setEnabled(!m_saving);
        // The rows are first built when the scope is set to choose, so a token for all servers
        // does not pay for a list nobody sees. After that only the ticks are updated.
        if (!m_form.all) {
            if (m_listBuilt)
                syncList();
            else
                rebuildList();
        }
    }

    // Shows the error and scrolls the form to it: it stands below the fields, out of view in a
    // short window, and a press of Create that seems to do nothing says nothing.
    void showError(QString text)
    {
        m_errorText = std::move(text);
        // Makes the label visible and gives it its text before the scroll, which needs it laid out
        // to have somewhere to go.
        refresh();
        bringIntoView(m_error);
    }

    // Lays out the rows of the servers that match the search. Ticks change the rows in place
    // (`syncList`), so the row a keyboard or screen reader user is on stays where it is.
    void rebuildList()
    {
        // Both vectors hold bare pointers into the old list. They are emptied first so that
        // syncList cannot reach rows about to be deleted.
        m_groupRows.clear();
        m_serverRows.clear();
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (const McpServerGroup& group : mcpServerGroups(m_servers, m_search->text())) {
            const bool named = !group.name.isEmpty();
            auto* head = new FieldFill;
            auto* headRow = new QHBoxLayout(head);
            headRow->setContentsMargins(0, 0, 0, 0);
            auto* content = new QWidget;
            auto* line = new QHBoxLayout(content);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(8);
            GroupRow groupRow;
            groupRow.name = group.name;
            groupRow.box = new AppCheckbox(false);
            line->addWidget(groupRow.box);
            auto* title
                = static_cast<QLabel*>(kitLabel(named ? group.name : tx(u"No group", u"未分组"),
                    kitSmallTitleFont(), InkRole::text));
            title->setTextFormat(Qt::PlainText);
            line->addWidget(title, 1);
            groupRow.note = small(tx(u"Whole group", u"整个分组"), InkRole::textMuted);
            groupRow.note->hide();
            line->addWidget(groupRow.note);
            // Copied for the handler, because the groups are a temporary that ends with this loop
            // while the row lives on.
            const QString name = group.name;
            groupRow.tap = new HoverTap(content,
                named ? std::function<void()>([this, name] {
                    // erase returns how many entries it removed. 0 means the group was not ticked,
                    // so it is inserted; 1 means it was, and it is now unticked.
                    if (!m_form.groups.erase(name))
                        m_form.groups.insert(name);
                    refresh();
                })
                      : std::function<void()>(),
                named, QMargins(10, 6, 10, 6), 0);
            groupRow.tap->setObjectName(named ? QStringLiteral("mcp.editor.group.") + name
                                              : QStringLiteral("mcp.editor.ungrouped"));
            if (named) {
                groupRow.tap->setAccessibleName(name);
                groupRow.tap->setCheckState(false);
            } else {
                // Never ticked and not clickable: the box is read with the row's name.
                groupRow.box->setAccessibleName(title->text());
            }
            headRow->addWidget(groupRow.tap);
            rows->addWidget(head);
            m_groupRows.push_back(groupRow);
            for (const auto& server : group.servers) {
                const int64_t id = server.id;
                auto* serverContent = new QWidget;
                auto* serverLine = new QHBoxLayout(serverContent);
                serverLine->setContentsMargins(16, 0, 0, 0);
                serverLine->setSpacing(8);
                ServerRow serverRow;
                serverRow.id = id;
                serverRow.group = group.name;
                serverRow.box = new AppCheckbox(false);
                serverLine->addWidget(serverRow.box);
                auto* label = static_cast<QLabel*>(
                    kitLabel(QString::fromStdString(server.name), kitFont(13), InkRole::text));
                label->setTextFormat(Qt::PlainText);
                // Ignoring the label's own width lets a long server name be cut off at the row's
                // edge instead of widening the list.
                label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                serverLine->addWidget(label, 1);
                serverRow.tap = new HoverTap(
                    serverContent,
                    [this, id] {
                        if (!m_form.servers.erase(id))
                            m_form.servers.insert(id);
                        refresh();
                    },
                    true, QMargins(10, 5, 10, 5), 0);
                serverRow.tap->setObjectName(
                    QStringLiteral("mcp.editor.server.") + QString::number(id));
                serverRow.tap->setAccessibleName(QString::fromStdString(server.name));
                serverRow.tap->setCheckState(false);
                rows->addWidget(serverRow.tap);
                m_serverRows.push_back(serverRow);
            }
        }
        rows->addStretch();
        // Taking the old list out first keeps setWidget from deleting it on the spot. It is then
        // ours to delete, which deleteLater puts off until control is back in the event loop.
        QWidget* old = m_scroll->takeWidget();
        m_scroll->setWidget(list);
        if (old)
            old->deleteLater();
        m_listBuilt = true;
        // The new rows were all made unticked and enabled, so the form's state has to be applied
        // before they are seen.
        syncList();
    }

    // Shows the ticks of the rows laid out: a server of a ticked group is ticked and dimmed, and
    // does not react.
    void syncList()
    {
        for (const GroupRow& row : m_groupRows) {
            const bool ticked = !row.name.isEmpty() && m_form.groups.count(row.name);
            row.box->setChecked(ticked);
            row.note->setVisible(ticked);
            if (!row.name.isEmpty())
                row.tap->setCheckState(ticked);
        }
        for (const ServerRow& row : m_serverRows) {
            // A ticked group covers its servers without touching their own entries in the form. If
            // server 5 was ticked before its group, unticking the group leaves 5 ticked and makes
            // it clickable again. Servers without a group are never covered, so only their own
            // ticks count.
            const bool covered = !row.group.isEmpty() && m_form.groups.count(row.group) > 0;
            const bool ticked = covered || m_form.servers.count(row.id);
            row.box->setChecked(ticked);
            // Runs after each change, so the effect is created only on a row that has none.
            // Passing nullptr below removes the effect and deletes it, as the widget owns it.
            if (covered && !row.box->graphicsEffect()) {
                auto* dim = new QGraphicsOpacityEffect(row.box);
                dim->setOpacity(0.5);
                row.box->setGraphicsEffect(dim);
            } else if (!covered && row.box->graphicsEffect()) {
                row.box->setGraphicsEffect(nullptr);
            }
            row.tap->setTapEnabled(!covered);
            row.tap->setCheckState(ticked);
        }
    }

    // Changes the mode, asking first when it is all. The form is written only after a yes, so a
    // refusal leaves the former mode in force. The editor may be destroyed while the question is
    // open, and the coroutine does not keep it alive, so self is checked before any member is
    // used.
    QCoro::Task<void> chooseModeTask(AiExecMode mode)
    {
        QPointer<EditorBody> self(this);
        if (mode == AiExecMode::all) {
            const bool yes = co_await confirmRunAll(this);
            if (!yes || !self)
                co_return;
        }
        if (!self)
            co_return;
        m_form.mode = mode;
        refresh();
    }
    // The task is dropped on purpose of the callback's plain signature: a QCoro task starts at
    // once and runs on after its handle is gone.
    void chooseMode(AiExecMode mode) { chooseModeTask(mode); }

    McpController* controller() const { return m_controller; }

    QPointer<McpController> m_controller;
    std::vector<protocol::Server> m_servers;
    std::optional<protocol::McpTokenInfo> m_token;
    // Must stay declared after m_token: the constructor builds the form from m_token, and members
    // are initialised in the order of declaration.
    McpTokenForm m_form;
    // Set by showError and cleared when the next save passes its checks, so the message stays up
    // while the user corrects the form.
    std::optional<QString> m_errorText;
    // True from the moment a checked input is sent until the controller fails. After a success it
    // stays true, as the dialog closes.
    bool m_saving = false;
    AppButton* m_save; // Not owned: the dialog's.
    AppTextField* m_name = nullptr;
    AppSegmented* m_scope = nullptr;
    QLabel* m_allNote = nullptr;
    QWidget* m_picker = nullptr;
    AppTextField* m_search = nullptr;
    QScrollArea* m_scroll = nullptr;
    McpDropdown* m_mode = nullptr;
    QLabel* m_hint = nullptr;
    QWidget* m_review = nullptr;
    QPlainTextEdit* m_task = nullptr;
    McpDropdown* m_expiry = nullptr;
    AppCheckbox* m_lanBox = nullptr;
    AppCheckbox* m_trustBox = nullptr;
    HoverTap* m_lanLine = nullptr;
    HoverTap* m_trustLine = nullptr;
    struct GroupRow {
        QString name; // Empty: the servers without a group.
        HoverTap* tap = nullptr;
        AppCheckbox* box = nullptr;
        QLabel* note = nullptr;
    };
    struct ServerRow {
        int64_t id = 0;
        QString group;
        HoverTap* tap = nullptr;
        AppCheckbox* box = nullptr;
    };
    // The rows of the list shown now; all of them are children of the scroll area's widget.
    std::vector<GroupRow> m_groupRows;
    std::vector<ServerRow> m_serverRows;
    bool m_listBuilt = false;
    QLabel* m_error = nullptr;
};

// Saves the form and closes the dialog, or shows why it could not. The pointers are guarded
// because the user can close the dialog while the controller is working. created is written only
// on success, so after a failure or a cancel the caller finds it empty.
QCoro::Task<void> saveToken(QPointer<AppDialog> dialog, QPointer<EditorBody> body,
    std::shared_ptr<std::optional<protocol::McpTokenCreated>> created)
{
    if (!body || !body->m_controller || body->m_saving)
        co_return;
    // Held separately from the body, which may be gone by the time the controller answers.
    QPointer<McpController> controller = body->m_controller;
    // Expiry periods count from this press, not from when the dialog was opened, and use the
    // controller's clock.
    const auto built = body->m_form.input(controller->clock().now().toMSecsSinceEpoch());
    if (const auto* message = std::get_if<QString>(&built)) {
        body->showError(*message);
        co_return;
    }
    const auto input = std::get<protocol::McpTokenInput>(built);
    // Set before the wait begins; the refresh below then disables the button and hides the
    // previous error.
    body->m_saving = true;
    body->m_errorText.reset();
    body->refresh();
    const std::optional<int64_t> editedId
        = body->m_token ? std::optional<int64_t>(body->m_token->id) : std::nullopt;
    // The exception is kept instead of being shown in the handler, so that the check for a closed
    // dialog comes first for success and failure alike.
    std::exception_ptr failure;
    std::optional<protocol::McpTokenCreated> made;
    try {
        if (editedId)
            co_await controller->updateToken(*editedId, input);
        else
            made = co_await controller->createToken(input);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!body || !dialog)
        co_return;
    if (failure) {
        // Cleared before showError, whose refresh enables the button again so the user can retry.
        body->m_saving = false;
        body->showError(failureText(failure));
        co_return;
    }
    *created = made;
    // The result is stored before this call, because closing the dialog resumes the caller waiting
    // in showMcpTokenEditor. That caller takes 1 as saved.
    dialog->done(1);
}

} // namespace

// Opens the editor and returns at once. A token means editing it, none means creating one. The
// outcome arrives later through the dialog's result and created, and this function does not
// arrange for the dialog's deletion.
AppDialog* openMcpTokenEditor(QWidget* context, McpController* controller,
    std::vector<protocol::Server> servers, std::optional<protocol::McpTokenInfo> token,
    std::shared_ptr<std::optional<protocol::McpTokenCreated>> created)
{
    const bool editing = token.has_value();
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* save = new AppButton(
        AppButton::Kind::filled, editing ? tx(u"Save", u"保存") : tx(u"Create", u"创建"));
    save->setObjectName(QStringLiteral("mcp.editor.save"));
    auto* body = new EditorBody(controller, std::move(servers), std::move(token), save);
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    frame.width = 520;
    frame.scrollable = true;
    auto* dialog = new AppDialog(context,
        editing ? tx(u"Edit token", u"编辑令牌") : tx(u"New token", u"新建令牌"), body, frame);
    dialog->setObjectName(QStringLiteral("mcp.editor"));
    // A new token starts with an empty name, which is required, so typing can begin there. When
    // editing, the name is already filled in and the focus is not moved.
    if (!editing)
        dialog->setInitialFocus(body->m_name->edit());
    QPointer<AppDialog> guard(dialog);
    QPointer<EditorBody> state(body);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, [guard] {
        if (guard)
            guard->reject();
    });
    // The handler shares ownership of created, so there is still a place to write the result if
    // the caller has let go of its copy.
    QObject::connect(save, &QAbstractButton::clicked, dialog,
        [guard, state, created] { saveToken(guard, state, created); });
    dialog->open();
    return dialog;
}

// Runs the editor to its end. Only a newly created token is returned: a cancelled dialog gives
// nullopt, and so does a saved edit, because updateToken yields no token and saveToken stores the
// empty optional. A caller therefore cannot tell a saved edit from a cancel by the result.
QCoro::Task<std::optional<protocol::McpTokenCreated>> showMcpTokenEditor(QPointer<QWidget> context,
    QPointer<McpController> controller, std::vector<protocol::Server> servers,
    std::optional<protocol::McpTokenInfo> token)
{
    if (!context || !controller)
        co_return std::nullopt;
    auto created = std::make_shared<std::optional<protocol::McpTokenCreated>>();
    QPointer<AppDialog> dialog
        = openMcpTokenEditor(context, controller, std::move(servers), std::move(token), created);
    const int result = co_await RouteResult(dialog);
    // The dialog may have been destroyed with its parent during the wait; otherwise it is deleted
    // here, once the event loop runs again.
    if (dialog)
        dialog->deleteLater();
    if (result != 1)
        co_return std::nullopt;
    co_return *created;
}

} // namespace tarnwick

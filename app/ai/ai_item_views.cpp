/*
 * Turns the items of an AI chat into widgets for the window and into plain records for the
 * protocol. A view is built once for an item and then updated in place: makeAiItemView picks the
 * widget by item type and hands it to updateAiItemView, which is called again when the item has
 * changed. Streaming answers redraw only their unfinished end. Command cards reread their item on
 * every refresh and pass the user's decision to the controller. Since the update casts the widget
 * by the item's type, a view must stay paired with the item it was made for.
 */
#include "ai_item_views.h"

#include "ai/ai_controller.h"
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace tarnwick {

// Flattens the item types into one record. `kind` tells which fields count; the others keep their
// defaults. The static casts rely on `type` matching the real class of the item.
protocol::AiTranscriptItem toTranscriptItem(const AiItem& item)
{
    protocol::AiTranscriptItem out;
    switch (item.type) {
    case AiItemType::userMessage:
        out.kind = protocol::AiItemKind::user;
        out.text = static_cast<const AiUserMessage&>(item).text.toStdString();
        break;
    case AiItemType::assistantText:
        out.kind = protocol::AiItemKind::assistant;
        out.text = static_cast<const AiAssistantText&>(item).text.toStdString();
        break;
    case AiItemType::thinking: {
        const auto& t = static_cast<const AiThinking&>(item);
        out.kind = protocol::AiItemKind::reasoning;
        out.text = t.text.toStdString();
        // Copied only when present, so a missing duration stays distinct from one of zero. The
        // exit code and the error below are treated the same way.
        if (t.millis)
            out.millis = static_cast<uint32_t>(*t.millis);
        break;
    }
    case AiItemType::command: {
        const auto& c = static_cast<const AiCommand&>(item);
        out.kind = protocol::AiItemKind::command;
        out.id = c.id.toStdString();
        out.serverLabel = c.serverLabel.toStdString();
        out.local = c.local;
        out.text = c.command.toStdString();
        out.reason = c.note.toStdString();
        out.needsApproval = c.needsApproval;
        switch (c.status) {
        case AiCommandStatus::awaitingApproval:
            out.state = protocol::AiCommandState::awaiting;
            break;
        case AiCommandStatus::running:
            out.state = protocol::AiCommandState::running;
            break;
        case AiCommandStatus::finished:
            out.state = protocol::AiCommandState::finished;
            break;
        case AiCommandStatus::failed:
            out.state = protocol::AiCommandState::failed;
            break;
        case AiCommandStatus::rejected:
            out.state = protocol::AiCommandState::rejected;
            break;
        }
        out.output = c.output.toStdString();
        // The trailing underscore is needed because `stderr` is a macro in the C library.
        out.stderr_ = c.stderrText.toStdString();
        if (c.exitCode)
            out.exitCode = static_cast<uint32_t>(*c.exitCode);
        out.truncated = c.truncated;
        out.timedOut = c.timedOut;
        if (c.error)
            out.error = c.error->toStdString();
        break;
    }
    case AiItemType::modelSwitch:
        out.kind = protocol::AiItemKind::modelSwitched;
        out.text = static_cast<const AiModelSwitch&>(item).label.toStdString();
        break;
    case AiItemType::error:
        out.kind = protocol::AiItemKind::error;
        out.text = static_cast<const AiError&>(item).message.toStdString();
        break;
    }
    return out;
}

namespace {

// The cast is unchecked, so kitLabel has to return a QLabel here.
QLabel* plainLabel(const QString& text, const QFont& font, InkRole role)
{
    auto* label = static_cast<QLabel*>(kitLabel(text, font, role));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// A fenced code block of an answer: the code, its language, and the send action when offered.
struct Fence {
    // The rest of the opening fence line; empty when none was given, and then render shows "text".
    QString language;
    // Without the newlines at its end, so the block has no blank last lines.
    QString code;
};

// Cuts an answer into prose and code in reading order. "Hi\n```sh\nls\n```\nbye" gives "Hi", a
// fence with language "sh" and code "ls", then "bye". Prose may be empty after trimming; render
// skips such parts.
std::vector<std::variant<QString, Fence>> splitAnswer(const QString& text)
{
    std::vector<std::variant<QString, Fence>> out;
    // A fence opens at the start of a line and ends at a line holding only the closing marks, or
    // at the end of the text. That second ending lets a block show as code while it is still being
    // streamed.
    static const QRegularExpression fence(
        QStringLiteral("^```([^\\n`]*)\\n(.*?)(?:^```[ \\t]*$|\\z)"),
        QRegularExpression::MultilineOption | QRegularExpression::DotMatchesEverythingOption);
    qsizetype at = 0;
    auto it = fence.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > at)
            out.emplace_back(text.mid(at, m.capturedStart() - at).trimmed());
        QString code = m.captured(2);
        while (code.endsWith(u'\n'))
            code.chop(1);
        out.emplace_back(Fence {m.captured(1).trimmed(), code});
        at = m.capturedEnd();
    }
    if (at < text.size())
        out.emplace_back(text.mid(at).trimmed());
    return out;
}

// An answer drawn as plain paragraphs and code blocks. While it streams only the open block at
// its end is drawn again: blocks ended by a blank line or a closing fence are kept.
class AnswerView final : public QWidget {
public:
    explicit AnswerView(AiItemViewContext context)
        : m_context(std::move(context))
        , m_column(new QVBoxLayout(this))
    {
        setObjectName(QStringLiteral("ai.answer"));
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(6);
    }
    // Takes the whole answer so far, not just the new piece. With "a\n\nb" the first 3 characters
    // are settled and "b" is open; when "a\n\nbc" follows, the widget for "a" stays and only the
    // last one is replaced. This overload hides QWidget::show() for calls through AnswerView.
    void show(const QString& text)
    {
        if (text == m_text)
            return;
        // The settled part was changed, not merely extended, so the kept widgets no longer match
        // the text and everything is drawn anew.
        if (!text.startsWith(m_text.left(m_settledEnd))) {
            clear(0);
            m_settled = 0;
            m_settledEnd = 0;
            m_inFence = false;
        }
        m_text = text;
        // Settle the blocks that can no longer change.
        const qsizetype boundary = lastBoundary();
        if (boundary > m_settledEnd) {
            // The old open block goes first, or the newly settled widgets would land below it.
            clear(m_settled);
            for (QWidget* w : render(m_text.mid(m_settledEnd, boundary - m_settledEnd)))
                m_column->addWidget(w);
            m_settled = m_column->count();
            m_settledEnd = boundary;
        }
        // Removes the previous open block when the boundary did not move; right after settling
        // there is nothing left to remove.
        clear(m_settled);
        for (QWidget* w : render(m_text.mid(m_settledEnd)))
            m_column->addWidget(w);
    }

private:
    // The offset after the last block that ended (a blank line or a closing fence), scanning
    // only what is not settled yet.
    qsizetype lastBoundary()
    {
        qsizetype pos = m_settledEnd;
        qsizetype boundary = m_settledEnd;
        bool inFence = m_inFence;
        bool fenceAtBoundary = m_inFence;
        while (true) {
            // Only lines ended by a newline count. The last line may still grow, so a closing
            // fence settles its block only once the newline after it has arrived.
            const qsizetype end = m_text.indexOf(u'\n', pos);
            if (end < 0)
                break;
            const QStringView line = QStringView(m_text).mid(pos, end - pos);
            if (line.startsWith(u"```")) {
                inFence = !inFence;
                if (!inFence) {
                    boundary = end + 1;
                    fenceAtBoundary = false;
                }
            } else if (!inFence && line.trimmed().isEmpty()) {
                boundary = end + 1;
                fenceAtBoundary = false;
            }
            pos = end + 1;
        }
        m_inFence = fenceAtBoundary;
        return boundary;
    }
    // Works from the end, so the first `from` widgets keep their places. takeAt passes the layout
    // item to the caller, and deleting that item does not delete its widget, hence the two
    // deletes.
    void clear(int from)
    {
        while (m_column->count() > from) {
            auto* item = m_column->takeAt(m_column->count() - 1);
            delete item->widget();
            delete item;
        }
    }
    // Returns widgets without a parent; adding them to the column makes this view their owner.
    std::vector<QWidget*> render(const QString& text)
    {
        std::vector<QWidget*> out;
        for (const auto& part : splitAnswer(text)) {
            if (const auto* prose = std::get_if<QString>(&part)) {
                if (!prose->isEmpty())
                    out.push_back(plainLabel(*prose, kitFont(13), InkRole::text));
                continue;
            }
            const Fence& f = std::get<Fence>(part);
            auto* box = new QWidget;
            box->setObjectName(QStringLiteral("ai.codeBlock"));
            auto* col = new QVBoxLayout(box);
            col->setContentsMargins(8, 6, 8, 6);
            auto* head = new QHBoxLayout;
            head->addWidget(kitLabel(f.language.isEmpty() ? QStringLiteral("text") : f.language,
                kitFont(11, 500), InkRole::textSecondary));
            head->addStretch(1);
            // The send button needs a handler. Without a `canFill` check every block gets one,
            // otherwise only blocks whose code and language it accepts, decided when the block is
            // drawn.
            if (m_context.onFill && (!m_context.canFill || m_context.canFill(f.code, f.language))) {
                auto* send = new AppButton(AppButton::Kind::text, m_context.fillLabel);
                send->setObjectName(QStringLiteral("markdown.fill"));
                // Copied for the click handler, because `f` refers to a part that is gone once
                // this loop ends.
                const QString code = f.code;
                const auto fill = m_context.onFill;
                QObject::connect(
                    send, &QAbstractButton::clicked, send, [fill, code] { fill(code); });
                head->addWidget(send);
            }
            col->addLayout(head);
            auto* code = new QLabel(f.code);
            // Otherwise QLabel guesses the format, and code with tags in it could be drawn as rich
            // text.
            code->setTextFormat(Qt::PlainText);
            code->setFont(kitMonoFont(12));
            code->setWordWrap(true);
            code->setTextInteractionFlags(Qt::TextSelectableByMouse);
            col->addWidget(code);
            out.push_back(box);
        }
        return out;
    }

    AiItemViewContext m_context;
    QVBoxLayout* m_column;
    QString m_text;
    // Also the index in the column at which the widgets of the open block begin.
    int m_settled = 0; // Widgets at the top of the column that are final.
    qsizetype m_settledEnd = 0; // Offset in the text up to which they are drawn.
    bool m_inFence = false;
};

// A timeout is reported ahead of any exit code. A finished command without a code counts as 0 and
// shows "Done", so the code is read only when it is present and not zero; 2 gives "Exit 2".
QString statusText(const AiCommand& c)
{
    switch (c.status) {
    case AiCommandStatus::awaitingApproval:
        return tx(u"Waiting for approval", u"等待批准");
    case AiCommandStatus::running:
        return tx(u"Running", u"执行中");
    case AiCommandStatus::finished:
        if (c.timedOut)
            return tx(u"Timed out", u"超时");
        return c.exitCode.value_or(0) == 0 ? tx(u"Done", u"完成")
                                           : tx(u"Exit %1", u"退出码 %1").arg(*c.exitCode);
    case AiCommandStatus::failed:
        return tx(u"Failed", u"失败");
    case AiCommandStatus::rejected:
        return tx(u"Rejected", u"已拒绝");
    }
    return {};
}

// The card for one command: its machine, status, text and output, with buttons while it waits for
// approval. It shares the item with the chat and keeps no copy of the command's state; refresh
// reads it again.
class CommandView final : public QWidget {
public:
    // The child widgets start without a parent and get this card as their owner when the layouts
    // take them in. The final refresh fills them from the item.
    CommandView(const AiItemPtr& item, AiItemViewContext context)
        : m_item(item)
        , m_context(std::move(context))
        , m_status(plainLabel({}, kitFont(11, 500), InkRole::textSecondary))
        , m_machine(plainLabel({}, kitSmallBodyFont(), InkRole::textSecondary))
        , m_command(new QLabel)
        , m_editor(new QPlainTextEdit)
        , m_note(plainLabel({}, kitSmallBodyFont(), InkRole::textSecondary))
        , m_output(new QLabel)
        , m_run(new AppButton(AppButton::Kind::filled, tx(u"Run", u"执行")))
        , m_edit(new AppButton(AppButton::Kind::text, tx(u"Edit", u"编辑")))
        , m_reject(new AppButton(AppButton::Kind::text, tx(u"Reject", u"拒绝")))
    {
        setObjectName(QStringLiteral("ai.command"));
        m_status->setObjectName(QStringLiteral("ai.command.status"));
        m_command->setObjectName(QStringLiteral("ai.command.text"));
        m_command->setTextFormat(Qt::PlainText);
        m_command->setFont(kitMonoFont(12));
        m_command->setWordWrap(true);
        m_command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_editor->setObjectName(QStringLiteral("ai.command.editor"));
        m_editor->setAccessibleName(tx(u"Command", u"命令"));
        m_editor->setFont(kitMonoFont(12));
        m_editor->setFixedHeight(60);
        // Hidden explicitly, so it stays hidden when the card itself is shown; the Edit button
        // brings it up.
        m_editor->hide();
        m_output->setObjectName(QStringLiteral("ai.command.output"));
        m_output->setTextFormat(Qt::PlainText);
        m_output->setFont(kitMonoFont(11));
        m_output->setWordWrap(true);
        m_output->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_run->setObjectName(QStringLiteral("ai.command.run"));
        m_edit->setObjectName(QStringLiteral("ai.command.edit"));
        m_reject->setObjectName(QStringLiteral("ai.command.reject"));
        auto* col = new QVBoxLayout(this);
        col->setContentsMargins(10, 8, 10, 8);
        col->setSpacing(4);
        auto* head = new QHBoxLayout;
        head->addWidget(m_machine, 1);
        head->addWidget(m_status);
        col->addLayout(head);
        col->addWidget(m_command);
        col->addWidget(m_editor);
        col->addWidget(m_note);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(m_reject);
        buttons->addWidget(m_edit);
        buttons->addWidget(m_run);
        col->addLayout(buttons);
        col->addWidget(m_output);
        // The card can outlive the controller. The guarded pointer turns null then, and the clicks
        // do nothing.
        QPointer<AiController> controller(m_context.controller);
        QObject::connect(m_run, &QAbstractButton::clicked, this, [this, controller] {
            auto* card = aiItemAs<AiCommand>(m_item);
            if (!controller || !card)
                return;
            // Left empty when the command was not opened for editing, which tells approve to take
            // it as it stands.
            std::optional<QString> edited;
            if (m_editor->isVisible())
                edited = m_editor->toPlainText();
            controller->approve(card, edited);
        });
        QObject::connect(m_reject, &QAbstractButton::clicked, this, [this, controller] {
            if (auto* card = aiItemAs<AiCommand>(m_item); controller && card)
                controller->reject(card);
        });
        QObject::connect(m_edit, &QAbstractButton::clicked, this, [this] {
            auto* card = aiItemAs<AiCommand>(m_item);
            // A second press must not overwrite what the user has already typed.
            if (!card || m_editor->isVisible())
                return;
            m_editor->setPlainText(card->command);
            m_editor->show();
            m_command->hide();
            m_editor->setFocus();
        });
        refresh();
    }
    // Brings the card in line with the item and may be called at any time. During editing it
    // updates only the hidden command label, so typed text is kept.
    void refresh()
    {
        const auto* c = aiItemAs<AiCommand>(m_item);
        if (!c)
            return;
        const bool waiting = c->status == AiCommandStatus::awaitingApproval;
        m_machine->setText(c->local ? tx(u"This computer", u"本机") : c->serverLabel);
        m_status->setText(statusText(*c));
        m_command->setText(c->command);
        // Once the decision is made, the editor gives way to the command text from the item.
        if (!waiting && m_editor->isVisible()) {
            m_editor->hide();
            m_command->show();
        }
        m_note->setText(c->note);
        m_note->setVisible(!c->note.isEmpty());
        m_run->setVisible(waiting);
        m_edit->setVisible(waiting);
        m_reject->setVisible(waiting);
        QString output;
        // Output appears only when the command has finished; in other states just an error is
        // shown. Both streams are joined in order, so "a\n" and "warn\n" give "a\nwarn", and an
        // empty result gets a placeholder to show that nothing was lost.
        if (c->status == AiCommandStatus::finished) {
            output = (c->output + c->stderrText).trimmed();
            if (output.isEmpty())
                output = tx(u"(no output)", u"(没有输出)");
        } else if (c->error) {
            output = *c->error;
        }
        m_output->setText(output);
        m_output->setVisible(!output.isEmpty());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kitPalette().border(), 1));
        p.setBrush(kitPalette().elevated());
        // A pen 1 wide is centred on its path; the inset of 0.5 puts the border on whole pixels
        // and keeps it inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }

private:
    AiItemPtr m_item;
    AiItemViewContext m_context;
    QLabel* m_status;
    QLabel* m_machine;
    QLabel* m_command;
    QPlainTextEdit* m_editor;
    QLabel* m_note;
    QLabel* m_output;
    AppButton* m_run;
    AppButton* m_edit;
    AppButton* m_reject;
};

// Rounds to whole seconds, at least 1: 1499 ms gives 1, 1500 ms gives 2, and 200 ms rounds to 0
// and is raised to 1. Without a duration the text names none.
QString thinkingText(const AiThinking& t, bool live)
{
    if (live)
        return tx(u"Thinking…", u"思考中…");
    if (!t.millis)
        return tx(u"Thought", u"已思考");
    const int64_t seconds = std::max<int64_t>(1, (*t.millis + 500) / 1000);
    return tx(u"Thought for %1 s", u"思考了 %1 秒").arg(seconds);
}

} // namespace

// Returns a widget without a parent for the caller to place. User messages and errors get their
// text here, because updateAiItemView leaves those types alone; the other types start empty and
// are filled by the call at the end.
QWidget* makeAiItemView(const AiItemPtr& item, const AiItemViewContext& context)
{
    QWidget* view = nullptr;
    switch (item->type) {
    case AiItemType::userMessage: {
        auto* label
            = plainLabel(static_cast<const AiUserMessage&>(*item).text, kitFont(13), InkRole::text);
        label->setObjectName(QStringLiteral("ai.userMessage"));
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        // The left margin and the stretch push the user's messages to the right, apart from the
        // answers.
        layout->setContentsMargins(40, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(label);
        view = row;
        break;
    }
    case AiItemType::assistantText:
        view = new AnswerView(context);
        break;
    case AiItemType::thinking: {
        auto* label = plainLabel({}, kitSmallBodyFont(), InkRole::textSecondary);
        label->setObjectName(QStringLiteral("ai.thinking"));
        view = label;
        break;
    }
    case AiItemType::command:
        view = new CommandView(item, context);
        break;
    case AiItemType::modelSwitch: {
        auto* label = plainLabel({}, kitSmallBodyFont(), InkRole::textMuted);
        label->setObjectName(QStringLiteral("ai.modelSwitched"));
        label->setAlignment(Qt::AlignCenter);
        view = label;
        break;
    }
    case AiItemType::error:
        view = new AppBanner(
            static_cast<const AiError&>(*item).message, AppTone::danger, AppIcons::alert);
        view->setObjectName(QStringLiteral("ai.error"));
        break;
    }
    updateAiItemView(view, item, context);
    return view;
}

// `view` must come from makeAiItemView for an item of the same type, since the casts are not
// checked.
void updateAiItemView(QWidget* view, const AiItemPtr& item, const AiItemViewContext& context)
{
    switch (item->type) {
    case AiItemType::assistantText:
        static_cast<AnswerView*>(view)->show(static_cast<const AiAssistantText&>(*item).text);
        break;
    case AiItemType::thinking: {
        const auto& t = static_cast<const AiThinking&>(*item);
        // A block still marked active counts as live only while the controller is busy, so a reply
        // that was cut off does not show "Thinking…" forever.
        const bool live = t.active && context.controller && context.controller->busy();
        static_cast<QLabel*>(view)->setText(thinkingText(t, live));
        // The label shows just the summary; the full reasoning is in the tooltip.
        view->setToolTip(t.text);
        break;
    }
    case AiItemType::command:
        static_cast<CommandView*>(view)->refresh();
        break;
    case AiItemType::modelSwitch:
        static_cast<QLabel*>(view)->setText(
            tx(u"Switched to %1", u"已切换到 %1")
                .arg(static_cast<const AiModelSwitch&>(*item).label));
        break;
    default:
        break;
    }
}

} // namespace tarnwick

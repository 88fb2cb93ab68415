/*
 * Shows one command of an assistant chat as a card: a status tag, the machine, the command text,
 * approval buttons while it waits, and its output once it has finished. The constructor builds the
 * widgets that stay for the card's life, and refresh() derives their texts, colours and visibility
 * from the stored item, the open editor and the output toggle. New states come in through
 * setItem(), and clicks on Run and Reject go out through the two callbacks. The card never changes
 * the item's state itself, so after a click it looks the same until a new item is set. The free
 * functions at the top turn an item into its tag, detail and output text without any widget.
 */
#include "ai/ai_command_card.h"

#include "ai/command_end_words.h"
#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "theme/theme_data.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_tag.h"
#include "widgets/breaking_label.h"
#include "widgets/copy_button.h"
#include "widgets/elided_label.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::AiCommandState;

namespace {

constexpr AppIcon kLocalIcon {0xE1CD};
constexpr AppIcon kServerIcon {0xE153};
// Pixels. Output taller than this scrolls inside its view instead of stretching the card.
constexpr int kOutputMaxHeight = 220;
// Pixels down to which a long status tag may be squeezed in a narrow header.
constexpr int kTagLeastWidth = 80;

// Drops white space at the end only, so indentation at the start survives: "  a\n\n" becomes "
// a", and a text of nothing but white space becomes empty.
QString trimmedEnd(const std::string& text)
{
    QString out = QString::fromStdString(text);
    qsizetype end = out.size();
    while (end > 0 && out.at(end - 1).isSpace())
        --end;
    out.truncate(end);
    return out;
}

// Base colours the text views and Window the plain container widgets, so one function serves both.
// A plain QWidget does not paint its Window colour unless autoFillBackground is on.
void paintTerminal(QWidget* widget)
{
    followPalette(widget, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::Base, theme.terminal());
        palette.setColor(QPalette::Window, theme.terminal());
        palette.setColor(QPalette::Text, theme.token(ThemeToken::termForeground));
        palette.setColor(QPalette::WindowText, theme.token(ThemeToken::termForeground));
    });
    widget->setAutoFillBackground(true);
}

// A failed command's tag: how it ended, in the language in force, when it was stopped or its
// turn ended; else its own failure text, or "Failed" without one.
QString failureText(const std::optional<std::string>& error)
{
    if (!error)
        return tx(u"Failed", u"失败");
    // A recognised end is worded anew here, in the present language. Any other error text is shown
    // exactly as stored.
    if (const auto end = protocol::commandEndOf(*error))
        return commandEndTag(*end);
    return QString::fromStdString(*error);
}

// How a command ended that did not end by itself, kept beside a failed or timed-out one.
std::optional<protocol::CommandEnd> keptEnd(const protocol::AiTranscriptItem& item)
{
    // An error on a finished command counts only together with timedOut; a command that finished
    // by itself yields nothing, even if its error is set.
    const bool ended = item.state == AiCommandState::failed
        || (item.state == AiCommandState::finished && item.timedOut);
    if (!ended || !item.error)
        return std::nullopt;
    return protocol::commandEndOf(*item.error);
}

} // namespace

// The first match wins. Only a finished command gets past the switch, and there a timeout outranks
// the exit code: a timed-out command with code 0 reads "Timed out", not "Done". Without a timeout,
// code 0 gives "Done", code 2 gives "Exit code 2", and a missing code gives "Exit code ?". The
// switch has no default, so a new state needs its own case or it would be treated as finished.
CommandStatusTag commandStatusTag(const protocol::AiTranscriptItem& item)
{
    switch (item.state) {
    case AiCommandState::awaiting:
        return {tx(u"Needs approval", u"等待确认"), AppTone::warning};
    case AiCommandState::running:
        return {tx(u"Running", u"执行中"), AppTone::neutral};
    case AiCommandState::rejected:
        return {tx(u"Rejected", u"已拒绝"), AppTone::neutral};
    case AiCommandState::failed:
        return {failureText(item.error), AppTone::danger};
    case AiCommandState::finished:
        break;
    }
    if (item.timedOut)
        return {tx(u"Timed out", u"超时"), AppTone::warning};
    if (item.exitCode && *item.exitCode == 0)
        return {tx(u"Done", u"已完成"), AppTone::success};
    const QString code = item.exitCode ? QString::number(*item.exitCode) : QStringLiteral("?");
    return {tx(u"Exit code ", u"退出码 ") + code, AppTone::danger};
}

// Has a value only where keptEnd() recognises how the command ended; an error text that is not
// recognised appears in the tag alone.
std::optional<QString> commandStatusDetail(const protocol::AiTranscriptItem& item)
{
    if (const auto end = keptEnd(item))
        return commandEndDetail(*end);
    return std::nullopt;
}

// Joins standard output, then error output, then the notes, one below the other: "a\n" and "b\n"
// give "a\nb". Whether there was output is decided on the untrimmed strings, so output of only
// line breaks gives an empty line rather than the "(no output)" note.
QString commandOutputText(const protocol::AiTranscriptItem& item)
{
    QStringList lines;
    if (!item.output.empty())
        lines << trimmedEnd(item.output);
    if (!item.stderr_.empty())
        lines << trimmedEnd(item.stderr_);
    if (item.output.empty() && item.stderr_.empty())
        lines << tx(u"(no output)", u"(没有输出)");
    if (item.truncated)
        lines << tx(u"(output too long; the rest was cut off)", u"(输出太长,后面的部分已截断)");
    return lines.join(QLatin1Char('\n'));
}

// Members are initialised in the order the class declares them, so m_machine must be declared
// before m_machineLayout, which is installed on it. Texts that depend on the item start empty here
// and are filled by refresh() at the end.
AiCommandCard::AiCommandCard(const protocol::AiTranscriptItem& item, Approve onApprove,
    std::function<void()> onReject, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_onApprove(std::move(onApprove))
    , m_onReject(std::move(onReject))
    , m_kind(static_cast<QLabel*>(kitLabel({}, kitFont(11, 500), InkRole::textSecondary)))
    , m_headerRow(new QHBoxLayout)
    , m_detail(kitBreakingLabel({}, kitFont(12), InkRole::textSecondary))
    , m_machine(new QWidget)
    , m_machineLabel(new ElidedLabel)
    , m_machineLayout(new QHBoxLayout(m_machine))
    , m_commandRow(new QWidget)
    , m_command(new WrappingText({}, LineBreaks::atSpaces, kitMonoFont(13)))
    , m_commandCopy(new CopyButton({}, kitPalette().token(ThemeToken::termForeground)))
    , m_note(kitBreakingLabel({}, kitFont(12), InkRole::textSecondary))
    , m_buttons(new QWidget)
    , m_run(new AppButton(AppButton::Kind::filled, tx(u"Run", u"执行")))
    , m_edit(new AppButton(AppButton::Kind::outlined, tx(u"Edit", u"编辑")))
    , m_reject(new AppButton(AppButton::Kind::text, tx(u"Reject", u"拒绝")))
    , m_outputToggle(new AppButton(AppButton::Kind::text, {}))
    , m_outputRow(new QWidget)
    , m_output(new QPlainTextEdit)
    , m_outputCopy(new CopyButton({}, kitPalette().token(ThemeToken::termForeground)))
{
    setObjectName(QStringLiteral("ai.command.") + QString::fromStdString(item.id));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);

    m_headerRow->setContentsMargins(0, 0, 0, 0);
    m_headerRow->addWidget(m_kind, 1);
    column->addLayout(m_headerRow);
    // The rest of how the command ended, whole: it wraps under the tag.
    m_detail->setObjectName(QStringLiteral("ai.command.statusDetail"));
    column->addWidget(m_detail);

    m_machineLayout->setContentsMargins(0, 0, 0, 0);
    m_machineLayout->setSpacing(6);
    m_machineLabel->setTextFormat(Qt::PlainText);
    m_machineLabel->setFont(kitFont(12));
    m_machineLayout->addWidget(m_machineLabel, 1);
    column->addWidget(m_machine);

    // A long command (a path, an argument without blanks) breaks inside the card.
    m_command->setObjectName(QStringLiteral("ai.commandText"));
    m_command->setInk(
        [](const AppPalette& theme) { return theme.token(ThemeToken::termForeground); });
    paintTerminal(m_commandRow);
    auto* commandLayout = new QHBoxLayout(m_commandRow);
    commandLayout->setContentsMargins(10, 6, 4, 6);
    commandLayout->addWidget(m_command, 1);
    commandLayout->addWidget(m_commandCopy, 0, Qt::AlignTop);
    column->addWidget(m_commandRow);

    column->addWidget(m_note);

    m_run->setObjectName(QStringLiteral("ai.command.run"));
    m_edit->setObjectName(QStringLiteral("ai.command.edit"));
    m_reject->setObjectName(QStringLiteral("ai.command.reject"));
    auto* buttonRow = new QHBoxLayout(m_buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    buttonRow->addWidget(m_run);
    buttonRow->addWidget(m_edit);
    buttonRow->addWidget(m_reject);
    buttonRow->addStretch(1);
    column->addWidget(m_buttons);
    connect(m_run, &QAbstractButton::clicked, this, [this] {
        // Checked at the click, as the item may have left the awaiting state since the button was
        // drawn.
        if (!awaiting() || !m_onApprove)
            return;
        // With no editor opened the callback gets nullopt, meaning the command as proposed. Once
        // the editor exists its text is passed, even if nothing in it was changed.
        m_onApprove(m_editor ? std::optional<QString>(m_editor->toPlainText()) : std::nullopt);
    });
    connect(m_edit, &QAbstractButton::clicked, this, [this] { startEditing(); });
    connect(m_reject, &QAbstractButton::clicked, this, [this] {
        if (awaiting() && m_onReject)
            m_onReject();
    });

    m_outputToggle->setObjectName(QStringLiteral("ai.command.output"));
    column->addWidget(m_outputToggle, 0, Qt::AlignLeft);
    connect(m_outputToggle, &QAbstractButton::clicked, this, [this] {
        m_showOutput = !m_showOutput;
        refresh();
    });
    m_output->setObjectName(QStringLiteral("ai.command.outputText"));
    m_output->setReadOnly(true);
    m_output->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_output->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_output->setFrameShape(QFrame::NoFrame);
    m_output->setFont(kitMonoFont(12));
    m_output->setMaximumHeight(kOutputMaxHeight);
    paintTerminal(m_output);
    paintTerminal(m_outputRow);
    auto* outputLayout = new QHBoxLayout(m_outputRow);
    outputLayout->setContentsMargins(8, 6, 4, 6);
    outputLayout->addWidget(m_output, 1);
    outputLayout->addWidget(m_outputCopy, 0, Qt::AlignTop);
    column->addWidget(m_outputRow);
    // The copy buttons were given their colour as a value when built, so a new theme has to hand
    // it to them again.
    connect(&themeChanges(), &ThemeChanges::applied, this, [this] {
        for (QWidget* widget :
            std::initializer_list<QWidget*> {m_commandRow, m_output, m_outputRow})
            paintTerminal(widget);
        const QColor ink = kitPalette().token(ThemeToken::termForeground);
        m_commandCopy->button()->setColor(ink);
        m_outputCopy->button()->setColor(ink);
        refresh();
    });
    // Must stay last: it touches all the widgets built above.
    refresh();
}

bool AiCommandCard::awaiting() const
{
    return m_item.state == AiCommandState::awaiting;
}

// An equal item returns early, which spares the rebuilding of the machine icon and the resetting
// of the texts.
void AiCommandCard::setItem(const protocol::AiTranscriptItem& item)
{
    if (item == m_item)
        return;
    m_item = item;
    refresh();
}

// Opens the editor at most once, filled with the proposed command, directly below the command row
// that it replaces. refresh() swaps the two before the editor takes the focus. textChanged is
// connected after the text is set, so the first height needs the explicit fitEditor() call.
void AiCommandCard::startEditing()
{
    if (m_editor || !awaiting())
        return;
    m_editor = new QPlainTextEdit;
    m_editor->setObjectName(QStringLiteral("ai.commandEditor"));
    m_editor->setAccessibleName(tx(u"Command", u"命令"));
    m_editor->setFont(kitMonoFont(13));
    m_editor->setTabChangesFocus(true);
    m_editor->setPlainText(QString::fromStdString(m_item.text));
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { fitEditor(); });
    // The cast relies on the constructor having installed a QVBoxLayout on the card.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->insertWidget(column->indexOf(m_commandRow) + 1, m_editor);
    refresh();
    fitEditor();
    m_editor->setFocus();
    m_editor->moveCursor(QTextCursor::End);
}

void AiCommandCard::fitEditor()
{
    if (!m_editor)
        return;
    // Counts text blocks, that is lines between line breaks; a long line that wraps still counts
    // as one. With a line spacing of 18, three lines give 3 * 18 + 14 = 68 pixels, and eight lines
    // are held at five, 104 pixels, and scroll.
    const int lines = std::clamp(m_editor->document()->blockCount(), 1, 5);
    const int height = lines * QFontMetrics(m_editor->font()).lineSpacing() + 14;
    if (m_editor->height() != height)
        m_editor->setFixedHeight(height);
}

// Can be called at any time and as often as wanted: it brings every part in line with the present
// state and leaves the output view's text alone where it already matches.
void AiCommandCard::refresh()
{
    const bool waiting = awaiting();
    const bool finished = m_item.state == AiCommandState::finished;
    m_kind->setText(m_item.needsApproval ? tx(u"Changes the system", u"会修改系统的命令")
                                         : tx(u"Runs automatically", u"自动放行"));

    const CommandStatusTag status = commandStatusTag(m_item);
    // The tag is replaced, not altered, and only when its text or tone differs, so other updates
    // leave it and its tooltip in place.
    if (!m_tag || m_tag->label() != status.text || m_tag->tone() != status.tone) {
        auto* tag = new AppTag(status.text, status.tone);
        tag->setObjectName(QStringLiteral("ai.command.status"));
        // A long failure text is cut with an ellipsis rather than widening the card; the
        // whole text stays in its tooltip.
        tag->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // A short tag keeps its whole width, a long one may shrink: a hint of 50 gives a minimum
        // of 50, a hint of 300 one of 80.
        tag->setMinimumWidth(std::min(tag->sizeHint().width(), kTagLeastWidth));
        tag->setToolTip(status.text);
        if (m_tag) {
            delete m_headerRow->replaceWidget(m_tag, tag); // The old item is ours.
            // Deleting the layout item does not delete the widget it held, so the old tag goes
            // separately.
            delete m_tag;
        } else {
            m_headerRow->addWidget(tag);
        }
        m_tag = tag;
    }
    const std::optional<QString> detail = commandStatusDetail(m_item);
    m_detail->setText(detail.value_or(QString()));
    m_detail->setAccessibleName(m_detail->text());
    m_detail->setVisible(detail.has_value());
    // The detail takes the tone of the recognised end, which may differ from the tag's. Tones
    // other than danger and neutral get the warning ink.
    const auto end = keptEnd(m_item);
    const AppTone tone = end ? commandEndTone(*end) : status.tone;
    followInk(m_detail,
        tone == AppTone::danger        ? InkRole::dangerText
            : tone == AppTone::neutral ? InkRole::textSecondary
                                       : InkRole::warningText);

    m_machine->setVisible(!m_item.serverLabel.empty());
    if (!m_item.serverLabel.empty()) {
        const bool local = m_item.local;
        // The glyph and its colour are fixed when the icon is made, so a change between local and
        // server needs a new one. Deleting the old one also takes it out of the layout, and index
        // 0 puts the new one back before the label.
        delete m_machineIcon;
        m_machineIcon = new GlyphView(local ? kLocalIcon : kServerIcon, 14,
            [local] { return local ? kitPalette().accentText() : kitPalette().textSecondary(); });
        m_machineLayout->insertWidget(0, m_machineIcon);
        m_machine->setObjectName(local ? QStringLiteral("ai.command.local") : QString());
        m_machineLabel->setText(QString::fromStdString(m_item.serverLabel));
        m_machineLabel->setToolTip(m_machineLabel->text());
        followPalette(m_machineLabel, [=](QPalette& palette, const AppPalette& theme) {
            palette.setColor(
                QPalette::WindowText, local ? theme.accentText() : theme.textSecondary());
        });
    }

    const QString command = QString::fromStdString(m_item.text);
    m_command->setText(command);
    m_command->setAccessibleName(command);
    m_commandCopy->setText(command);
    // Once the item stops waiting, the editor is hidden but kept, and the command row returns with
    // the item's own text.
    const bool editing = m_editor && waiting;
    m_commandRow->setVisible(!editing);
    if (m_editor)
        m_editor->setVisible(editing);

    m_note->setText(QString::fromStdString(m_item.reason));
    m_note->setVisible(!m_item.reason.empty());

    m_buttons->setVisible(waiting);
    m_edit->setVisible(waiting && !m_editor);

    m_outputToggle->setVisible(finished);
    m_outputToggle->setText(
        m_showOutput ? tx(u"Hide output", u"收起输出") : tx(u"Show output", u"查看输出"));
    m_outputRow->setVisible(finished && m_showOutput);
    if (finished && m_showOutput) {
        const QString output = commandOutputText(m_item);
        // Setting the text again would lose the reader's selection and scroll position, so it is
        // done only on a real change.
        if (m_output->toPlainText() != output)
            m_output->setPlainText(output);
        m_outputCopy->setText(output);
        // With a line spacing of 16, five lines give 5 * 16 + 24 = 104 pixels; twenty would need
        // 344 and are held at 220.
        const int lines = m_output->document()->blockCount();
        m_output->setFixedHeight(
            std::min(kOutputMaxHeight, lines * QFontMetrics(m_output->font()).lineSpacing() + 24));
    }
    // The frame and fill drawn in paintEvent() depend on awaiting(), which may have changed with
    // the item.
    update();
}

void AiCommandCard::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the one-pixel pen on whole pixels, so the border stays sharp
    // and is not clipped at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (awaiting()) {
        painter.fillPath(path, p.warningSurface());
        painter.setPen(QPen(p.warning(), 1));
    } else {
        // No fill outside the awaiting state: only the outline is drawn and the background behind
        // the card shows through.
        painter.setPen(QPen(p.border(), 1));
    }
    painter.drawPath(path);
}

} // namespace tarnwick

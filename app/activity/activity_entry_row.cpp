/*
 * Turns one activity item into a row of widgets: time and icon on the left, then a main line, a
 * wrapping meta line, an optional note and an optional output box. setInputs stores the inputs and
 * calls build, which throws the old content away and assembles new content from the free helpers.
 * A link's click only calls onToggle or onOpenChat; the change shows once the owner passes new
 * inputs. onOpenChat has to be set before setInputs, because build makes the chat link only when a
 * handler is there. The day heading paints its own text.
 */
#include "activity/activity_entry_row.h"

#include "activity/activity_texts.h"
#include "ai/ai_exec_mode.h"
#include "ai/command_end_words.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/app_tag.h"
#include "widgets/breaking_label.h"
#include "widgets/wrapping_text.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_view.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tarnwick {

using protocol::ActivityItem;
using protocol::ActivityStatus;
using protocol::ActivityType;

namespace {

// Fixed, so that the icons and main lines of all rows start at the same x whatever the time text.
constexpr int kTimeWidth = 64;
constexpr int kOutputMaxHeight = 240;

// `colour` names a palette getter, not a colour: it is called on the theme handed to the callback,
// so the ink follows that theme. Both roles are set because QLabel draws with WindowText while
// text views draw with Text.
void setInk(QWidget* w, PaletteInk colour)
{
    followPalette(w, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, (theme.*colour)());
        p.setColor(QPalette::Text, (theme.*colour)());
    });
}

QLabel* plainLabel(const QString& text, const QFont& font, PaletteInk colour)
{
    auto* l = new QLabel(text);
    // QLabel guesses the format by default and would render a text such as "<b>x</b>" as markup;
    // here it must show literally.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setInk(l, colour);
    return l;
}

// Outside text that wraps, breaking a word longer than its line (a token's or a server's name)
// where it must rather than let it run past the row.
QLabel* breakingLabel(const QString& text, const QFont& font, PaletteInk colour)
{
    auto* l = new BreakingLabel(text);
    l->setFont(font);
    setInk(l, colour);
    return l;
}

// Text as it was given (a command, a path): it wraps at its blanks, and a word longer than the
// row (a digest, a path) breaks where it must. Selectable with the mouse as the row's other
// texts are; Tab passes it by, as it passes them, and a screen reader hears it as its name.
WrappingText* codeLine(const QString& text)
{
    auto* line = new WrappingText(text, LineBreaks::atSpaces, kitMonoFont(12));
    line->setFocusPolicy(Qt::ClickFocus);
    line->setAccessibleName(text);
    return line;
}

// A command as it was run, with its redaction marks in the warning text colour.
QWidget* commandText(const QString& text)
{
    WrappingText* command = codeLine(text);
    std::vector<std::pair<qsizetype, qsizetype>> marks;
    // The marks are offsets into `text`, so they fit only while the widget shows that same string
    // unchanged.
    for (const TextSpan& mark : redactionMarks(text))
        marks.emplace_back(mark.start, mark.length);
    command->setMarks(
        std::move(marks), [](const AppPalette& theme) { return theme.warningText(); });
    return command;
}

// A link of the meta line: accent text, Tab reaches it, Space or Enter follows it.
QWidget* link(const QString& text, const QString& key, std::function<void()> onTap)
{
    auto* label = plainLabel(text, kitSmallBodyFont(), &AppPalette::accentText);
    // A selectable label takes the mouse presses for itself; without text interaction they pass on
    // to the HoverTap around it.
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* tap = new HoverTap(label, std::move(onTap), true, QMargins(2, 0, 2, 0));
    // The key has to be the same in every build of an entry: ActivityList finds the focused link
    // again by its object name.
    tap->setObjectName(key);
    tap->setCursor(Qt::PointingHandCursor);
    return tap;
}

// The name of a stored execution mode for a connect entry's line; an unknown one as it is.
QString execModeText(const std::string& mode)
{
    using protocol::AiExecMode;
    // Matches the stored string against each mode's protocol name. A mode missing from this list
    // would show as its raw stored name.
    for (const AiExecMode m :
        {AiExecMode::ask, AiExecMode::review, AiExecMode::allowlist, AiExecMode::all})
        if (protocol::enumName(m) == mode)
            return execModeName(m);
    return QString::fromStdString(mode);
}

QWidget* iconView(const ActivityItem& item)
{
    const ActivityIcon icon = activityIcon(item);
    auto* box = new QWidget;
    // The same box for the dot and the glyph, so the text beside it does not shift when an entry
    // stops running.
    box->setFixedSize(16, 16);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    if (icon.runningDot) {
        layout->addWidget(new StatusDot(true, kitPalette().accent()), 0, Qt::AlignCenter);
        return box;
    }
    const AppTone tone = icon.tone;
    // The glyph gets a function and not a colour, so the palette is read when the function is
    // called. The neutral tone has its own muted ink here instead of a mark colour.
    layout->addWidget(new GlyphView(icon.icon, 16, [tone] {
        return tone == AppTone::neutral ? kitPalette().textMuted()
                                        : AppToneColors::mark(tone, kitPalette());
    }));
    return box;
}

QWidget* mainLine(const ActivityItem& item)
{
    const QString subject = QString::fromStdString(item.text);
    switch (item.type) {
    case ActivityType::connect: {
        return breakingLabel(
            activitySource(item) + tx(u" connected to this server", u" 连接了这台服务器"),
            kitFont(14), &AppPalette::textSecondary);
    }
    case ActivityType::command:
        return commandText(subject);
    case ActivityType::upload:
    case ActivityType::download: {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // The word keeps its own width and sits at the top, level with the first line of a path
        // that wraps; the path takes the remaining width.
        row->addWidget(plainLabel(item.type == ActivityType::upload ? tx(u"Upload ", u"上传 ")
                                                                    : tx(u"Download ", u"下载 "),
                           kitFont(14), &AppPalette::text),
            0, Qt::AlignTop);
        row->addWidget(codeLine(subject), 1);
        return box;
    }
    }
    // Reached only by a value outside the cases above; the empty widget spares the caller a null
    // check.
    return new QWidget;
}

// A read-only view of the output, filled block by block with the redaction marks coloured, sized
// to its text up to kOutputMaxHeight and scrolled to the end.
QWidget* outputBox(const ActivityItem& item, int id)
{
    const AppPalette& palette = kitPalette();
    auto* box = new QTextEdit;
    box->setObjectName(QStringLiteral("activity-") + QString::number(id) + QStringLiteral(".text"));
    box->setAccessibleName(tx(u"Output", u"输出"));
    box->setReadOnly(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setLineWrapMode(QTextEdit::NoWrap);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    followPalette(box, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::Base, theme.field());
        p.setColor(QPalette::Text, theme.text());
    });
    box->setAutoFillBackground(true);
    box->viewport()->setAutoFillBackground(true);
    box->document()->setDocumentMargin(8);
    box->document()->setDefaultFont(kitMonoFont(12));

    QTextCursor cursor(box->document());
    QTextBlockFormat lines;
    lines.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
    // Formats the document's first block, which exists before any insert; later blocks get the
    // same format from insertBlock.
    cursor.setBlockFormat(lines);
    QTextCharFormat plain;
    plain.setForeground(palette.text());
    plain.setFont(kitMonoFont(12));
    // The notice takes a block of its own above the output, in the muted interface font so that it
    // does not read as output.
    if (item.outputTruncated) {
        QTextCharFormat muted = plain;
        muted.setForeground(palette.textMuted());
        muted.setFont(kitFont(12));
        cursor.insertText(tx(u"Earlier output not kept", u"前面的输出未保留"), muted);
        cursor.insertBlock(lines);
    }
    const QString output = QString::fromStdString(item.output.value_or(std::string()));
    QTextCharFormat marked = plain;
    marked.setForeground(palette.warningText());
    // End of the text inserted so far. With "key=*** ok" and a mark at 4 of length 3, the loop
    // inserts "key=" plain and "***" marked, leaves `at` at 7, and the last insert adds " ok".
    // This needs marks in ascending order that do not overlap.
    int at = 0;
    const auto insert = [&](const QString& piece, const QTextCharFormat& format) {
        // One block per line, so that the line height applies to each.
        const QStringList parts = piece.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // The parts are joined by new blocks, so "a\n\nb" gives three blocks with an empty one
            // between. A piece ending in a newline leaves an empty last part, and the next piece
            // then starts on the new line.
            if (i > 0)
                cursor.insertBlock(lines);
            if (!parts[i].isEmpty())
                cursor.insertText(parts[i], format);
        }
    };
    for (const TextSpan& mark : redactionMarks(output)) {
        insert(output.mid(at, mark.start - at), plain);
        insert(output.mid(mark.start, mark.length), marked);
        at = mark.start + mark.length;
    }
    insert(output.mid(at), plain);

    const int height = int(box->document()->size().height()) + 2;
    // A document 100 high gives a box of 102; one 500 high gives 240 and scrolls inside.
    box->setFixedHeight(std::min(kOutputMaxHeight, height));
    box->setMinimumWidth(0);
    // Lines do not wrap, so the width hint is ignored: a long output line scrolls sideways instead
    // of widening the row.
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Opened at its end: the last lines show first, also once the box has its final size.
    box->moveCursor(QTextCursor::End);
    QScrollBar* bar = box->verticalScrollBar();
    QObject::connect(
        bar, &QScrollBar::rangeChanged, bar, [bar](int, int max) { bar->setValue(max); });
    bar->setValue(bar->maximum());
    return box;
}

} // namespace

// The outer layout is made once and stays; build swaps the one content widget in it. Until
// setInputs is called the row is empty.
ActivityEntryRow::ActivityEntryRow(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ActivityEntryRow::setInputs(ActivityRowInputs inputs)
{
    m_inputs = std::move(inputs);
    build();
}

// The height depends on the width because the meta line and the long texts wrap. ActivityList
// sizes its rows with this value.
int ActivityEntryRow::heightForWidth(int width) const
{
    return layout()->heightForWidth(width);
}

void ActivityEntryRow::build()
{
    // Refers into m_inputs, which the next setInputs overwrites. The click handlers below
    // therefore capture `this` or a copied value, never `item`.
    const ActivityItem& item = m_inputs.item;
    const QString id = QString::number(item.id);
    setObjectName(QStringLiteral("activity-") + id);
    if (m_content) {
        // Later: this may run inside a click on one of the old content's links.
        layout()->removeWidget(m_content);
        m_content->hide();
        // Deletion waits for the event loop, so the old content is detached now. Otherwise a
        // search of the row's children by name could still find the old link, which has the same
        // key as the new one.
        m_content->setParent(nullptr);
        m_content->deleteLater();
    }
    const QFont small = kitSmallBodyFont();

    m_content = new QWidget;
    auto* columns = new QHBoxLayout(m_content);
    columns->setContentsMargins(20, 10, 20, 10);
    columns->setSpacing(12);

    auto* time
        = plainLabel(activityTimeText(item.startedAt), kitMonoFont(12), &AppPalette::textMuted);
    time->setFixedWidth(kTimeWidth);
    columns->addWidget(time, 0, Qt::AlignTop);
    auto* icon = iconView(item);
    columns->addWidget(icon, 0, Qt::AlignTop);

    auto* body = new QVBoxLayout;
    body->setSpacing(4);
    body->addWidget(mainLine(item));

    // The meta line.
    auto* metaBox = new QWidget;
    auto* meta = new FlowLayout(metaBox, 10, 4);
    const auto text = [&](const QString& t, PaletteInk colour, int weight = 400) {
        QFont font = small;
        font.setWeight(QFont::Weight(weight));
        meta->addWidget(plainLabel(t, font, colour));
    };
    // A name the user gave (a token's, a chat's, a server's) may be longer than the line.
    const auto name = [&](const QString& t, int weight = 400) {
        QFont font = small;
        font.setWeight(QFont::Weight(weight));
        meta->addWidget(breakingLabel(t, font, &AppPalette::textSecondary));
    };
    // A rejected entry gets "Not run" and neither an exit code nor an output toggle.
    const bool rejected = activityRejected(item);
    // A connect entry already names its source in the main line, so the meta line gives the token
    // with its mode, or else the chat's title. For a connect entry `detail` holds the mode; for
    // the other types it is a note shown below.
    if (item.type != ActivityType::connect) {
        name(activitySource(item), 600);
    } else if (item.source) {
        name(tx(u"Token “", u"令牌“") + QString::fromStdString(*item.source)
            + tx(u"” · Mode: ", u"” · 执行方式:") + execModeText(item.detail));
    } else if (m_inputs.chatTitle) {
        name(tx(u"Chat “", u"对话“") + *m_inputs.chatTitle + QStringLiteral("”"));
    }
    if (m_inputs.serverName)
        name(*m_inputs.serverName);
    if (const auto tag = activityStatusTag(item))
        meta->addWidget(new AppTag(tag->label, tag->tone));
    if (item.decision) {
        const ActivityTag tag = activityDecisionTag(*item.decision);
        meta->addWidget(new AppTag(tag.label, tag.tone));
    }
    if (rejected)
        text(tx(u"Not run", u"未执行"), &AppPalette::textSecondary);
    if (const auto error = activityErrorText(item)) {
        // A failure's text may hold a whole command or path: it wraps and breaks. Of the ends
        // kept as kinds, one that may still run warns, and the program's own end only tells.
        const auto end = activityEnd(item);
        const AppTone tone = end ? commandEndTone(*end) : AppTone::danger;
        const PaletteInk ink = tone == AppTone::warning ? &AppPalette::warningText
            : tone == AppTone::neutral                  ? &AppPalette::textSecondary
                                                        : &AppPalette::dangerText;
        meta->addWidget(breakingLabel(*error, small, ink));
    }
    // Tests that a code is present, not its value: 0 is shown too, in the quiet colour, and any
    // other code in the danger colour.
    if (item.type == ActivityType::command && item.status == ActivityStatus::done && !rejected
        && item.exitCode) {
        text(tx(u"Exit code ", u"退出码 ") + QString::number(*item.exitCode),
            *item.exitCode != 0 ? &AppPalette::dangerText : &AppPalette::textSecondary);
    }
    // Presence again decides, so a transfer of 0 bytes still shows its size.
    if (item.bytes)
        text(formatBytes(int64_t(*item.bytes)), &AppPalette::textSecondary);
    if (item.replacedFile)
        text(tx(u"Replaced the existing file", u"已替换原来的文件"), &AppPalette::textSecondary);
    // The clock comes from the inputs, so a running entry's time stands still until the next
    // setInputs.
    if (const auto duration = activityDurationText(item, m_inputs.nowMs))
        text(*duration, &AppPalette::textSecondary);
    if (item.type == ActivityType::command && !rejected) {
        // There may be no toggle, a link that flips the box, or a plain text that only tells about
        // the output.
        if (const auto toggle = activityOutputToggle(item, m_inputs.expanded)) {
            if (toggle->link) {
                meta->addWidget(link(toggle->text,
                    QStringLiteral("activity-") + id + QStringLiteral(".output"), [this] {
                        if (onToggle)
                            onToggle();
                    }));
            } else if (!toggle->text.isEmpty()) {
                text(toggle->text, &AppPalette::textMuted);
            }
        }
    }
    if (item.redactions > 0)
        text(tx(u"", u"已隐去 ") + QString::number(item.redactions) + tx(u" redacted", u" 处"),
            &AppPalette::warningText);
    // The handler is tested here to decide whether the link exists, and again at the click because
    // it may have been cleared since. An entry with a source gets no chat link.
    if (item.type == ActivityType::connect && !item.source && item.conversationId && onOpenChat) {
        const int64_t chat = *item.conversationId;
        meta->addWidget(link(tx(u"Open this chat", u"打开这段对话"),
            QStringLiteral("activity-") + id + QStringLiteral(".chat"), [this, chat] {
                if (onOpenChat)
                    onOpenChat(chat);
            }));
    }
    body->addWidget(metaBox);

    if (item.type == ActivityType::connect && !item.text.empty()) {
        auto* trusted = plainLabel(tx(u"Host key trusted automatically: ", u"已自动信任主机密钥:")
                + QString::fromStdString(item.text),
            small, &AppPalette::textSecondary);
        trusted->setWordWrap(true);
        trusted->setObjectName(QStringLiteral("activity.trusted.") + id);
        body->addWidget(trusted);
    } else if (item.type != ActivityType::connect && !item.detail.empty()
        && item.detail != "overwrite") {
        auto* note = plainLabel(QString::fromStdString(item.detail), small, &AppPalette::textMuted);
        note->setWordWrap(true);
        body->addWidget(note);
    }
    // The flip alone is not enough: an entry without output, or with an empty one, gets no box.
    if (m_inputs.expanded && item.output && !item.output->empty())
        body->addWidget(outputBox(item, int(item.id)));

    columns->addLayout(body, 1);
    layout()->addWidget(m_content);
    // A child added to a visible parent stays hidden until it is shown, and a layout leaves hidden
    // children out of its height, which ActivityList asks for right after setInputs.
    m_content->show();
    updateGeometry();
}

void ActivityEntryRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // One line along the bottom edge, within the row's own height, so rows placed edge to edge are
    // divided without a gap.
    painter.fillRect(QRect(0, height() - 1, width(), 1), kitPalette().border());
}

ActivityDayLabel::ActivityDayLabel(QDate day, QDate today, QWidget* parent)
    : QWidget(parent)
    , m_text(activityDayText(day, today))
{
    setObjectName(QStringLiteral("activity.day.") + day.toString(Qt::ISODate));
    // The text is painted and not held by a label, so assistive technology can get it only from
    // this name.
    setAccessibleName(m_text);
}

QSize ActivityDayLabel::sizeHint() const
{
    // The 40 are the 20 pixels left free on each side in paintEvent, and the font must match the
    // one used there. The height equals kDayHeight in the list.
    return QSize(QFontMetrics(kitFont(11, 500)).horizontalAdvance(m_text) + 40, 34);
}

void ActivityDayLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const AppPalette& palette = kitPalette();
    painter.setFont(kitFont(11, 500));
    painter.setPen(palette.textMuted());
    // Starts at the rows' left margin of 20 and rests 6 pixels above the bottom: at a height of 34
    // the text area ends at 28.
    painter.drawText(rect().adjusted(20, 0, -20, -6), Qt::AlignLeft | Qt::AlignBottom, m_text);
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette.border());
}

} // namespace tarnwick

/*
 * Shows one note's rendered body under a header with its title and buttons. The constructor builds
 * the widgets once; from then on refresh() alone decides what they show, and it runs after a
 * change of the store, of the note id or of the palette. The body is a stack of three pages chosen
 * by index: blank, rendered text, and a hint for an empty note. The buttons call back to the owner
 * and change nothing here themselves.
 */
#include "notes/note_dock.h"

#include "ai/ai_markdown.h"
#include "l10n/localization.h"
#include "notes/note_store.h"
#include "snippets/quick_command_state.h"
#include "widgets/app_icon_button.h"
#include "widgets/divider.h"
#include "widgets/elided_label.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kNote {0xE0F3};
constexpr AppIcon kPencil {0xE1F9};
constexpr AppIcon kOpen {0xE0C0};
constexpr AppIcon kClose {0xE1B2};

// The color is a pointer to a member function of the palette, called on the theme passed in, so
// the ink is read from that theme and not fixed when setInk() is called.
void setInk(QWidget* label, PaletteInk color)
{
    followPalette(label, [=](QPalette& pal, const AppPalette& theme) {
        pal.setColor(QPalette::WindowText, (theme.*color)());
    });
}

} // namespace

NoteDock::NoteDock(
    NoteServices services, std::optional<QString> noteId, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_noteId(std::move(noteId))
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("note.dock"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(38);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(6);
    row->addWidget(new GlyphView(
        kNote, 14, [] { return kitPalette().textSecondary(); }, header));
    // One line, cut with an ellipsis when the title is longer than the dock is wide.
    m_title = new ElidedLabel(header);
    m_title->setObjectName(QStringLiteral("note.dock.title"));
    // Titles are the user's text. Left to detect the format, Qt would render one such as
    // "<b>x</b>" as rich text.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(kitFont(12, 600));
    row->addWidget(m_title, 1);
    m_edit = new AppIconButton(
        kPencil, 15, [] { return tx(u"Edit", u"编辑"); }, header);
    m_edit->setObjectName(QStringLiteral("note.dock.edit"));
    m_open = new AppIconButton(
        kOpen, 15, [] { return tx(u"Open in a tab", u"在标签页里打开"); }, header);
    m_open->setObjectName(QStringLiteral("note.dock.open"));
    auto* close = new AppIconButton(
        kClose, 15, [] { return tx(u"Close", u"关闭"); }, header);
    close->setObjectName(QStringLiteral("note.dock.close"));
    for (AppIconButton* button : {m_edit, m_open, close}) {
        button->setBoxSize(28);
        button->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(button);
    }
    // Each action may be left empty by the owner; calling an empty std::function would throw,
    // hence the test in these three handlers.
    connect(m_edit, &QAbstractButton::clicked, this, [this] {
        if (m_actions.edit)
            m_actions.edit();
    });
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        if (m_actions.open)
            m_actions.open();
    });
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_actions.close)
            m_actions.close();
    });
    column->addWidget(header);
    column->addWidget(new Divider(Qt::Horizontal, this));

    m_markdown = new AiMarkdown;
    m_markdown->setObjectName(QStringLiteral("note.dock.body"));
    m_markdown->setAccessibleName(tx(u"Note", u"笔记"));
    m_markdown->setColumn(QMargins(16, 16, 16, 16), 0);
    // The handler holds the state weakly and tests it at each click, because the rendered text can
    // outlive it. Without a state at construction no handler is set at all.
    QPointer<QuickCommandState> quick = m_services.quick;
    if (quick)
        m_markdown->setFill([quick](const QString& command) {
            if (quick)
                quick->fill(command);
        });
    auto* empty = new QLabel(tx(u"Nothing here yet", u"还没有内容"));
    empty->setObjectName(QStringLiteral("note.dock.empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setFont(kitFont(12));
    // The order of the pages is a rule: refresh() selects 0 for no note, 1 for the text and 2 for
    // the hint, and colours the hint through widget(2). The stack takes ownership of the widgets
    // created without a parent.
    m_body = new QStackedWidget(this);
    m_body->addWidget(new QWidget);
    m_body->addWidget(m_markdown);
    m_body->addWidget(empty);
    column->addWidget(m_body, 1);
    column->addWidget(new Divider(Qt::Horizontal, this));

    m_footnote = new QLabel(this);
    m_footnote->setObjectName(QStringLiteral("note.dock.footnote"));
    m_footnote->setTextFormat(Qt::PlainText);
    m_footnote->setWordWrap(true);
    m_footnote->setFont(kitFont(11));
    m_footnote->setContentsMargins(12, 8, 12, 10);
    m_footnote->setText(tx(u"\"Fill into quick commands\" on a code block only fills the command "
                           u"in. Nothing runs until you send it.",
        u"代码块上的“填入快捷命令”只是把命令填进去,不会直接执行。"));
    column->addWidget(m_footnote);

    // The store may be absent; the dock then stays on its blank page with Edit and Open disabled.
    if (m_services.notes)
        connect(m_services.notes, &NoteStore::changed, this, &NoteDock::refresh);
    refresh();
}

// No test for the same id is needed, as refreshing again merely shows the same note. An empty id
// clears the dock.
void NoteDock::setNoteId(std::optional<QString> noteId)
{
    m_noteId = std::move(noteId);
    refresh();
}

void NoteDock::refresh()
{
    setInk(m_title, &AppPalette::text);
    setInk(m_footnote, &AppPalette::textMuted);
    setInk(m_body->widget(2), &AppPalette::textMuted);
    std::optional<Note> note;
    // Looked up afresh each time, so a note deleted meanwhile comes back as none: the title
    // empties, the page goes blank and the two buttons are disabled.
    if (m_services.notes && m_noteId)
        note = m_services.notes->byId(*m_noteId);
    m_title->setText(note ? note->title : QString());
    // The label cuts a long title, so the tooltip carries all of it.
    m_title->setToolTip(m_title->text());
    m_edit->setEnabled(note.has_value());
    m_open->setEnabled(note.has_value());
    if (!note) {
        m_body->setCurrentIndex(0);
    } else if (note->body.trimmed().isEmpty()) {
        // A body of spaces or line breaks alone counts as empty, as it would render to nothing
        // visible.
        m_body->setCurrentIndex(2);
    } else {
        m_markdown->setMarkdownText(note->body);
        m_body->setCurrentIndex(1);
    }
}

void NoteDock::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), kitPalette().panel());
}

// Inks are set on the labels themselves, so a new theme has to be applied to them again, which
// refresh() does first.
void NoteDock::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

} // namespace tarnwick

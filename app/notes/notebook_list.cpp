/*
 * Shows the note store's items as rows and turns clicks, keys and menu choices into calls on the
 * callbacks or on the note actions. The store is the only source of the rows: its `changed` signal
 * runs `refresh`, which rebuilds the whole list, so no row is edited in place. Each row carries
 * its note's id, and that id, not the row, is what travels on. A context menu event passes through
 * `eventFilter` and `openMenu` into the coroutine `runRowMenu`, which looks the note up again once
 * the menu has closed.
 */
#include "notes/notebook_list.h"

#include "l10n/localization.h"
#include "notes/note_actions.h"
#include "notes/note_store.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kPlus {0xE13D};
constexpr AppIcon kOpen {0xE0C0};
constexpr AppIcon kDock {0xE20A};
constexpr AppIcon kDownload {0xE0B2};
constexpr AppIcon kTrash {0xE18E};
// Holds the note's id on its row. Titles can repeat or be empty, so only the id ties a row to its
// note.
constexpr int kIdRole = Qt::UserRole;

enum class RowAction { open, dock, exportFile, remove };

// Runs on after the call that starts it has returned, so it takes its arguments by value: the
// coroutine keeps its own id, services and callbacks even if a refresh deletes the row meanwhile.
// The list is held through a guard that turns null when the widget is deleted.
QCoro::Task<void> runRowMenu(QPointer<NotebookList> list, QPoint at, QString id,
    NoteServices services, NotebookList::Actions actions)
{
    std::vector<AppMenuEntry<RowAction>> entries;
    entries.push_back(AppMenuItem<RowAction> {RowAction::open, tx(u"Open", u"打开"), kOpen});
    entries.push_back(AppMenuItem<RowAction> {
        RowAction::dock, tx(u"Dock beside the terminal", u"停靠在终端旁"), kDock});
    entries.push_back(AppMenuItem<RowAction> {
        RowAction::exportFile, tx(u"Export as .md…", u"导出为 .md…"), kDownload});
    entries.push_back(AppMenuDivider {});
    AppMenuItem<RowAction> remove {RowAction::remove, tx(u"Delete", u"删除"), kTrash};
    remove.destructive = true;
    entries.push_back(remove);
    const auto chosen = co_await showAppMenu<RowAction>(list, at, std::move(entries));
    // By now the menu may have closed without a choice, or the list may have been deleted while it
    // was open.
    if (!chosen || !list || !services.notes)
        co_return;
    // Looked up only after the menu, since the note may have changed or gone while it was open.
    // `byId` returns a copy, so export and deletion work on the note as it stood at this point.
    const auto note = services.notes->byId(id);
    if (!note)
        co_return;
    switch (*chosen) {
    case RowAction::open:
        // An unset callback is skipped, because calling an empty std::function throws.
        if (actions.open)
            actions.open(id);
        break;
    case RowAction::dock:
        if (actions.dock)
            actions.dock(id);
        break;
    case RowAction::exportFile:
        co_await exportNote(list, *note, services.pickers);
        break;
    case RowAction::remove:
        co_await confirmDeleteNote(list, services.notes, *note);
        break;
    }
}

} // namespace

NotebookList::NotebookList(NoteServices services, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("cloud.notebook"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(38);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(6);
    row->addWidget(kitLabel(tx(u"Notebook", u"笔记本"), kitFont(13, 600), InkRole::text, header));
    m_count = kitLabel(QString(), kitFont(12), InkRole::textMuted, header);
    m_count->setObjectName(QStringLiteral("notebook.count"));
    row->addWidget(m_count);
    row->addStretch(1);
    auto* add = new AppIconButton(
        kPlus, 16, [] { return tx(u"New note", u"新建笔记"); }, header);
    add->setObjectName(QStringLiteral("notebook.new"));
    add->setFocusPolicy(Qt::StrongFocus);
    add->setBoxSize(28);
    connect(add, &QAbstractButton::clicked, this, [this] {
        if (m_actions.create)
            m_actions.create();
    });
    row->addWidget(add);
    column->addWidget(header);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("notebook.list"));
    m_list->setAccessibleName(tx(u"Notebook", u"笔记本"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setFont(kitFont(13));
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Both are watched because a right click arrives at the viewport, while the menu key goes to
    // the list, which holds the focus.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (m_actions.open)
            m_actions.open(item->data(kIdRole).toString());
    });

    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(16, 24, 16, 16);
    emptyColumn->setSpacing(12);
    auto* hint
        = kitLabel(tx(u"Keep release checklists and troubleshooting steps here. Commands in "
                      u"code blocks can be filled straight into quick commands.",
                       u"把发版清单、排查步骤记在这里。代码块里的命令可以直接填进快捷命令。"),
            kitFont(12), InkRole::textSecondary, empty);
    static_cast<QLabel*>(hint)->setWordWrap(true);
    emptyColumn->addWidget(hint);
    auto* link = new AppButton(AppButton::Kind::text, tx(u"New note", u"新建笔记"), empty);
    link->setObjectName(QStringLiteral("notebook.empty-new"));
    connect(link, &QAbstractButton::clicked, this, [this] {
        if (m_actions.create)
            m_actions.create();
    });
    emptyColumn->addWidget(link, 0, Qt::AlignLeft);
    emptyColumn->addStretch(1);

    m_stack = new QStackedWidget(this);
    m_stack->setContentsMargins(6, 0, 6, 0);
    // The order of these two calls fixes the indexes that `refresh` selects: 0 is the list, 1 the
    // hint for an empty notebook.
    m_stack->addWidget(m_list);
    m_stack->addWidget(empty);
    column->addWidget(m_stack, 1);

    if (m_services.notes)
        connect(m_services.notes, &NoteStore::changed, this, &NotebookList::refresh);
    // Has to come after the count, list and stack are made, since it fills all three. Without a
    // store it shows a count of 0 and the hint.
    refresh();
}

void NotebookList::refresh()
{
    followPalette(m_list, [=](QPalette& listPalette, const AppPalette& theme) {
        listPalette.setColor(QPalette::Base, theme.panel());
        listPalette.setColor(QPalette::Text, theme.text());
        listPalette.setColor(QPalette::Highlight, theme.currentSurface());
        listPalette.setColor(QPalette::HighlightedText, theme.currentText());
    });

    // Read before `clear`, which deletes the items and the current row with them. The loop makes
    // the row with this id current again; if the note is gone, it picks no other row.
    const QString selected
        = m_list->currentItem() ? m_list->currentItem()->data(kIdRole).toString() : QString();
    const std::vector<Note> notes
        = m_services.notes ? m_services.notes->items() : std::vector<Note>();
    static_cast<QLabel*>(m_count)->setText(QString::number(notes.size()));
    m_list->clear();
    for (const Note& note : notes) {
        QString label = note.title.isEmpty() ? tx(u"Untitled note", u"未命名笔记") : note.title;
        if (!note.folder.isEmpty())
            label += QStringLiteral("  ·  ") + note.folder;
        // The store needs no null check here: without one `notes` is empty and the loop body never
        // runs. A note "Deploy" in folder "ops" whose last write failed reads "Deploy  ·  ops  ·
        // Not saved".
        if (m_services.notes->writeFailed(note.id))
            label += QStringLiteral("  ·  ") + tx(u"Not saved", u"未保存");
        auto* item = new QListWidgetItem(label, m_list);
        item->setData(kIdRole, note.id);
        item->setSizeHint(QSize(0, 30));
        if (note.id == selected)
            m_list->setCurrentItem(item);
    }
    m_stack->setCurrentIndex(notes.empty() ? 1 : 0);
}

void NotebookList::openMenu(QListWidgetItem* item, QPoint at)
{
    if (!item)
        return;
    // The task is not awaited; the coroutine carries on by itself when the menu closes.
    runRowMenu(this, at, item->data(kIdRole).toString(), m_services, m_actions);
}

bool NotebookList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu) {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        // A mouse position is relative to whichever widget received the event, while `itemAt`
        // expects viewport coordinates; for the viewport itself the mapping changes nothing. From
        // the keyboard the current row is used instead, which is null when there is none.
        QListWidgetItem* item = menu->reason() == QContextMenuEvent::Mouse
            ? m_list->itemAt(
                m_list->viewport()->mapFrom(static_cast<QWidget*>(watched), menu->pos()))
            : m_list->currentItem();
        if (item) {
            // The menu is placed in the window's coordinates: at the pointer for the mouse, at the
            // row's lower left corner for the keyboard.
            const QRect box = m_list->visualItemRect(item);
            const QPoint local = menu->reason() == QContextMenuEvent::Mouse
                ? static_cast<QWidget*>(watched)->mapTo(window(), menu->pos())
                : m_list->viewport()->mapTo(window(), box.bottomLeft());
            openMenu(item, local);
        }
        // Consumed even where no row was hit, so the list's own context menu handling does not
        // run.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void NotebookList::paintEvent(QPaintEvent*)
{
    // The colour is read at each paint rather than stored, so a repaint is enough to pick up a new
    // theme.
    QPainter(this).fillRect(rect(), kitPalette().panel());
}

} // namespace tarnwick

/*
 * Shows the saved scripts as a list and carries out what the user picks for one of them. rebuild
 * fills the list from the store and runs again when the store or the language changes. A row holds
 * the script's id and display texts, and snippetAt looks the script itself up in the store when it
 * is needed. eventFilter turns mouse and keyboard requests into openMenu, whose coroutine waits
 * for a choice and then acts on it. The panel can be destroyed during such a wait, so the
 * coroutines test a QPointer to it before touching members.
 */
#include "snippets/scripts_panel.h"
#include "snippets/quick_command_state.h"

#include "l10n/localization.h"
#include "snippets/script_sender.h"
#include "snippets/snippet_dialogs.h"
#include "snippets/snippet_menu_button.h"
#include "snippets/snippet_store.h"
#include "state/app_state.h"
#include "state/session_registry.h"
#include "terminal/terminal_session.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/dialogs.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// Item data written by rebuild: the script's id for snippetAt, and the second line and the unsaved
// flag for RowDelegate. Values above Qt::UserRole do not collide with Qt's own roles.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kDetailRole = Qt::UserRole + 2;
constexpr int kUnsavedRole = Qt::UserRole + 3;

enum class RowAction { fill, run, edit, copy, remove };

QString notSaved()
{
    return tx(u"Not saved", u"未保存");
}

// Draws a script row: the name (and "Not saved" when its write failed) over the folder and the
// command's first line.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // One size for every row, which the list's setUniformItemSizes relies on. paint centres
        // its two text lines in this height.
        return {200, 44};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        const AppPalette& p = kitPalette();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The inset leaves 2 px between the highlights of neighbouring rows: a row 44 px high gets
        // a box of 42 px.
        const QRectF box = QRectF(option.rect).adjusted(6, 1, -6, -1);
        const bool selected = option.state & QStyle::State_Selected;
        const bool hovered = option.state & QStyle::State_MouseOver;
        if (selected || hovered) {
            QPainterPath path;
            path.addRoundedRect(box, 5, 5);
            painter->fillPath(path, selected ? p.accentSurface() : p.field());
        }
        if (option.state & QStyle::State_HasFocus && selected) {
            // The focus ring is drawn only on the selected row. Moving it half a pixel inwards
            // keeps the 1 px line inside the box and on whole pixels.
            painter->setPen(QPen(p.accent(), 1));
            painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        }
        const qreal x = box.left() + 10;
        qreal right = box.right() - 10;
        const QFont nameFont = kitFont(13, 500);
        const QFont detailFont = kitMonoFont(11);
        const qreal one = QFontMetricsF(nameFont).height();
        const qreal two = QFontMetricsF(detailFont).height();
        // Centres both lines and the 2 px between them as one block. With a box of 42 px and line
        // heights of 16 and 14, this leaves (42 - 16 - 14 - 2) / 2 = 5 px above and below.
        const qreal top = box.top() + (box.height() - one - two - 2) / 2;
        // The tag is drawn before the name because it takes room from it. A tag 50 px wide moves
        // the name's right edge 58 px to the left, so a long name is elided before it reaches the
        // tag. The second line still uses the full width.
        if (index.data(kUnsavedRole).toBool()) {
            const QString tag = notSaved();
            painter->setFont(kitFont(11, 500));
            const qreal w = painter->fontMetrics().horizontalAdvance(tag);
            painter->setPen(p.warningText());
            painter->drawText(
                QRectF(right - w, top, w, one), Qt::AlignVCenter | Qt::AlignRight, tag);
            right -= w + 8;
        }
        painter->setFont(nameFont);
        painter->setPen(p.text());
        paintElidedText(*painter, QRectF(x, top, right - x, one),
            index.data(Qt::DisplayRole).toString(), Qt::AlignVCenter);
        painter->setFont(detailFont);
        painter->setPen(p.textSecondary());
        paintElidedText(*painter, QRectF(x, top + one + 2, box.right() - 10 - x, two),
            index.data(kDetailRole).toString(), Qt::AlignVCenter);
        painter->restore();
    }
};

} // namespace

// Builds the header row, the list and the label for an empty list. Connecting to the store and the
// first rebuild come last, because rebuild writes to all three of m_title, m_list and m_empty.
ScriptsPanel::ScriptsPanel(AppState& state, Inputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("cloud.scripts"));
    setAccessibleName(tx(u"Scripts", u"脚本库"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);

    auto* head = new QWidget;
    head->setFixedHeight(40);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(14, 0, 8, 0);
    row->setSpacing(2);
    m_title = new QLabel;
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(kitSmallTitleFont());
    row->addWidget(m_title, 1);

    SnippetStore* store = &state.snippets();
    // The picker's callbacks and the "New script" button test this pointer, so a late call does
    // nothing once the panel is gone.
    QPointer<ScriptsPanel> self(this);
    auto* face = new AppIconButton(AppIcons::search, 14, tx(u"Scripts", u"脚本库"));
    face->setFocusPolicy(Qt::NoFocus);
    auto* picker = new SnippetMenuButton(
        store,
        [self](const Snippet& s) {
            if (self)
                self->fill(s);
        },
        [self] {
            if (self)
                self->m_list->setFocus(Qt::OtherFocusReason);
        },
        face);
    picker->setObjectName(QStringLiteral("scripts.picker"));
    row->addWidget(picker);

    auto* add = new AppIconButton(AppIcons::add, 14, [] { return tx(u"New script", u"新建脚本"); });
    add->setObjectName(QStringLiteral("scripts.new"));
    connect(add, &QAbstractButton::clicked, this, [self, store] {
        if (!self)
            return;
        showNewSnippetDialog(self, store);
    });
    row->addWidget(add);
    layout->addWidget(head);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("scripts.list"));
    m_list->setAccessibleName(tx(u"Scripts", u"脚本库"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setItemDelegate(new RowDelegate(m_list));
    m_list->setMouseTracking(true);
    m_list->setUniformItemSizes(true);
    m_list->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Lets eventFilter see context menu and key events before the list handles them itself.
    m_list->installEventFilter(this);
    makeTransparent(m_list);
    layout->addWidget(m_list, 1);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        if (const Snippet* s = snippetAt(m_list->row(item)))
            fill(*s);
    });

    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("scripts.empty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_empty->setWordWrap(true);
    m_empty->setFont(kitFont(12));
    m_empty->setContentsMargins(14, 16, 14, 0);
    layout->addWidget(m_empty, 1);

    // Giving focus to the panel gives it to the list, so the keyboard works on the rows at once.
    setFocusProxy(m_list);
    connect(store, &SnippetStore::changed, this, &ScriptsPanel::rebuild);
    rebuild();
}

// Finds the script by the id kept in the row, not by position, since the rows follow the order of
// matchesOf. Answers null for a row outside the list, such as -1 when nothing is current, and when
// the store no longer finds the id. The pointer is not owned, so a caller that waits must copy the
// script first, as openMenu does.
const Snippet* ScriptsPanel::snippetAt(int row) const
{
    const QListWidgetItem* item = m_list->item(row);
    return item ? m_state.snippets().find(item->data(kIdRole).toString()) : nullptr;
}

void ScriptsPanel::rebuild()
{
    const SnippetStore& store = m_state.snippets();
    m_title->setText(
        tx(u"Scripts", u"脚本库") + QStringLiteral("  ") + QString::number(store.items().size()));
    // Read before clear(), which deletes the items. The current row is then restored by id: a
    // script that moves from row 3 to row 0 stays current, and one that was deleted matches no new
    // row.
    const QString current
        = m_list->currentItem() ? m_list->currentItem()->data(kIdRole).toString() : QString();
    const std::vector<Snippet> ordered = SnippetPicker::matchesOf(store, QString());
    m_list->clear();
    for (const Snippet& s : ordered) {
        auto* item = new QListWidgetItem(s.name);
        item->setData(kIdRole, s.id);
        // Only the first line fits in the row. "cd /srv\nls" in the folder "ops/web" shows as "ops
        // / web  ·  cd /srv".
        QString detail = s.command.section(QLatin1Char('\n'), 0, 0);
        if (!s.folder.isEmpty())
            detail = folderLabel(s.folder) + QStringLiteral("  ·  ") + detail;
        item->setData(kDetailRole, detail);
        const bool unsaved = store.isUnsaved(s.id);
        item->setData(kUnsavedRole, unsaved);
        // The delegate paints its texts as pixels, so assistive tools get the unsaved state and
        // the whole command through this role instead.
        QString description = s.command;
        if (unsaved)
            description = notSaved() + QStringLiteral(". ") + description;
        item->setData(Qt::AccessibleDescriptionRole, description);
        item->setToolTip(s.note.isEmpty() ? s.command : s.note);
        m_list->addItem(item);
        if (s.id == current)
            m_list->setCurrentItem(item);
    }
    m_list->setVisible(!ordered.empty());
    m_empty->setText(tx(u"No scripts yet", u"还没有脚本"));
    m_empty->setVisible(ordered.empty());
    followPalette(m_empty, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, theme.textMuted());
    });
}

void ScriptsPanel::fill(const Snippet& snippet)
{
    m_state.sessions().quickCommand().fill(snippet.command);
}

// Takes the script by value, so the coroutine keeps its own copy while the question is up,
// whatever happens to the caller's or the store's.
QCoro::Task<void> ScriptsPanel::runInTerminal(Snippet snippet)
{
    QPointer<ScriptsPanel> self(this);
    TerminalSession* chosen = m_inputs.currentTerminal ? m_inputs.currentTerminal() : nullptr;
    if (!chosen || !canReceiveScript(m_state.sessions(), chosen))
        co_return;
    // The target is fixed before the question is asked. The script goes to the terminal the dialog
    // names, even if another one is selected in the meantime, and the QPointer turns null if that
    // terminal is deleted.
    QPointer<TerminalSession> target(chosen);
    // Without a terminalShown callback the terminal counts as not on screen, so the user is asked.
    const bool onScreen = m_inputs.terminalShown && m_inputs.terminalShown();
    if (!onScreen) {
        ConfirmDialogOptions ask;
        ask.title = tx(u"Run in 1 terminal?", u"发送到 1 个终端执行?");
        ask.message = snippet.command + QStringLiteral("\n\n") + chosen->title();
        ask.confirmLabel = tx(u"Run", u"执行");
        QCoro::Task<bool> asking = showConfirmDialog(this, ask);
        const bool confirmed = co_await std::move(asking);
        // self has to be tested before m_state is used below, because the members are gone with
        // the panel.
        if (!confirmed || !self)
            co_return;
    }
    // The terminal may have closed or dropped while the question was up.
    sendScript(m_state.sessions(), snippet.command, {target});
}

// Gathers what the menu needs, then starts a coroutine that goes on after this method has
// returned. A row without a script opens no menu.
void ScriptsPanel::openMenu(int row, QPoint globalPosition)
{
    const Snippet* found = snippetAt(row);
    if (!found)
        return;
    // A copy, because the store may change or drop the script while the menu is open and the
    // pointer from snippetAt would then dangle.
    const Snippet snippet = *found;
    TerminalSession* terminal = m_inputs.currentTerminal ? m_inputs.currentTerminal() : nullptr;
    // Only decides whether the entry is enabled when the menu opens. runInTerminal asks for the
    // current terminal again and repeats the check.
    const bool canRun = terminal && canReceiveScript(m_state.sessions(), terminal);
    using Item = AppMenuItem<RowAction>;
    std::vector<AppMenuEntry<RowAction>> entries {
        Item {.value = RowAction::fill, .label = tx(u"Fill into quick commands", u"填入快捷命令")},
        Item {.value = RowAction::run,
            .label = tx(u"Run in this terminal", u"在当前终端执行"),
            .enabled = canRun},
        Item {.value = RowAction::edit, .label = tx(u"Edit", u"编辑")},
        Item {.value = RowAction::copy, .label = tx(u"Copy command", u"复制命令")},
        AppMenuDivider {},
        Item {.value = RowAction::remove, .label = tx(u"Delete", u"删除"), .destructive = true},
    };
    QPointer<ScriptsPanel> self(this);
    const QPoint at = window()->mapFromGlobal(globalPosition);
    // Everything is passed as a parameter and nothing is captured. The lambda object is a
    // temporary that dies at the end of this statement, while parameters are kept in the
    // coroutine's frame and survive the wait. With captures, the code after co_await would read a
    // destroyed object.
    [](QPointer<ScriptsPanel> self, Snippet snippet, QPoint at,
        std::vector<AppMenuEntry<RowAction>> entries) -> QCoro::Task<void> {
        QCoro::Task<std::optional<RowAction>> menu
            = showAppMenu<RowAction>(self, at, std::move(entries));
        const std::optional<RowAction> action = co_await std::move(menu);
        // No action means the menu was closed without a choice. self is tested here because each
        // case below uses the panel or its store.
        if (!self || !action)
            co_return;
        SnippetStore* store = &self->m_state.snippets();
        switch (*action) {
        case RowAction::fill:
            self->fill(snippet);
            break;
        case RowAction::run: {
            QCoro::Task<void> running = self->runInTerminal(snippet);
            co_await std::move(running);
            break;
        }
        case RowAction::edit: {
            QCoro::Task<bool> editing = showEditSnippetDialog(self.data(), store, snippet);
            co_await std::move(editing);
            break;
        }
        case RowAction::copy:
            QApplication::clipboard()->setText(snippet.command);
            break;
        case RowAction::remove: {
            QCoro::Task<bool> removing = confirmDeleteSnippet(self.data(), store, snippet);
            co_await std::move(removing);
            break;
        }
        }
    }(self, snippet, at, std::move(entries));
}

// Answers true for the events it takes over, so the list does not act on them as well. Other
// events go on to the base class.
bool ScriptsPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list) {
        if (event->type() == QEvent::ContextMenu) {
            auto* menu = static_cast<QContextMenuEvent*>(event);
            int row = m_list->currentRow();
            QPoint at = menu->globalPos();
            // A right click takes the row under the pointer and makes it current, so the highlight
            // shows which script the menu is for. A click below the last row gives -1, for which
            // openMenu finds no script and shows nothing. A request from the keyboard keeps the
            // current row and opens at that row's lower left corner instead of at the mouse.
            if (menu->reason() == QContextMenuEvent::Mouse) {
                row = m_list->row(m_list->itemAt(m_list->viewport()->mapFromGlobal(at)));
                if (row >= 0)
                    m_list->setCurrentRow(row);
            } else if (QListWidgetItem* item = m_list->currentItem()) {
                at = m_list->viewport()->mapToGlobal(m_list->visualItemRect(item).bottomLeft());
            }
            openMenu(row, at);
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The modifiers are compared for equality, so Ctrl+Shift+F10 does not count as the
            // menu key.
            const bool menuKey = key->key() == Qt::Key_Menu
                || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
            if (menuKey) {
                if (QListWidgetItem* item = m_list->currentItem()) {
                    openMenu(m_list->currentRow(),
                        m_list->viewport()->mapToGlobal(m_list->visualItemRect(item).bottomLeft()));
                }
                return true;
            }
            if (key->key() == Qt::Key_Delete) {
                // confirmDeleteSnippet takes the script by value and asks first, so the pointer
                // into the store is not needed after the call. The key is consumed even when no
                // row is current.
                if (const Snippet* s = snippetAt(m_list->currentRow()))
                    confirmDeleteSnippet(this, &m_state.snippets(), *s);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ScriptsPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The title, the "Not saved" descriptions and the text for an empty list are stored as
    // finished strings, so they have to be made again in the new language.
    if (event->type() == QEvent::LanguageChange)
        rebuild();
}

void ScriptsPanel::paintEvent(QPaintEvent*)
{
    // The list was given to makeTransparent, so this fill serves as its background too.
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().panel());
}

} // namespace tarnwick

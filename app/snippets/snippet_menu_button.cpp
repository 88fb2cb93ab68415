/*
 * Lists the stored scripts in a popup and hands the picked one to a callback. The button opens the
 * popup, which gets its manage entry first and its rows after that; a change of the search text or
 * of the store builds the rows anew. Rows know only their index and pass hover and clicks to the
 * picker, which keeps the matches, the row widgets and the highlight in step. A pick just
 * remembers an action and closes the popup; hideEvent then announces the closing and queues that
 * action on the event loop.
 */
#include "snippets/snippet_menu_button.h"
#include "widgets/floating_surface.h"
#include "widgets/kit_ink.h"

#include "l10n/localization.h"
#include "snippets/snippet_dialogs.h"
#include "snippets/snippet_store.h"
#include "theme/app_icons.h"
#include "theme/theme_data.h"
#include "widgets/app_menu_popup.h"
#include "widgets/divider.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

constexpr int kPickerWidth = 320;
constexpr int kListMaxHeight = 300;
// Only an assumed height for choosing the popup's top edge. The real height comes from the layout,
// so changing this moves the popup without resizing it.
constexpr int kPlacementHeight = 240;
constexpr int kRowHeight = 42;
constexpr int kHeadingHeight = 24;

// The first line of a command, with an ellipsis when more lines follow.
QString oneLine(const QString& command)
{
    // "ls\npwd" becomes "ls …"; a command without a line break is returned whole.
    const int lf = command.indexOf(QLatin1Char('\n'));
    return lf < 0 ? command : command.left(lf) + QStringLiteral(" …");
}

// One entry the highlight can rest on: a script row or the manage entry.
class PickerEntry final : public QWidget, public AccessibleControl {
    Q_OBJECT
public:
    PickerEntry(SnippetPicker* picker, int index, QString title, QString detail,
        std::optional<AppIcon> icon)
        : m_picker(picker)
        , m_index(index)
        , m_title(std::move(title))
        , m_detail(std::move(detail))
        , m_icon(icon)
    {
        // The manage entry passes no detail and gets the lower, one-line form. The two-line height
        // has to agree with what rebuild adds up per match.
        setFixedHeight(m_detail.isEmpty() ? 30 : kRowHeight);
        setCursor(Qt::PointingHandCursor);
        // The keyboard stays in the search field, whose event filter moves the highlight; a row
        // that took focus would cut that off.
        setFocusPolicy(Qt::NoFocus);
        setMouseTracking(true);
    }

    // Needed for the manage entry, whose index is the number of matches and so shifts with each
    // rebuild.
    void setIndex(int index) { m_index = index; }
    void setHighlighted(bool on)
    {
        // setCurrent calls this on every row, so only rows whose state really changes are
        // repainted.
        if (on == m_highlighted)
            return;
        m_highlighted = on;
        update();
    }

    [[nodiscard]] QAccessible::Role accessibleRole() const override
    {
        return QAccessible::MenuItem;
    }
    [[nodiscard]] QString accessibleLabel() const override { return m_title; }
    [[nodiscard]] QAccessible::State accessibleState() const override
    {
        QAccessible::State state;
        // The highlight is not keyboard focus, which stays in the search field, so it is reported
        // as hot tracking.
        state.hotTracked = m_highlighted;
        return state;
    }
    [[nodiscard]] bool canPress() const override { return true; }
    void accessiblePress() override { m_picker->pick(m_index); }

protected:
    // Hover goes through the picker, so mouse and arrow keys move one shared highlight. It stays
    // on the row when the pointer leaves.
    void enterEvent(QEnterEvent*) override { m_picker->setCurrent(m_index); }
    // Accepted so that the press does not travel on to the parent widgets; the pick itself waits
    // for the release.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A press that is dragged off the row before the release picks nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_picker->pick(m_index);
    }
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& p = kitPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(4, 0, width() - 8, height());
        if (m_highlighted) {
            QPainterPath path;
            path.addRoundedRect(box, 4, 4);
            painter.fillPath(path, p.field());
        }
        // The box starts at 4, so text begins at 12, level with the folder headings; an icon moves
        // it by 24 to 36.
        qreal x = box.left() + 8;
        const qreal right = box.right() - 8;
        if (m_icon) {
            AppIcons::paint(painter, QRectF(x, (height() - 16) / 2.0, 16, 16), *m_icon, p.text());
            x += 16 + 8;
        }
        if (m_detail.isEmpty()) {
            painter.setFont(kitFont(12));
            painter.setPen(p.text());
            paintElidedText(painter, QRectF(x, 0, right - x, height()), m_title, Qt::AlignVCenter);
            return;
        }
        const QFont titleFont = kitFont(12);
        const QFont monoFont = kitMonoFont(12);
        const qreal one = QFontMetricsF(titleFont).height();
        const qreal two = QFontMetricsF(monoFont).height();
        // Centres both lines and the 2 px gap between them: with lines of 15 px in a 42 px row,
        // the first starts at 5.
        const qreal top = (height() - one - two - 2) / 2;
        painter.setFont(titleFont);
        painter.setPen(p.text());
        paintElidedText(painter, QRectF(x, top, right - x, one), m_title, Qt::AlignVCenter);
        painter.setFont(monoFont);
        painter.setPen(p.textSecondary());
        paintElidedText(
            painter, QRectF(x, top + one + 2, right - x, two), m_detail, Qt::AlignVCenter);
    }

private:
    SnippetPicker* m_picker;
    int m_index;
    QString m_title;
    QString m_detail;
    std::optional<AppIcon> m_icon;
    bool m_highlighted = false;
};

// A folder's heading over its first script.
class FolderHeading final : public QWidget {
public:
    explicit FolderHeading(QString label)
        : m_label(std::move(label))
    {
        setFixedHeight(kHeadingHeight);
        setAccessibleName(m_label);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(kitFont(11));
        painter.setPen(kitPalette().textMuted());
        paintElidedText(painter, QRectF(12, 0, width() - 24, height() - 4), m_label,
            Qt::AlignLeft | Qt::AlignBottom);
    }

private:
    QString m_label;
};

} // namespace

// SnippetPicker

std::vector<Snippet> SnippetPicker::matchesOf(const SnippetStore& store, const QString& query)
{
    std::vector<Snippet> found = store.search(query);
    // The empty folder compares lowest, so top-level scripts come first and need no heading.
    // rebuild depends on this grouping, since it starts a heading wherever the folder differs from
    // the previous row's.
    std::stable_sort(found.begin(), found.end(),
        [](const Snippet& a, const Snippet& b) { return a.folder.toLower() < b.folder.toLower(); });
    return found;
}

// m_margin is the room left around the box for the shadow, 0 without translucency. It is computed
// from m_translucent, which therefore has to stay declared before it.
SnippetPicker::SnippetPicker(QWidget* window, SnippetStore* store)
    : QWidget(window, Qt::Popup | Qt::FramelessWindowHint)
    , m_store(store)
    , m_translucent(AppMenuPopup::translucentMenus())
    , m_margin(m_translucent ? int(std::ceil(currentThemeData().menuShape.shadowExtent())) : 0)
{
    // Closing also destroys the picker, which clears the button's QPointer and lets it open a new
    // one.
    setAttribute(Qt::WA_DeleteOnClose);
    if (m_translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    setObjectName(QStringLiteral("snippets.picker"));
    setAccessibleName(tx(u"Scripts", u"脚本库"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(m_margin, m_margin + 4, m_margin, m_margin + 4);
    column->setSpacing(0);

    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("snippets.search"));
    m_search->setPlaceholderText(tx(u"Search scripts", u"搜索脚本"));
    m_search->setAccessibleName(tx(u"Search scripts", u"搜索脚本"));
    m_search->setClearButtonEnabled(true);
    m_search->setFont(kitFont(12));
    // The filter sees key presses before the line edit does, so arrows, Enter and Escape can steer
    // the list while other keys still type.
    m_search->installEventFilter(this);
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 4, 8, 6);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("snippets.list"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    makeTransparent(m_scroll);
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("snippets.rows"));
    m_list->setAttribute(Qt::WA_TranslucentBackground);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll);

    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("snippets.empty"));
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(kitFont(12));
    m_empty->setMinimumHeight(48);
    {
        followPalette(m_empty, [=](QPalette& p, const AppPalette& theme) {
            p.setColor(QPalette::WindowText, theme.textMuted());
        });
    }
    column->addWidget(m_empty);

    column->addWidget(new Divider(Qt::Horizontal, nullptr, Divider::Tone::border, 4));
    // Stays null until open adds the entry below the divider; rebuild and setCurrent check for
    // that.
    m_manage = nullptr;
    // The margin comes on top, so the visible box is 320 px wide with or without a shadow; a
    // margin of 12 gives a widget of 344.
    setFixedWidth(kPickerWidth + 2 * m_margin);

    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuild(); });
    // Scripts added, edited or removed while the popup is open show up at once; this also resets
    // the highlight.
    if (store)
        connect(store, &SnippetStore::changed, this, [this] { rebuild(); });
}

SnippetPicker* SnippetPicker::open(QWidget* anchor, SnippetStore* store,
    std::function<void(const Snippet&)> onPick, std::function<void()> onManage)
{
    QWidget* window = anchor->window();
    auto* picker = new SnippetPicker(window, store);
    picker->m_onPick = std::move(onPick);
    picker->m_onManage = std::move(onManage);
    // The index 0 is provisional: the rebuild below sets it to the number of matches. That is why
    // m_manage must be assigned before rebuild runs, and the rows must exist before the size is
    // taken.
    auto* manage = new PickerEntry(
        picker, 0, tx(u"Manage in cloud space…", u"在云空间里管理…"), QString(), AppIcons::cloud);
    manage->setObjectName(QStringLiteral("snippets.manage"));
    picker->m_manage = manage;
    picker->layout()->addWidget(manage);
    picker->rebuild();
    picker->adjustSize();

    const QSize size = picker->sizeHint().expandedTo(picker->minimumSizeHint());
    const int margin = picker->m_margin;
    // The visible box without its shadow margin. Only the box is kept inside the window; the
    // shadow may reach past the edge.
    const QSize box = size - QSize(2 * margin, 2 * margin);
    const QPoint corner = anchor->mapTo(window, QPoint(0, 0));
    const QPoint asked(corner.x(), menuTopAbove(corner.y(), kPlacementHeight));
    const QRect area(window->mapToGlobal(QPoint(0, 0)), window->size());
    QPoint global = window->mapToGlobal(asked);
    // QRect::right() is the last pixel inside, hence the + 1: a window from 100 with width 800 has
    // right() 899, so a 320 px box starts at 580 at most. The outer max lets the left edge win
    // when the window is narrower than the box.
    global.setX(std::max(area.left(), std::min(global.x(), area.right() + 1 - box.width())));
    global.setY(std::max(area.top(), std::min(global.y(), area.bottom() + 1 - box.height())));
    // Moved back by the margin so that the box, not the shadow, lands on the computed point.
    picker->setGeometry(QRect(global - QPoint(margin, margin), size));
    picker->show();
    picker->m_search->setFocus(Qt::PopupFocusReason);
    return picker;
}

QString SnippetPicker::emptyText() const
{
    // Reads m_matches, so rebuild must fill that first. A missing store gives the same text as an
    // empty one.
    if (!m_matches.empty())
        return {};
    return m_store && !m_store->items().empty() ? tx(u"No matching scripts", u"没有匹配的脚本")
                                                : tx(u"No scripts yet", u"还没有脚本");
}

void SnippetPicker::rebuild()
{
    m_matches = m_store ? matchesOf(*m_store, m_search->text()) : std::vector<Snippet> {};
    // takeAt only detaches the item from the layout, so the widget and the item are deleted
    // separately. The trailing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These pointers were just deleted with their rows; setCurrent must not meet them.
    m_rowWidgets.clear();
    QString previousFolder;
    int height = 0;
    for (size_t i = 0; i < m_matches.size(); ++i) {
        const Snippet& s = m_matches[i];
        // Rows in the folders "", "a", "a", "b" get two headings: before the first "a" and before
        // "b".
        if (!s.folder.isEmpty() && s.folder != previousFolder) {
            auto* heading = new FolderHeading(folderLabel(s.folder));
            heading->setObjectName(QStringLiteral("snippets.folder-") + s.folder);
            m_rows->addWidget(heading);
            height += kHeadingHeight;
        }
        previousFolder = s.folder;
        auto* row = new PickerEntry(this, int(i), s.name, oneLine(s.command), std::nullopt);
        row->setObjectName(QStringLiteral("snippet-") + s.id);
        row->setAccessibleDescription(s.command);
        m_rows->addWidget(row);
        m_rowWidgets.push_back(row);
        height += kRowHeight;
    }
    m_rows->addStretch(1);
    // With three matches the rows are 0 to 2 and the manage entry is 3.
    if (m_manage)
        static_cast<PickerEntry*>(m_manage)->setIndex(int(m_matches.size()));
    m_scroll->setVisible(!m_matches.empty());
    // Seven rows without headings take 294 px and fit; eight would take 336, so the list stops at
    // 300 and scrolls.
    m_scroll->setFixedHeight(std::min(height, kListMaxHeight));
    m_empty->setText(emptyText());
    m_empty->setVisible(m_matches.empty());
    m_current = -1;
    // A real query highlights its first match. Without one, or with spaces only, nothing is
    // highlighted, as is the case when nothing matches.
    setCurrent(m_search->text().trimmed().isEmpty() || m_matches.empty() ? -1 : 0);
    // Before the first showing, open does the sizing together with the placement.
    if (isVisible())
        adjustSize();
}

void SnippetPicker::setCurrent(int index)
{
    const int count = int(m_matches.size());
    // The count itself is valid and means the manage entry; anything outside 0 to count clears the
    // highlight.
    m_current = index >= 0 && index <= count ? index : -1;
    for (int i = 0; i < count; ++i)
        static_cast<PickerEntry*>(m_rowWidgets[size_t(i)])->setHighlighted(i == m_current);
    if (m_manage)
        static_cast<PickerEntry*>(m_manage)->setHighlighted(m_current == count);
    // The manage entry lies outside the scroll area and needs no scrolling.
    if (m_current >= 0 && m_current < count)
        m_scroll->ensureWidgetVisible(m_rowWidgets[size_t(m_current)], 0, 0);
}

void SnippetPicker::pick(int index)
{
    const int count = int(m_matches.size());
    if (index < 0 || index > count)
        return;
    if (index == count) {
        m_chosen = m_onManage;
    } else {
        // Copied along with the callback, because the picker and its matches may be gone when the
        // action runs; the lambda must not capture this.
        const Snippet chosen = m_matches[size_t(index)];
        auto onPick = m_onPick;
        m_chosen = [onPick, chosen] {
            if (onPick)
                onPick(chosen);
        };
    }
    // Hides the popup, and hideEvent takes m_chosen from there, so it has to be set before this
    // call.
    close();
}

bool SnippetPicker::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int count = int(m_matches.size());
        switch (key->key()) {
        case Qt::Key_Down:
            // The manage entry belongs to the cycle: with three matches, Down goes from 3 to (3 +
            // 1) % 4 = 0. With no match it always lands on 0, which is then the manage entry.
            setCurrent(m_current < 0 ? 0 : (m_current + 1) % (count + 1));
            return true;
        case Qt::Key_Up:
            // From the first row, or from no highlight, Up wraps to the manage entry.
            setCurrent(m_current <= 0 ? count : m_current - 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The highlighted entry; else the first match, when there is one.
            if (m_current >= 0)
                pick(m_current);
            else if (count > 0)
                pick(0);
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QRect SnippetPicker::boxRect() const
{
    return rect().adjusted(m_margin, m_margin, -m_margin, -m_margin);
}

void SnippetPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFloatingSurface(painter, this, QRectF(boxRect()), m_translucent);
}

void SnippetPicker::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    maskFloatingSurface(this, m_translucent);
}

void SnippetPicker::mousePressEvent(QMouseEvent* event)
{
    // A popup also receives presses outside its own area. Testing against the box makes a press on
    // the shadow margin close it too.
    if (!boxRect().contains(event->position().toPoint())) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SnippetPicker::keyPressEvent(QKeyEvent* event)
{
    // Covers Escape when it reaches the popup itself instead of the search field.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SnippetPicker::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A later hide event must neither emit closed nor queue the action again. When the popup was
    // dismissed without a pick, m_chosen is empty and nothing is queued.
    if (m_closedOnce)
        return;
    m_closedOnce = true;
    emit closed();
    // The chosen action runs once the popup is gone.
    if (auto chosen = std::move(m_chosen))
        QTimer::singleShot(0, qApp, std::move(chosen));
}

// SnippetMenuButton

SnippetMenuButton::SnippetMenuButton(SnippetStore* store,
    std::function<void(const Snippet&)> onPick, std::function<void()> onManage, QWidget* child,
    QWidget* parent)
    : QAbstractButton(parent)
    , m_store(store)
    , m_onPick(std::move(onPick))
    , m_onManage(std::move(onManage))
    , m_child(child)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(tx(u"Scripts", u"脚本库"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    if (m_child) {
        // Lets clicks on the child reach the button, which would otherwise not see them.
        m_child->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(m_child);
    }
    // Opened once the click's own events are over, so that none of them reaches the popup.
    connect(this, &QAbstractButton::clicked, this,
        [this] { QTimer::singleShot(0, this, &SnippetMenuButton::openPicker); });
}

QString SnippetMenuButton::accessibleLabel() const
{
    return tx(u"Scripts", u"脚本库");
}

void SnippetMenuButton::openPicker()
{
    // Guards against a second popup, also for accessiblePress, which comes here directly. m_store
    // is a QPointer and turns null once the store is destroyed.
    if (m_picker || !m_store)
        return;
    // The callbacks are passed as copies, so the button keeps its own for the next opening.
    m_picker = SnippetPicker::open(this, m_store, m_onPick, m_onManage);
    connect(m_picker, &SnippetPicker::closed, this, [this] { update(); });
    update();
}

QSize SnippetMenuButton::sizeHint() const
{
    return m_child ? m_child->sizeHint() : QSize(24, 24);
}

void SnippetMenuButton::paintEvent(QPaintEvent*)
{
    // The child draws the face; the button adds the keyboard focus ring.
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kitPalette().accent(), 1.5));
    // Inset by 1 px so that the 1.5 px pen, reaching 0.75 px outwards, is not cut off at the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

void SnippetMenuButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    // The tooltip holds text already translated and must be set anew; accessibleLabel looks its
    // text up on each call.
    if (event->type() == QEvent::LanguageChange)
        setToolTip(tx(u"Scripts", u"脚本库"));
}

} // namespace tarnwick

#include "snippet_menu_button.moc"

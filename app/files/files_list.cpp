/*
 * Sorts folder listings and shows one under a header of clickable column titles. The sorting works
 * on indices into the listing, so entries need not be moved. The widget keeps the last View it was
 * given: show() compares the new one with it, then updates the header, rows, columns and
 * placeholder in that order. A click on a title only emits sortRequested; the arrow and the rows
 * change when the owner passes a View with the new sort. Column visibility is decided in one place
 * for header and rows, so the two stay aligned.
 */
#include "files_list.h"

#include "files/files_view_kit.h"
#include "l10n/localization.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>

namespace tarnwick {

using protocol::FileEntry;

namespace {

constexpr int kSizeWidth = 88;
constexpr int kPermissionsWidth = 104;
constexpr int kModifiedWidth = 136;

} // namespace

// Expects byName to hold the listing's indices already in ascending name order. That order is the
// answer for an ascending name sort, and it settles ties in the other sorts.
std::vector<uint32_t> sortedOrder(const std::vector<FileEntry>& listing,
    const std::vector<uint32_t>& byName, SortKey key, bool ascending, bool withHidden)
{
    std::vector<uint32_t> order;
    order.reserve(byName.size());
    for (const uint32_t i : byName)
        if (withHidden || !listing[i].name.starts_with('.'))
            order.push_back(i);
    if (key == SortKey::name && ascending)
        return order;
    // Names of plain ASCII are lowered byte by byte into one buffer, which orders them as their
    // UTF-16 code units would; any other name makes them all compare as lowered QStrings.
    std::string loweredBytes;
    // Start of each lowered name in the shared buffer, with one extra entry for the end of the
    // last. With "Ab", a left-out ".x" and "C" the buffer is "abc" and the offsets are 0, 2, 2, 3;
    // the hidden name keeps an empty range so that listing indices still fit.
    std::vector<size_t> loweredFrom;
    std::vector<QString> lowered;
    bool ascii = false;
    if (key == SortKey::name) {
        // One name outside ASCII switches the whole sort to QString, because mixing two ways of
        // comparing could give an inconsistent order. Hidden names that were left out do not
        // count.
        ascii = std::all_of(order.begin(), order.end(), [&](uint32_t i) {
            const std::string& name = listing[i].name;
            return std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; });
        });
        if (ascii) {
            loweredFrom.resize(listing.size() + 1);
            for (size_t i = 0; i < listing.size(); ++i) {
                loweredFrom[i] = loweredBytes.size();
                if (withHidden || !listing[i].name.starts_with('.'))
                    for (const char c : listing[i].name)
                        loweredBytes.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
            }
            loweredFrom[listing.size()] = loweredBytes.size();
        } else {
            // Sized for the whole listing because it is indexed by listing position, though only
            // the names in order are filled in.
            lowered.resize(listing.size());
            for (const uint32_t i : order)
                lowered[i] = QString::fromStdString(listing[i].name).toLower();
        }
    }
    const auto nameCompare = [&](uint32_t a, uint32_t b) -> int {
        if (ascii) {
            const std::string_view all = loweredBytes;
            const int c
                = all.substr(loweredFrom[a], loweredFrom[a + 1] - loweredFrom[a])
                      .compare(all.substr(loweredFrom[b], loweredFrom[b + 1] - loweredFrom[b]));
            return c < 0 ? -1 : c > 0 ? 1 : 0;
        }
        return lowered[a] < lowered[b] ? -1 : lowered[b] < lowered[a] ? 1 : 0;
    };
    const auto keyCompare = [&](uint32_t a, uint32_t b) -> int {
        switch (key) {
        case SortKey::name:
            return nameCompare(a, b);
        case SortKey::size:
            return listing[a].size < listing[b].size ? -1
                : listing[b].size < listing[a].size  ? 1
                                                     : 0;
        case SortKey::modified:
            return listing[a].modified < listing[b].modified ? -1
                : listing[b].modified < listing[a].modified  ? 1
                                                             : 0;
        }
        return 0;
    };
    // Folders come before files in both directions. The sort is stable, so equal keys keep their
    // order from byName: sizes 5, 5, 9 descending give 9 first, then the two fives by name.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (listing[a].isDir != listing[b].isDir)
            return listing[a].isDir;
        const int c = keyCompare(a, b);
        // Swapping the test keeps the comparison strict; negating the ascending result instead
        // would call equal items less than each other, which std::stable_sort does not allow.
        return ascending ? c < 0 : c > 0;
    });
    return order;
}

// Expects entries in ascending name order, as that order is returned untouched for an ascending
// name sort and is numbered 0, 1, 2 and so on for the others.
std::vector<FileEntry> sortedEntries(std::vector<FileEntry> entries, SortKey key, bool ascending)
{
    if (key == SortKey::name && ascending)
        return entries;
    std::vector<uint32_t> byName(entries.size());
    std::iota(byName.begin(), byName.end(), 0);
    std::vector<FileEntry> sorted;
    sorted.reserve(entries.size());
    // The order is complete before the loop starts and holds an index at most once, so moving
    // entries out cannot disturb a comparison or take one twice.
    for (const uint32_t i : sortedOrder(entries, byName, key, ascending))
        sorted.push_back(std::move(entries[i]));
    return sorted;
}

FilesList::FilesList(QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new QWidget(this);
    column->addWidget(m_header);
    column->addWidget(divider(Qt::Horizontal, this));
    m_progress = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as the amount of work is not known.
    m_progress->setRange(0, 0);
    m_progress->setFixedHeight(2);
    m_progress->setTextVisible(false);
    m_progress->hide();
    column->addWidget(m_progress);
    m_rows = new FilesListView(this);
    column->addWidget(m_rows, 1);
    // The list takes the focus as its rows do: the keys act on them.
    setFocusProxy(m_rows);
    // A viewport can change size while this widget does not, for instance when a scroll bar
    // appears; eventFilter() then refits the placeholder and columns.
    m_rows->viewport()->installEventFilter(this);
    buildHeader();
}

// Height taken by everything above the rows: the header, 1 for the divider and the bar's 2 while
// it is in use. A header of 32 gives 33, or 35 while loading. isHidden() is asked because
// isVisible() would be false as long as the window itself is not shown.
int FilesList::chromeHeight() const
{
    return m_header->sizeHint().height() + 1 + (m_progress->isHidden() ? 0 : m_progress->height());
}

void FilesList::show(const View& view)
{
    // m_shown lets the first View through even when it equals the default one; otherwise its
    // placeholder would not be created.
    if (m_shown && view == m_view)
        return;
    m_shown = true;
    // Compared before m_view is overwritten, since afterwards both sides would be the same.
    const bool headerChanged = view.sortKey != m_view.sortKey || view.ascending != m_view.ascending;
    m_view = view;
    if (headerChanged)
        showSort();
    m_progress->setVisible(view.loading);
    m_rows->setRows(view.listing, view.order, view.names);
    // The keyboard's row moves after the selection, so a reader hears it with its new state.
    m_rows->setSelection(view.selection);
    m_rows->setCurrent(view.current);
    m_rows->setDragging(view.dragging);
    // Needs the new rows in place, because the row count decides whether room is left for the
    // scroll bar. The placeholder likewise depends on that count.
    layoutColumns();
    showPlaceholder(view);
    update(); // The drop outline.
}

// Picks the text by priority: rows leave no placeholder, then loading wins over dragging, and
// dragging over the empty-folder hint.
void FilesList::showPlaceholder(const View& view)
{
    const QString text = m_rows->rowCount() > 0 ? QString()
        : view.loading                          ? tx(u"Loading…", u"正在读取…")
        : view.dragging ? tx(u"Drop to upload here", u"松开后上传到这里")
                        : tx(u"This folder is empty. Drag files here to upload them",
                            u"这个目录是空的。可以把文件拖到这里上传");
    // Skips rebuilding when the text is unchanged and the widget's presence matches it, so
    // repeated updates do not recreate the placeholder.
    if (text == m_placeholderText && (m_placeholder != nullptr) == !text.isEmpty())
        return;
    // The placeholder lies over the rows and is no part of the list a screen reader walks: the
    // list itself says what it says.
    m_rows->setAccessibleDescription(text);
    delete m_placeholder;
    m_placeholder = nullptr;
    m_placeholderText = text;
    if (text.isEmpty())
        return;
    QWidget* port = m_rows->viewport();
    m_placeholder = new EmptyState(view.dragging ? files_icons::upload : files_icons::folder, {},
        text, nullptr, std::nullopt, port);
    m_placeholder->setObjectName(QStringLiteral("files.placeholder"));
    // Clicks fall through to the list's empty space.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_placeholder->setGeometry(port->rect());
    m_placeholder->show();
}

void FilesList::buildHeader()
{
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(0);
    // A column's title, and for a sortable one the arrow 4 after it, shown while it sorts.
    const auto headerCell = [&](std::optional<SortKey> key, int width, const char* objectKey,
                                Qt::Alignment align, QLabel** titleOut, QLabel** arrowOut) {
        auto* cell = new QWidget(m_header);
        cell->setObjectName(QLatin1String(objectKey));
        auto* line = new QHBoxLayout(cell);
        // Cells wider than the size column, permissions and modified, get a gap of 16 on the left.
        // Name passes width 0 and size passes 88, so those two get none.
        line->setContentsMargins(width > kSizeWidth ? 16 : 0, 8, 0, 8);
        line->setSpacing(4);
        if (align & Qt::AlignRight)
            line->addStretch(1);
        auto* title = plainLabel({}, kitFont(12, 600), &AppPalette::text, cell);
        title->setObjectName(QLatin1String(objectKey) + QStringLiteral(".title"));
        line->addWidget(title);
        *titleOut = title;
        if (key) {
            auto* arrow = plainLabel({}, kitFont(14), &AppPalette::textSecondary, cell);
            arrow->setObjectName(QLatin1String(objectKey) + QStringLiteral(".arrow"));
            arrow->hide();
            line->addWidget(arrow);
            *arrowOut = arrow;
            cell->setCursor(Qt::PointingHandCursor);
            // eventFilter() reads this property to learn which column was pressed. Cells without a
            // key have no property and no filter.
            cell->setProperty("sortKey", int(*key));
            cell->installEventFilter(this);
        }
        if (!(align & Qt::AlignRight))
            line->addStretch(1);
        // Width 0 leaves the cell free to stretch, which the name column does in the row layout
        // below.
        if (width > 0)
            cell->setFixedWidth(width);
        return cell;
    };
    const auto sortCell = [&](SortKey key, int width, const char* objectKey, Qt::Alignment align) {
        SortCell sort {key, nullptr, nullptr, nullptr};
        sort.cell = headerCell(key, width, objectKey, align, &sort.title, &sort.arrow);
        return sort;
    };
    // layoutColumns() relies on index 2 being the modified column. The order on screen differs,
    // with permissions placed between size and modified.
    m_sortCells = {sortCell(SortKey::name, 0, "files.sort-name", Qt::AlignLeft),
        sortCell(SortKey::size, kSizeWidth, "files.sort-size", Qt::AlignRight),
        sortCell(SortKey::modified, kModifiedWidth, "files.sort-modified", Qt::AlignLeft)};
    // Only fills the parameter: without a sort key headerCell() creates no arrow and does not
    // write to it.
    QLabel* noArrow = nullptr;
    m_permissionsCell = headerCell(std::nullopt, kPermissionsWidth, "files.col-permissions",
        Qt::AlignLeft, &m_permissionsTitle, &noArrow);
    row->addWidget(m_sortCells[0].cell, 1);
    row->addWidget(m_sortCells[1].cell);
    row->addWidget(m_permissionsCell);
    row->addWidget(m_sortCells[2].cell);
    showSort();
}

// Sets the titles and puts the arrow on the column that sorts. It reads m_view, so show() stores
// the new View before calling it.
void FilesList::showSort()
{
    for (const SortCell& sort : m_sortCells) {
        sort.title->setText(sort.key == SortKey::name ? tx(u"Name", u"名称")
                : sort.key == SortKey::size           ? tx(u"Size", u"大小")
                                                      : tx(u"Modified", u"修改时间"));
        const bool sorted = sort.key == m_view.sortKey;
        if (sorted)
            sort.arrow->setText(m_view.ascending ? QStringLiteral("↑") : QStringLiteral("↓"));
        sort.arrow->setVisible(sorted);
    }
    m_permissionsTitle->setText(tx(u"Permissions", u"权限"));
}

// Applies the same column choice to header and rows. When the rows are taller than the list, the
// header's right margin grows by the scroll bar's width: a bar 14 wide makes it 30.
void FilesList::layoutColumns()
{
    // The header's columns stand over the rows', which give way to the scroll bar when it shows.
    const bool bar = m_rows->rowCount() * kRowHeight > m_rows->height();
    m_header->layout()->setContentsMargins(
        16, 0, 16 + (bar ? m_rows->verticalScrollBar()->sizeHint().width() : 0), 0);
    m_permissionsCell->setVisible(showsPermissions());
    m_sortCells[2].cell->setVisible(showsModified());
    m_rows->setColumns(showsPermissions(), showsModified());
}

void FilesList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutColumns();
}

bool FilesList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_rows->viewport() && event->type() == QEvent::Resize) {
        // The placeholder is in no layout, so it has to be stretched over the viewport by hand.
        if (m_placeholder)
            m_placeholder->setGeometry(m_rows->viewport()->rect());
        layoutColumns();
    }
    if (event->type() != QEvent::MouseButtonPress)
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QVariant key = watched->property("sortKey");
    // A left press on a sortable title is consumed here. A press on the viewport has no such
    // property and goes on to the list.
    if (key.isValid() && mouse->button() == Qt::LeftButton) {
        emit sortRequested(SortKey(key.toInt()));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FilesList::paintEvent(QPaintEvent*)
{
    if (!m_view.dragging)
        return;
    QPainter p(this);
    p.setPen(QPen(kitPalette().accent(), 2));
    // The pen is 2 wide and centred on the line, so an inset of 1 keeps it inside: in a widget 200
    // wide the line runs from 1 to 199 and the stroke covers 0 to 200.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

} // namespace tarnwick

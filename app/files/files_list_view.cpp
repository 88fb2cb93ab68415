/*
 * Draws the rows of a file listing, turns clicks on them into signals of the owning list, and
 * describes each row to assistive technology. A listing stays in its own order and a second vector
 * maps rows to places in it, so sorting or hiding entries never moves the entries themselves.
 * Selection is held as places and the keyboard row as a name, which `setRows` looks up again in
 * new rows. Call `setRows` before `setSelection`, whose places are read against the listing shown.
 * Setters compare with what is held and repaint only on a change, and painting visits just the
 * rows in the dirty area.
 */
#include "files_list_view.h"

#include "files/files_list.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "widgets/app_tag.h"
#include "widgets/kit_theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHelpEvent>
#include <QPointer>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace tarnwick {

using protocol::FileEntry;
using protocol::FileKind;

namespace {

constexpr AppIcon kFileIcon {0xE0C0};
constexpr AppIcon kFileLinkIcon {0xE327};
constexpr AppIcon kFolderLinkIcon {0xE33B};
constexpr AppIcon kOtherIcon {0xE322};
// The widths below are used by both `nameRoom` and `paintRow`, which must agree on where the name
// ends. At 800 pixels with both optional columns the right edge goes 784, 648, 544 and 456. The
// name starts at 16 + 16 + 8 = 40, so it has 416 pixels.
constexpr int kInset = 16;
constexpr int kIconSize = 16;
constexpr int kGap = 8;
constexpr int kMinNameWidth = 20;
constexpr int kSizeWidth = 88;
constexpr int kPermissionsWidth = 104; // With its 16-pixel gap on the left.
constexpr int kModifiedWidth = 136; // The same.
constexpr int kCellGap = 16;

// For a link, `isDir` chooses between the folder and the file variant; for the other kinds only
// `kind` counts.
AppIcon iconOf(const FileEntry& entry)
{
    switch (entry.kind) {
    case FileKind::symlink:
        return entry.isDir ? kFolderLinkIcon : kFileLinkIcon;
    case FileKind::dir:
        return files_icons::folder;
    case FileKind::other:
        return kOtherIcon;
    case FileKind::file:
        break;
    }
    return kFileIcon;
}

// What the row's icon stands for, as a screen reader says it.
QString kindOf(const FileEntry& entry)
{
    if (entry.kind == FileKind::symlink)
        return entry.isDir ? tx(u"Folder", u"文件夹") : tx(u"Link", u"链接");
    if (entry.kind == FileKind::dir)
        return tx(u"Folder", u"文件夹");
    // Entries of kind `other` are read out as files too, though they have an icon of their own.
    return tx(u"File", u"文件");
}

QString linkTag()
{
    return tx(u"Link", u"链接");
}

// One row of the list as assistive technology meets it: a list item by the row's place, read
// from the view each time it is asked.
class RowInterface final : public QAccessibleInterface {
public:
    // Holds a row number and not an entry: after a re-sort the same object describes whatever
    // entry now stands in that row.
    RowInterface(FilesListView* view, int row)
        : m_view(view)
        , m_row(row)
    {
    }

    // The guarded pointer turns null when the view is destroyed, and the row may lie past the end
    // of a shorter listing. Assistive technology can hold the object through both, so the methods
    // that read an entry check this first.
    [[nodiscard]] bool isValid() const override { return m_view && m_row < m_view->rowCount(); }
    [[nodiscard]] QObject* object() const override { return nullptr; }
    [[nodiscard]] QWindow* window() const override
    {
        return m_view ? m_view->window()->windowHandle() : nullptr;
    }
    [[nodiscard]] QAccessibleInterface* parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    [[nodiscard]] QAccessibleInterface* child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    [[nodiscard]] QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    [[nodiscard]] QAccessibleInterface* focusChild() const override { return nullptr; }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return QString::fromStdString(m_view->entryAt(m_row).name);
        if (t == QAccessible::Description)
            return kindOf(m_view->entryAt(m_row));
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    [[nodiscard]] QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect local = m_view->rowRect(m_row);
        // `rowRect` is in the view's coordinates, not the viewport's, so the view does the mapping
        // to the screen.
        return {m_view->mapToGlobal(local.topLeft()), local.size()};
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::ListItem; }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = m_view->isSelected(m_row);
        s.focusable = true;
        s.focused = m_row == m_view->currentRow() && m_view->hasFocus();
        // Both rectangles are in the view's coordinates. A row scrolled out of the viewport still
        // exists as a child and is only marked invisible.
        s.invisible = !m_view->isVisible()
            || !m_view->rowRect(m_row).intersects(m_view->viewport()->geometry());
        s.disabled = !m_view->isEnabled();
        return s;
    }
    [[nodiscard]] int row() const { return m_row; }

private:
    QPointer<FilesListView> m_view;
    int m_row;
};

// The rows' view: a multi-selectable list whose children are its rows, made when first asked for.
class ListInterface final : public QAccessibleWidget {
public:
    explicit ListInterface(FilesListView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }
    // The rows have no QObject whose destruction would drop them from Qt's registry, so the list
    // has to delete by id each one it registered.
    ~ListInterface() override
    {
        for (const QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiSelectable = true;
        return s;
    }
    [[nodiscard]] int childCount() const override { return view()->rowCount(); }
    [[nodiscard]] QAccessibleInterface* child(int index) const override
    {
        // The range is checked before the cache, so a row made for a longer listing is not handed
        // out once the list is shorter. It stays registered and serves again if the list grows
        // back.
        if (index < 0 || index >= view()->rowCount())
            return nullptr;
        if (const auto it = m_rows.constFind(index); it != m_rows.constEnd())
            return QAccessible::accessibleInterface(*it);
        auto* row = new RowInterface(view(), index);
        // Registering hands the object to Qt and gives an id. Keeping the id by row means that
        // asking twice for a row gives the same object.
        m_rows.insert(index, QAccessible::registerAccessibleInterface(row));
        return row;
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* row = dynamic_cast<const RowInterface*>(child);
        return row && row->isValid() ? row->row() : -1;
    }
    [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point comes in screen coordinates while `rowAt` expects the viewport's. Where no row
        // is hit, the base class answers for the rest of the widget.
        const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const int row = view()->rowAt(local);
        return row >= 0 ? child(row) : QAccessibleWidget::childAt(x, y);
    }
    [[nodiscard]] QAccessibleInterface* focusChild() const override
    {
        if (view()->hasFocus() && view()->currentRow() >= 0)
            return child(view()->currentRow());
        return QAccessibleWidget::focusChild();
    }

private:
    [[nodiscard]] FilesListView* view() const { return static_cast<FilesListView*>(widget()); }
    mutable QHash<int, QAccessible::Id> m_rows;
};

// Null for objects of other classes lets Qt go on to its other factories.
QAccessibleInterface* listFactory(const QString&, QObject* object)
{
    if (auto* view = qobject_cast<FilesListView*>(object))
        return new ListInterface(view);
    return nullptr;
}

void installListFactory()
{
    QAccessible::installFactory(listFactory);
}

} // namespace

// Runs while the program or library is being loaded, so the factory is in place without a call
// from elsewhere.
Q_CONSTRUCTOR_FUNCTION(installListFactory)

FilesListView::FilesListView(FilesList* list)
    : QAbstractScrollArea(list)
    , m_list(list)
{
    setObjectName(QStringLiteral("files.list"));
    setAccessibleName(tx(u"Files", u"文件"));
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(this);
    // Without tracking, move events come only while a button is down and the hovered row would not
    // follow the pointer.
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(kRowHeight);
    // Has no parent widget, so the unique pointer alone owns it.
    m_linkTag = std::make_unique<AppTag>(linkTag(), AppTone::neutral);
}

// Defined here because the header only declares `AppTag`, and deleting it through the unique
// pointer needs the full type.
FilesListView::~FilesListView() = default;

// Compares the shared pointers, not their contents, so a changed listing must come as a new
// object. With a new `names` object `isSelected` answers false for every row until `setSelection`
// is called, since the old places may mean other entries.
void FilesListView::setRows(std::shared_ptr<const std::vector<FileEntry>> listing,
    std::shared_ptr<const std::vector<uint32_t>> order, std::shared_ptr<const ListingNames> names)
{
    if (listing == m_listing && order == m_order && names == m_names)
        return;
    // The map from place to row depends only on the order and on which name stands where. A
    // refresh that brings a new listing but keeps both objects can go on using it.
    if (order != m_order || names != m_names)
        m_rowByPlace.clear();
    // The rows shown before are let go once the new ones are painted: freeing a big folder's
    // entries takes longer than painting the rows in view.
    QTimer::singleShot(0, this, [shown = std::move(m_listing), shownOrder = std::move(m_order)] {});
    m_listing = std::move(listing);
    m_order = std::move(order);
    m_names = std::move(names);
    // `m_current` is kept even when its entry is not shown, so the keyboard row comes back if a
    // later listing has that name again.
    m_currentRow = m_current.empty() ? -1 : rowOf(m_current);
    if (m_hovered >= rowCount())
        m_hovered = -1;
    updateScrollRange();
    viewport()->update();
}

int FilesListView::rowOf(const std::string& name) const
{
    const int count = rowCount();
    // `setRows` calls this while `m_currentRow` still belongs to the rows before. The range check
    // and the comparison of names make the stale number usable as a first guess.
    if (m_currentRow >= 0 && m_currentRow < count && entryAt(m_currentRow).name == name)
        return m_currentRow;
    if (!m_names) {
        for (int row = 0; row < count; ++row)
            if (entryAt(row).name == name)
                return row;
        return -1;
    }
    // An entry can have a place in the listing and still no row, as when the order leaves it out;
    // the answer is then -1 as well.
    const int64_t place = m_names->find(*m_listing, name);
    return place < 0 ? -1 : rowOfPlace(size_t(place));
}

int FilesListView::rowOfPlace(size_t place) const
{
    // No rows can also mean that there is no listing or order, so this has to come before either
    // is dereferenced.
    if (rowCount() == 0)
        return -1;
    if (m_rowByPlace.empty()) {
        // Inverts the order: with three entries and the order {2, 0} the map becomes {1, -1, 0},
        // where -1 marks the place no row shows. It is built once for a set of rows, after which
        // each look-up is a single read.
        m_rowByPlace.assign(m_listing->size(), -1);
        for (size_t row = 0; row < m_order->size(); ++row)
            m_rowByPlace[(*m_order)[row]] = int(row);
    }
    return place < m_rowByPlace.size() ? m_rowByPlace[place] : -1;
}

QRect FilesListView::rowRect(int row) const
{
    const QRect port = viewport()->geometry();
    // Row 5 in a view scrolled by 100 starts 5 * 32 - 100 = 60 pixels below the top of the
    // viewport.
    return {port.left(), port.top() + row * kRowHeight - verticalScrollBar()->value(), port.width(),
        kRowHeight};
}

int FilesListView::rowAt(QPoint viewportPoint) const
{
    // Points outside the viewport must be refused here: with the scroll offset added, a point
    // above it would hit a row that is scrolled away. The horizontal position is not looked at.
    if (viewportPoint.y() < 0 || viewportPoint.y() >= viewport()->height())
        return -1;
    // At y = 10 and scrolled by 100 this gives 110 / 32 = 3.
    const int row = (viewportPoint.y() + verticalScrollBar()->value()) / kRowHeight;
    return row < rowCount() ? row : -1;
}

void FilesListView::scrollToRow(int row)
{
    QScrollBar* bar = verticalScrollBar();
    const int top = row * kRowHeight;
    // A row above the view is brought to its top and one below to its bottom; a row wholly in view
    // moves nothing. In a viewport 100 high at offset 0, row 3 ends at 128, so the offset becomes
    // 28.
    if (top < bar->value())
        bar->setValue(top);
    else if (top + kRowHeight > bar->value() + viewport()->height())
        bar->setValue(top + kRowHeight - viewport()->height());
}

void FilesListView::updateScrollRange()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    // Ten rows in a viewport 100 high give a range up to 220; rows that all fit give 0. Setting
    // the range also pulls an offset beyond it back inside.
    bar->setRange(0, std::max(0, rowCount() * kRowHeight - viewport()->height()));
}

void FilesListView::updateRow(int row)
{
    // Callers pass the hovered or current row without checking for -1. `rowRect` is in the view's
    // coordinates and is shifted because the viewport's `update` expects its own.
    if (row >= 0)
        viewport()->update(rowRect(row).translated(-viewport()->geometry().topLeft()));
}

void FilesListView::tell(QAccessible::Event type, int row)
{
    QAccessibleEvent event(this, type);
    // The child is given as a row index, which assistive technology resolves through
    // `ListInterface::child`.
    event.setChild(row);
    QAccessible::updateAccessibility(&event);
}

// Compares `next` with the selection still held in the members, so `setSelection` has to call it
// before replacing them.
FilesListView::SelectionChanges FilesListView::changesTo(const FileSelection& next) const
{
    // Across a change of the listing's names the entries are matched by name, each a look-up:
    // a selection bigger than this is told as one change of the list.
    constexpr size_t kMatchedByNameAtMost = 1024;
    // Stands for an entry that was selected and is no longer in the listing. It counts towards the
    // limit but has no row to repaint or tell about.
    constexpr size_t kNotShown = SIZE_MAX;
    SelectionChanges out;
    const FileSelection none;
    const FileSelection& was = m_selection ? *m_selection : none;
    // Returns false on the first change past the limit, which ends the comparison early. The
    // changes noted until then stay in the result, so callers must look at `many` first.
    const auto note = [&](QAccessible::Event type, size_t place) {
        if (out.changes.size() < size_t(kToldOneByOne)) {
            out.changes.emplace_back(type, place);
            return true;
        }
        out.many = true;
        return false;
    };
    // With the same `names` object a place means the same entry in both selections. From {1, 4} to
    // {4, 7} this notes 1 as removed and 7 as added.
    if (m_selectionNames == m_names) {
        for (const uint32_t place : was.places())
            if (!next.contains(place) && !note(QAccessible::SelectionRemove, place))
                return out;
        for (const uint32_t place : next.places())
            if (!was.contains(place) && !note(QAccessible::SelectionAdd, place))
                return out;
        return out;
    }
    if (was.size() > kMatchedByNameAtMost || next.size() > kMatchedByNameAtMost) {
        out.many = true;
        return out;
    }
    // The old places are turned into names through the old listing and then into places of the new
    // one. An entry selected at place 3 before and at place 5 now is no change.
    for (const uint32_t place : was.places()) {
        const std::string& name = (*m_selectionListing)[place].name;
        const int64_t now = m_names && m_listing ? m_names->find(*m_listing, name) : -1;
        if (now < 0 || !next.contains(size_t(now)))
            if (!note(QAccessible::SelectionRemove, now < 0 ? kNotShown : size_t(now)))
                return out;
    }
    for (const uint32_t place : next.places()) {
        const std::string& name = (*m_listing)[place].name;
        const int64_t before = m_selectionNames && m_selectionListing
            ? m_selectionNames->find(*m_selectionListing, name)
            : -1;
        if (before < 0 || !was.contains(size_t(before)))
            if (!note(QAccessible::SelectionAdd, place))
                return out;
    }
    return out;
}

void FilesListView::setSelection(std::shared_ptr<const FileSelection> selection)
{
    if (!selection)
        selection = std::make_shared<const FileSelection>();
    // The selection stands, but the listing may be a newer one with the same names. Pointing to it
    // lets the older one be freed.
    if (selection == m_selection && m_selectionNames == m_names) {
        m_selectionListing = m_listing;
        return;
    }
    const SelectionChanges told = changesTo(*selection);
    m_selection = std::move(selection);
    m_selectionListing = m_listing;
    m_selectionNames = m_names;
    if (told.many) {
        viewport()->update();
        if (QAccessible::isActive()) {
            QAccessibleEvent event(this, QAccessible::SelectionWithin);
            QAccessible::updateAccessibility(&event);
        }
        return;
    }
    for (const auto& [type, place] : told.changes) {
        // Entries that are gone or left out by the order have no row, so nothing is repainted or
        // told for them.
        const int row = place == SIZE_MAX ? -1 : rowOfPlace(place);
        if (row < 0)
            continue;
        updateRow(row);
        if (QAccessible::isActive())
            tell(type, row);
    }
}

void FilesListView::setCurrent(const std::string& name)
{
    const int row = name.empty() ? -1 : rowOf(name);
    if (name == m_current && row == m_currentRow)
        return;
    // Has to be worked out before `m_current` is overwritten. The view scrolls only when the name
    // changes, so an entry that merely lands in another row does not pull the view along.
    const bool moved = name != m_current;
    updateRow(m_currentRow);
    m_current = name;
    m_currentRow = row;
    updateRow(row);
    if (row >= 0 && moved) {
        scrollToRow(row);
        if (hasFocus() && QAccessible::isActive())
            tell(QAccessible::Focus, row);
    }
}

void FilesListView::setColumns(bool permissions, bool modified)
{
    if (permissions == m_permissions && modified == m_modified)
        return;
    m_permissions = permissions;
    m_modified = modified;
    viewport()->update();
}

void FilesListView::setDragging(bool dragging)
{
    if (dragging == m_dragging)
        return;
    m_dragging = dragging;
    viewport()->update();
}

QString FilesListView::shownName(const FileEntry& entry, int rowWidth) const
{
    // The font and the room must match those `paintRow` uses for the name, as the tooltip relies
    // on this to tell whether the name was cut.
    const QFontMetrics metrics(kitFont(12));
    return metrics.elidedText(
        QString::fromStdString(entry.name), Qt::ElideRight, nameRoom(entry, rowWidth));
}

int FilesListView::nameRoom(const FileEntry& entry, int rowWidth) const
{
    int right = rowWidth - kInset - kSizeWidth;
    if (m_permissions)
        right -= kPermissionsWidth;
    if (m_modified)
        right -= kModifiedWidth;
    int room = right - (kInset + kIconSize + kGap);
    if (entry.kind == FileKind::symlink)
        room -= kGap + m_linkTag->sizeHint().width();
    // In a very narrow view the subtraction can go below zero; the name keeps 20 pixels even if it
    // then runs into the next column.
    return std::max(room, kMinNameWidth);
}

// The returned reference is good only until the next call, which may clear the table or make it
// grow.
const QStaticText& FilesListView::cellText(const QString& text, const QFont& font, int room) const
{
    // Enough for the rows of a tall window in every column, several times over.
    constexpr qsizetype kKept = 4096;
    // The separator keeps the number apart from the text: without it, room 1 with "23x" and room
    // 12 with "3x" would share the key "123x". The font is not part of the key but compared on a
    // hit, and a text in another font replaces the entry.
    const QString key = QString::number(room) + u'\x1f' + text;
    auto at = m_cellTexts.find(key);
    if (at != m_cellTexts.end() && at->font == font)
        return at->text;
    // The table is emptied as a whole; rows in view fill it again as they are painted.
    if (m_cellTexts.size() >= kKept)
        m_cellTexts.clear();
    // One line, as the rows draw it: line breaks read as spaces.
    QString line = text;
    for (QChar& c : line)
        if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    QStaticText laid(QFontMetrics(font).elidedText(line, Qt::ElideRight, room));
    // Otherwise a name that looks like markup could be laid out as rich text.
    laid.setTextFormat(Qt::PlainText);
    laid.prepare(QTransform(), font);
    at = m_cellTexts.insert(key, CellText {font, std::move(laid)});
    return at->text;
}

void FilesListView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect dirty = event->rect();
    const int offset = verticalScrollBar()->value();
    // With a dirty area from 0 to 99 and an offset of 40, rows 40 / 32 = 1 to 139 / 32 = 4 are
    // painted, row 1 starting at -8. An empty list makes `last` -1 and the loop does not run.
    const int first = std::max(0, (dirty.top() + offset) / kRowHeight);
    const int last = std::min(rowCount() - 1, (dirty.bottom() + offset) / kRowHeight);
    for (int row = first; row <= last; ++row)
        paintRow(
            painter, row, QRect(0, row * kRowHeight - offset, viewport()->width(), kRowHeight));
    if (m_dragging) {
        // The list's drop outline continues over the rows.
        painter.setPen(QPen(kitPalette().accent(), 2));
        // The top edge is moved out of the viewport, so only the sides and the bottom show and the
        // outline stays open upwards. It is drawn after the rows because their backgrounds would
        // cover it.
        const QRectF r = QRectF(viewport()->rect()).adjusted(1, -2, -1, -1);
        painter.drawRect(r);
    }
}

void FilesListView::paintRow(QPainter& painter, int row, const QRect& rect) const
{
    const FileEntry& entry = entryAt(row);
    const AppPalette& palette = kitPalette();
    // Selection wins over hover, so a selected row looks the same under the pointer.
    if (isSelected(row))
        painter.fillRect(rect, palette.accentSurface());
    else if (row == m_hovered)
        painter.fillRect(rect, palette.hover());
    if (row == m_currentRow && hasFocus()) {
        painter.setPen(QPen(palette.accent(), 1));
        // Half a pixel inwards puts the one-pixel line on whole pixels inside the row, where a
        // repaint of that row alone covers it.
        painter.drawRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    // `QRect::right` is the last pixel inside, so one is added to get the edge itself.
    int right = rect.right() + 1 - kInset;
    // A laid-out text at the left or the right of `box`, in the middle of its height.
    const auto draw = [&](const QRect& box, const QStaticText& text, Qt::Alignment align) {
        const QSizeF size = text.size();
        const qreal left
            = align & Qt::AlignRight ? box.left() + box.width() - size.width() : qreal(box.left());
        painter.drawStaticText(QPointF(left, box.top() + (box.height() - size.height()) / 2), text);
    };
    const QFont mono = kitMonoFont(12);
    // Each call takes its column off the right edge, so the order of the calls is the order of the
    // columns from right to left. At a width of 800 the modified column's text starts at 784 - 136
    // + 16 = 664 and the next column ends at 648.
    const auto cell = [&](int width, int gap, const QString& text, Qt::Alignment align) {
        const QRect box(right - width + gap, rect.top(), width - gap, rect.height());
        draw(box, cellText(text, mono, box.width()), align);
        right -= width;
    };
    painter.setFont(mono);
    painter.setPen(palette.textSecondary());
    if (m_modified)
        cell(kModifiedWidth, kCellGap, formatModified(entry.modified), Qt::AlignLeft);
    if (m_permissions)
        cell(kPermissionsWidth, kCellGap, QString::fromStdString(entry.permissions), Qt::AlignLeft);
    cell(
        kSizeWidth, 0, entry.isDir ? QStringLiteral("—") : formatBytes(entry.size), Qt::AlignRight);

    int x = rect.left() + kInset;
    AppIcons::paint(painter,
        QRectF(x, rect.top() + (rect.height() - kIconSize) / 2, kIconSize, kIconSize),
        iconOf(entry), palette.textSecondary());
    x += kIconSize + kGap;
    const QFont font = kitFont(12);
    const QStaticText& name
        = cellText(QString::fromStdString(entry.name), font, nameRoom(entry, rect.width()));
    painter.setFont(font);
    painter.setPen(palette.text());
    // Takes the text's own width where it is shorter than the column, so that a link's tag follows
    // the name directly. For a long name `nameRoom` has already set aside the tag's width.
    const int nameWidth
        = std::min(int(std::ceil(name.size().width())), std::max(right - x, kMinNameWidth));
    draw(QRect(x, rect.top(), nameWidth, rect.height()), name, Qt::AlignLeft);
    if (entry.kind == FileKind::symlink) {
        // The kit's tag, drawn in place: a pill in the neutral tone around its label.
        const QSize tag = m_linkTag->sizeHint();
        const QRectF pill(
            QPointF(x + nameWidth + kGap, rect.top() + (rect.height() - tag.height()) / 2.0),
            QSizeF(tag));
        // The same painter goes on to the next rows, so the pill's brush and antialiasing must not
        // stay set.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppToneColors::surface(AppTone::neutral, palette));
        painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        painter.setFont(m_linkTag->font());
        painter.setPen(m_linkTag->inkColor());
        painter.drawText(pill, Qt::AlignCenter | Qt::TextSingleLine, m_linkTag->label());
        painter.restore();
    }
}

void FilesListView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The viewport's height enters both the page step and the range, so each resize works them out
    // again.
    updateScrollRange();
}

void FilesListView::scrollContentsBy(int, int)
{
    // Scrolling puts another row under a pointer that has not moved, and no move event comes to
    // say so. The base class is not called; the whole viewport is repainted instead.
    setHovered(rowAt(viewport()->mapFromGlobal(QCursor::pos())));
    viewport()->update();
}

void FilesListView::setHovered(int row)
{
    // Scrolling by keyboard or from code can happen while the pointer is elsewhere, and then no
    // row may light up.
    if (!viewport()->underMouse())
        row = -1;
    if (row == m_hovered)
        return;
    updateRow(m_hovered);
    m_hovered = row;
    updateRow(row);
    viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool FilesListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Leave:
        setHovered(-1);
        break;
    case QEvent::ToolTip: {
        // A name cut short reads whole in its tooltip.
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = rowAt(help->pos());
        if (row >= 0) {
            const QString whole = QString::fromStdString(entryAt(row).name);
            if (shownName(entryAt(row), viewport()->width()) != whole) {
                // The row's rectangle limits the tooltip to this row: it goes away once the
                // pointer leaves it.
                QToolTip::showText(help->globalPos(), whole, viewport(),
                    rowRect(row).translated(-viewport()->geometry().topLeft()));
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void FilesListView::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(rowAt(event->position().toPoint()));
    QAbstractScrollArea::mouseMoveEvent(event);
}

void FilesListView::mousePressEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint());
    // Accepted for every button, so a press that sends no signal does not go on to the parent
    // either.
    event->accept();
    if (row < 0) {
        if (event->button() == Qt::LeftButton)
            emit m_list->blankPressed();
        else if (event->button() == Qt::RightButton)
            emit m_list->blankMenu(window()->mapFromGlobal(event->globalPosition().toPoint()));
        return;
    }
    const FileEntry entry = entryAt(row); // A copy: what the click does may replace the rows.
    if (event->button() == Qt::LeftButton)
        emit m_list->rowPressed(entry, event->modifiers());
    else if (event->button() == Qt::RightButton)
        emit m_list->rowMenu(entry, viewport()->mapTo(window(), event->position().toPoint()));
}

void FilesListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        mousePressEvent(event);
    else
        event->accept(); // A menu opened at the first press.
}

void FilesListView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The outline of the current row is drawn only while the view has focus, so gaining and losing
    // focus each repaint that row.
    updateRow(m_currentRow);
    // `setCurrent` tells of the row only while the view has focus, so a row set before that is
    // told here.
    if (m_currentRow >= 0 && QAccessible::isActive())
        tell(QAccessible::Focus, m_currentRow);
}

void FilesListView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    updateRow(m_currentRow);
}

} // namespace tarnwick

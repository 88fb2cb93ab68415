/*
 * Draws the station page's table: a header with sortable columns, and a list that reuses a small
 * pool of row widgets. setRows keeps a count and a callback; layoutRows turns the scroll bar's
 * value into a first index and asks the callback for the data of each row in view. Header and rows
 * both take their columns from nameRight, so they line up only when given the same width and the
 * same location and added flags. Clicks leave through std::function members, which may be empty
 * and are tested before each call.
 */
#include "cloud/station_table.h"

#include "cloud/station_icons.h"
#include "files/files_view_kit.h"
#include "files/remote_path.h"
#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/app_icon_button.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace tarnwick {

namespace {

// Column widths in pixels, counted back from the right edge; Name gets what is left. The Added and
// Location widths include a 16 px gap before their text, so Location has 180 of its 196 px for
// content.
constexpr int kPad = 16;
constexpr int kSizeWidth = 88;
constexpr int kAddedWidth = 136;
constexpr int kLocationWidth = 196;
constexpr int kTransferBox = 22;

// The right edge of the Name column, for a table `width` wide.
int nameRight(int width, bool location, bool added)
{
    // With both optional columns in a table 700 wide, Name ends at 700 - 16 - 88 - 136 - 196 =
    // 264. In a very narrow table the result can be negative, so callers clamp the widths they
    // derive from it.
    return width - kPad - kSizeWidth - (added ? kAddedWidth : 0) - (location ? kLocationWidth : 0);
}

QString headerText(StationSortKey key)
{
    switch (key) {
    case StationSortKey::name:
        return tx(u"Name", u"名称");
    case StationSortKey::size:
        return tx(u"Size", u"大小");
    case StationSortKey::added:
        return tx(u"Added", u"添加时间");
    }
    return {};
}

// Goes into object names such as `station.sort-size`, so unlike headerText it does not change with
// the language.
const char* sortName(StationSortKey key)
{
    switch (key) {
    case StationSortKey::name:
        return "name";
    case StationSortKey::size:
        return "size";
    case StationSortKey::added:
        return "added";
    }
    return "";
}

// A header label with the sort arrow after it while its column sorts.
class HeaderLabel final : public QWidget {
public:
    HeaderLabel(StationSortKey key, Qt::Alignment align)
        : m_key(key)
        , m_align(align)
    {
        // Lets the mouse through to the HoverTap around the label, which handles the click and the
        // hover.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // No value means no arrow, true points it up and false down. The arrow changes the size hint,
    // and the header has no layout to react to that, so the caller has to place the cells again.
    void setArrow(std::optional<bool> ascending)
    {
        m_arrow = ascending;
        updateGeometry();
        update();
    }
    [[nodiscard]] QString text() const { return headerText(m_key); }
    // The extra 18 px are the 4 px gap and the 14 px arrow that paintEvent draws; change them
    // together.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetrics fm(kitFont(12, 600));
        return {fm.horizontalAdvance(text()) + (m_arrow ? 18 : 0), fm.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const AppPalette& palette = kitPalette();
        const QFont font = kitFont(12, 600);
        const QFontMetrics fm(font);
        const int textWidth = fm.horizontalAdvance(text());
        const int total = textWidth + (m_arrow ? 18 : 0);
        // Right-aligned, text and arrow move as one block. In a label 60 wide with a 30 px text
        // and an arrow, the text starts at 60 - 48 = 12 and the arrow fills 46 to 60.
        int x = (m_align & Qt::AlignRight) ? width() - total : 0;
        p.setFont(font);
        p.setPen(palette.text());
        p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (m_arrow)
            AppIcons::paint(p, QRectF(x + textWidth + 4, (height() - 14) / 2.0, 14, 14),
                *m_arrow ? station_icons::arrowUp : station_icons::arrowDown,
                palette.textSecondary());
    }

private:
    StationSortKey m_key;
    Qt::Alignment m_align;
    std::optional<bool> m_arrow;
};

// Takes the address of the header's onSort rather than a copy, because the cells are built in the
// constructor, before the page can have assigned a handler. The click looks at whatever is set by
// then.
HoverTap* sortCell(StationSortKey key, Qt::Alignment align, StationHeaderRow* row,
    std::function<void(StationSortKey)>* onSort)
{
    auto* label = new HeaderLabel(key, align);
    auto* cell = new HoverTap(
        label,
        [onSort, key] {
            if (*onSort)
                (*onSort)(key);
        },
        true, QMargins(0, 8, 0, 8), 3, row);
    cell->setObjectName(QStringLiteral("station.sort-") + QLatin1String(sortName(key)));
    cell->setAccessibleName(headerText(key));
    cell->setCursor(Qt::PointingHandCursor);
    return cell;
}

HeaderLabel* labelOf(HoverTap* cell)
{
    return cell->findChild<HeaderLabel*>();
}

} // namespace

// Header.

StationHeaderRow::StationHeaderRow(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("station.header"));
    setFixedHeight(33);
    m_name = sortCell(StationSortKey::name, Qt::AlignLeft, this, &onSort);
    m_size = sortCell(StationSortKey::size, Qt::AlignRight, this, &onSort);
    m_addedCell = sortCell(StationSortKey::added, Qt::AlignLeft, this, &onSort);
    m_locationCell = kitLabel(tx(u"Location", u"位置"), kitFont(12, 600), InkRole::text, this);
    m_locationCell->setObjectName(QStringLiteral("station.header.location"));
    // Has to come last: it ends in place(), which uses all four cells.
    setSort({});
}

// Gives the arrow to the column that sorts and clears it on the other two, so at most one shows.
void StationHeaderRow::setSort(StationSort sort)
{
    m_sort = sort;
    for (auto [cell, key] : {std::pair {m_name, StationSortKey::name},
             {m_size, StationSortKey::size}, {m_addedCell, StationSortKey::added}}) {
        labelOf(cell)->setArrow(
            key == sort.key ? std::optional<bool>(sort.ascending) : std::nullopt);
        const QString state = key != sort.key ? QString()
            : sort.ascending                  ? tx(u", sorted ascending", u",升序")
                                              : tx(u", sorted descending", u",降序");
        // The arrow is only painted, so the sort direction is also put into words for a screen
        // reader.
        cell->setAccessibleName(headerText(key) + state);
    }
    // The arrow made one cell wider and perhaps another narrower, and the cells are positioned by
    // hand.
    place();
}

void StationHeaderRow::setColumns(bool location, bool added)
{
    m_location = location;
    m_added = added;
    place();
}

void StationHeaderRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

// Positions the cells from right to left around nameRight. At width 700 with both optional
// columns, Size ends at 264 + 88 = 352, Added starts at 368 and Location at 504, the same x that
// StationRow::place computes from the right edge.
void StationHeaderRow::place()
{
    const int h = height();
    const int right = nameRight(width(), m_location, m_added);
    // The cell is as wide as its text, so only the words react to the mouse, but it never runs
    // past the Name column. The clamp to 0 below covers a table too narrow to have one.
    const int nameWidth = std::min(right - kPad, labelOf(m_name)->sizeHint().width());
    m_name->setGeometry(kPad, 0, std::max(0, nameWidth), h);
    const int sizeWidth = labelOf(m_size)->sizeHint().width();
    // Right-aligned by its position: the cell's right edge stays on the column's edge, above the
    // right-aligned sizes, with or without the arrow.
    m_size->setGeometry(right + kSizeWidth - sizeWidth, 0, sizeWidth, h);
    int x = right + kSizeWidth;
    m_addedCell->setVisible(m_added);
    if (m_added) {
        m_addedCell->setGeometry(x + 16, 0, labelOf(m_addedCell)->sizeHint().width(), h);
        // Advances only when Added is shown, so that Location closes the gap when it is not.
        x += kAddedWidth;
    }
    m_locationCell->setVisible(m_location);
    if (m_location)
        m_locationCell->setGeometry(x + 16, 0, kLocationWidth - 16, h);
}

// Rows.

namespace {

// The Location text in the lines the column has room for.
QString locationLines(const QFontMetrics& metrics, const QString& text, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    const QString separator = QStringLiteral(" · ");
    // Only the first separator splits the text; a later one stays in the second line. Each line is
    // then shortened on its own.
    const int at = text.indexOf(separator);
    if (at < 0)
        return metrics.elidedText(text, Qt::ElideRight, width);
    return metrics.elidedText(text.left(at), Qt::ElideRight, width) + u'\n'
        + metrics.elidedText(text.mid(at + separator.size()), Qt::ElideRight, width);
}

} // namespace

// The list is the row's parent and also the holder of its callbacks, so it must not be null.
StationRow::StationRow(StationList* list)
    : QWidget(list)
    , m_list(list)
{
    setFixedHeight(kStationRowHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* location = new QLabel(this);
    location->setTextFormat(Qt::PlainText);
    location->setFont(kitFont(12));
    m_locationLabel = location;
    auto* transfer = new AppIconButton(station_icons::close, 14, QString(), this);
    transfer->setBoxSize(kTransferBox);
    transfer->hide();
    // Connected once for the widget's whole life. It reads m_data at the time of the click, so it
    // acts on the item the row shows then, not on the one it was first given.
    connect(transfer, &QAbstractButton::clicked, this, [this] {
        if (m_data.location && m_list->onTransfer)
            m_list->onTransfer(m_data.location->action, m_data.item);
    });
    m_transfer = transfer;
}

// Hands the row another item. Everything the previous item left behind has to be overwritten or
// cleared here, object names included, or a lookup by name would find the wrong row.
void StationRow::setRow(StationRowData data, bool location, bool added)
{
    m_data = std::move(data);
    m_locationShown = location;
    m_addedShown = added;
    const QString key = m_data.item.key();
    setObjectName(QStringLiteral("station.row-") + key);
    setAccessibleName(m_data.item.name());
    // A name cut with an ellipsis is read whole here, and so are two names that begin alike.
    setToolTip(m_data.item.name());
    setAccessibleDescription(m_data.selected ? tx(u"Selected", u"已选中") : QString());
    auto* label = static_cast<QLabel*>(m_locationLabel);
    auto* transfer = static_cast<AppIconButton*>(m_transfer);
    if (m_data.location) {
        const StationLocation& at = *m_data.location;
        label->setObjectName(QStringLiteral("station.location-") + key);
        label->setText(at.text);
        label->setToolTip(at.detail);
        setInk(label, at.problem ? &AppPalette::dangerText : &AppPalette::textSecondary);
        const bool action = at.action != StationLocation::Action::none;
        transfer->setObjectName(action ? QStringLiteral("station.transfer-") + key : QString());
        if (action) {
            transfer->setIcon(at.actionIcon);
            transfer->setToolTip(at.actionLabel);
            transfer->setAccessibleName(at.actionLabel);
        }
        // Must be settled before place(), which reads the button's hidden state to decide how much
        // width the label gets.
        transfer->setVisible(action && location);
    } else {
        label->setObjectName(QString());
        label->setText(QString());
        label->setToolTip(QString());
        transfer->hide();
    }
    // A row without a location, or a table without the column, shows no label; place() then leaves
    // the label's text alone or sets it empty.
    label->setVisible(location && m_data.location);
    place();
    update();
}

void StationRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void StationRow::place()
{
    if (!m_locationShown)
        return;
    // At width 700 the content starts at 504 and is 180 wide. With the button, the label keeps 154
    // and the button sits at 662, ending at 684, which is the right padding.
    int x = width() - kPad - kLocationWidth + 16;
    int w = kLocationWidth - 16;
    // isHidden tells whether the button itself was hidden. isVisible would also be false while the
    // row is not on screen yet, and the label would then be laid out over the button.
    if (!m_transfer->isHidden()) {
        w -= kTransferBox + 4;
        m_transfer->setGeometry(
            x + w + 4, (height() - kTransferBox) / 2, kTransferBox, kTransferBox);
    }
    auto* label = static_cast<QLabel*>(m_locationLabel);
    label->setGeometry(x, 0, w, height());
    // A text too long for the column ("This device only · Does not fit in the free space")
    // goes on two lines, where it is and then why it waits, rather than losing either; only a
    // part too long for a line of its own is cut. A screen reader reads it whole.
    const QString text = m_data.location ? m_data.location->text : QString();
    // Starts again from the full text in m_data, not from what the label holds, so a column that
    // grows gets its cut words back.
    label->setText(locationLines(label->fontMetrics(), text, w));
    label->setAccessibleName(text);
}

void StationRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppPalette& palette = kitPalette();
    // Selection wins over hover, so a selected row looks the same under the mouse.
    if (m_data.selected)
        p.fillRect(rect(), palette.accentSurface());
    else if (m_hovered)
        p.fillRect(rect(), palette.hover());
    const int h = height();
    const int right = nameRight(width(), m_locationShown, m_addedShown);
    AppIcons::paint(p, QRectF(kPad, (h - 16) / 2.0, 16, 16),
        m_data.item.folder ? station_icons::folder : station_icons::file, palette.textSecondary());
    int x = kPad + 16 + 8;
    const QFont nameFont = kitFont(12);
    const QFontMetrics nameMetrics(nameFont);
    // Space for name and path together, after the icon and 8 px short of the Size column. At width
    // 700 with both optional columns this is 264 - 8 - 40 = 216.
    const int room = std::max(0, right - 8 - x);
    const QString name = m_data.item.name();
    const int nameWidth = std::min(room, nameMetrics.horizontalAdvance(name) + 1);
    p.setFont(nameFont);
    p.setPen(palette.text());
    paintElidedText(p, QRectF(x, 0, nameWidth, h), name, Qt::AlignLeft | Qt::AlignVCenter);
    // The name is served first and the path gets the rest, if more than 12 px remain after the 8
    // px gap. With room 216 and a name 151 wide, the path gets 57.
    if (!m_data.path.isEmpty() && room - nameWidth > 8 + 12) {
        p.setFont(kitFont(11));
        p.setPen(palette.textMuted());
        paintElidedText(p, QRectF(x + nameWidth + 8, 0, room - nameWidth - 8, h), m_data.path,
            Qt::AlignLeft | Qt::AlignVCenter);
    }
    p.setFont(m_data.item.file ? kitMonoFont(12) : kitFont(12));
    p.setPen(palette.textSecondary());
    paintElidedText(
        p, QRectF(right, 0, kSizeWidth, h), m_data.size, Qt::AlignRight | Qt::AlignVCenter);
    if (m_addedShown) {
        const QString added
            = m_data.added ? formatModified(m_data.added->toSecsSinceEpoch()) : QStringLiteral("—");
        p.setFont(kitMonoFont(12));
        paintElidedText(p, QRectF(right + kSizeWidth + 16, 0, kAddedWidth - 16, h), added,
            Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// Taps act on press, not on release. The event is accepted for each button, because an ignored
// press would go on to the list, whose handler reports a click on blank space.
void StationRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_list->onTap)
        m_list->onTap(m_data.item, event->modifiers());
    event->accept();
}

// The menu opens on release. Qt sends the release to the widget that took the press, so it belongs
// to this row even if the pointer has moved off it.
void StationRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton && m_list->onMenu)
        m_list->onMenu(m_data.item, event->globalPosition().toPoint());
    event->accept();
}

void StationRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    update();
}

void StationRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    update();
}

// The list.

StationList::StationList(QWidget* parent)
    : QWidget(parent)
    , m_bar(new QScrollBar(Qt::Vertical, this))
{
    setObjectName(QStringLiteral("station.list"));
    m_bar->setObjectName(QStringLiteral("station.list.scroll"));
    m_bar->setSingleStep(kStationRowHeight);
    // Each way of scrolling ends in the bar's value, so this one connection keeps the rows in
    // step.
    connect(m_bar, &QScrollBar::valueChanged, this, [this] { layoutRows(); });
}

// Also serves as the refresh: calling it again rebuilds the data of the rows in view.
void StationList::setRows(int count, std::function<StationRowData(int)> rowAt)
{
    m_count = count;
    m_rowAt = std::move(rowAt);
    const int viewport = height();
    // A smaller range can move the value, which runs layoutRows at once, so the count and callback
    // must already be the new ones. 100 rows in 400 px give a maximum of 3200 - 400 = 2800.
    m_bar->setRange(0, std::max(0, count * kStationRowHeight - viewport));
    m_bar->setPageStep(std::max(kStationRowHeight, viewport));
    // Still needed, since the bar signals nothing when its value stays the same.
    layoutRows();
}

void StationList::setColumns(bool location, bool added)
{
    if (location == m_location && added == m_added)
        return;
    m_location = location;
    m_added = added;
    layoutRows();
}

// Scrolls as little as possible and not at all for a row fully in view. In a list 400 high at
// value 0, row 20 spans 640 to 672, so the value becomes 272. The range must be current, so call
// setRows first.
void StationList::ensureVisible(int index)
{
    const int top = index * kStationRowHeight;
    if (top < m_bar->value())
        m_bar->setValue(top);
    else if (top + kStationRowHeight > m_bar->value() + height())
        m_bar->setValue(top + kStationRowHeight - height());
}

// Hidden pool rows keep their last item's data, so they have to be skipped. The pointer names a
// widget, not an item: after scrolling it may show another one.
StationRow* StationList::rowOf(const QString& key) const
{
    for (StationRow* row : m_rows)
        if (row->isVisible() && row->data().item.key() == key)
            return row;
    return nullptr;
}

void StationList::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The scroll range and the number of rows in view depend on the height, so both are worked out
    // again from the stored count and callback.
    setRows(m_count, m_rowAt);
}

void StationList::wheelEvent(QWheelEvent* event)
{
    // Rows do not handle the wheel, so their events arrive here too and the bar turns them into a
    // new value.
    QCoreApplication::sendEvent(m_bar, event);
}

// Reached only by presses outside the rows, since a row accepts its own.
void StationList::mousePressEvent(QMouseEvent* event)
{
    if (onBlank)
        onBlank();
    event->accept();
}

// Pool row i shows item first + i. At value 272 the first item is 8, and its row sits at y = 256 -
// 272 = -16, half scrolled out.
void StationList::layoutRows()
{
    const bool scrolls = m_bar->maximum() > 0;
    const int barWidth = scrolls ? m_bar->sizeHint().width() : 0;
    m_bar->setVisible(scrolls);
    m_bar->setGeometry(width() - barWidth, 0, barWidth, height());
    const int rowWidth = width() - barWidth;
    const int offset = m_bar->value();
    const int first = offset / kStationRowHeight;
    // One extra row for the remainder of the division and one for a row cut off at the top. A
    // height of 400 gives 12 + 2 = 14.
    const int inView = height() / kStationRowHeight + 2;
    while (int(m_rows.size()) < inView)
        m_rows.push_back(new StationRow(this));
    for (int i = 0; i < int(m_rows.size()); ++i) {
        StationRow* row = m_rows[i];
        const int index = first + i;
        // Hides the rows past the end of the data, and those left over after the list got shorter;
        // the pool itself never shrinks.
        if (index >= m_count || i >= inView) {
            row->hide();
            continue;
        }
        // Geometry comes before the data, because setRow lays out the label from the row's width.
        row->setGeometry(0, index * kStationRowHeight - offset, rowWidth, kStationRowHeight);
        row->setRow(m_rowAt(index), m_location, m_added);
        row->show();
    }
}

} // namespace tarnwick

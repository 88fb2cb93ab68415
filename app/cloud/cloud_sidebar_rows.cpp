/*
 * Paints the section headers and the folder and item rows of the cloud sidebar and turns mouse,
 * keyboard and drag input into calls to hooks. Data comes in through setInputs, and each hook is
 * tested before it is called, so it may stay unset. A drag starts in CloudRow::startDrag as an
 * encoded CloudDragged and ends at a header or folder row, where drops.canDrop decides and
 * drops.drop acts. In a row, hover and the open menu steer both the buttons and the fill, so a
 * change to either needs updateButtons and animateFill; the drop highlight needs only the latter.
 */
#include "cloud/cloud_sidebar_rows.h"

#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/app_icon_button.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

constexpr AppIcon kChevronDown {0xE06D};
constexpr AppIcon kChevronRight {0xE06F};
constexpr AppIcon kFileIcon {0xE0C0};
constexpr AppIcon kNoteIcon {0xE0F3};
constexpr AppIcon kMoreIcon {0xE0B6};
constexpr AppIcon kFillIcon {0xE13C};

SolidIconKind iconOf(CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        return SolidIconKind::station;
    case CloudSection::note:
        return SolidIconKind::notebook;
    case CloudSection::script:
        break;
    }
    return SolidIconKind::scripts;
}

AppIcon itemIconOf(CloudSection section)
{
    switch (section) {
    case CloudSection::file:
        return kFileIcon;
    case CloudSection::note:
        return kNoteIcon;
    case CloudSection::script:
        break;
    }
    return AppIcons::scripts;
}

std::optional<CloudDragged> payloadOf(const QMimeData* mime)
{
    // Testing the format first turns away drags from elsewhere, such as files or text, before any
    // decoding.
    if (!mime || !mime->hasFormat(CloudDragged::kMimeType))
        return std::nullopt;
    return CloudDragged::decode(mime->data(CloudDragged::kMimeType));
}

// The payload of a drag that a target with these hooks takes, or nothing.
std::optional<CloudDragged> takenDrop(const QMimeData* mime, const CloudDropHooks& drops)
{
    auto payload = payloadOf(mime);
    // Without a canDrop hook the target refuses every drag.
    if (!payload || !drops.canDrop || !drops.canDrop(*payload))
        return std::nullopt;
    return payload;
}

bool isMenuKey(const QKeyEvent* key)
{
    // The modifiers are compared for equality, so F10 counts only with Shift alone and not with
    // Ctrl and Shift together.
    return key->key() == Qt::Key_Menu
        || (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
}

} // namespace

// --- the section header --------------------------------------------------------------------------

CloudSectionHeader::CloudSectionHeader(CloudSection section, QWidget* parent)
    : QWidget(parent)
    , m_section(section)
{
    const QString key = cloudSectionKey(section);
    setObjectName(QStringLiteral("cloud.section-") + key);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setAttribute(Qt::WA_Hover);
    m_add = new AppIconButton(
        AppIcons::add, 14,
        [section] {
            switch (section) {
            case CloudSection::file:
                return tx(u"Add files or create a folder", u"添加文件,或者新建文件夹");
            case CloudSection::note:
                return tx(u"New note or folder", u"新建笔记,或者新建文件夹");
            case CloudSection::script:
                break;
            }
            return tx(u"New script or folder", u"新建脚本,或者新建文件夹");
        },
        this);
    m_add->setObjectName(QStringLiteral("cloud.section-") + key + QStringLiteral(".add"));
    // A 24 px box: the row is 30 high, and a button of the usual size would stand past its end.
    m_add->setBoxSize(24);
    // The hook is looked up at the time of the click, so it can be set or replaced after
    // construction. It gets the button itself, as it does from the keyboard.
    connect(m_add, &QAbstractButton::clicked, this, [this] {
        if (onAdd)
            onAdd(m_add);
    });
}

void CloudSectionHeader::setInputs(const QString& title, int count, bool collapsed)
{
    // Equal inputs end here, so repeated refreshes cost no repaint.
    if (title == m_title && count == m_count && collapsed == m_collapsed)
        return;
    m_title = title;
    m_count = count;
    m_collapsed = collapsed;
    update();
}

QString CloudSectionHeader::accessibleLabel() const
{
    return m_title + QStringLiteral(" ") + QString::number(m_count);
}

QAccessible::State CloudSectionHeader::accessibleState() const
{
    QAccessible::State s;
    s.expandable = true;
    s.expanded = !m_collapsed;
    s.collapsed = m_collapsed;
    return s;
}

void CloudSectionHeader::accessiblePress()
{
    if (onTap)
        onTap();
}

void CloudSectionHeader::resizeEvent(QResizeEvent*)
{
    const int box = 24;
    // The box has the size given to setBoxSize. In a header 200 wide and 30 high the button lands
    // at x 172, y 3, which leaves 4 px at the right edge.
    m_add->setGeometry(width() - 4 - box, (height() - box) / 2, box, box);
}

void CloudSectionHeader::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), p.panel());
    if (m_dropHover || m_hovered) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(4, 1, -4, -1), 4, 4);
        // The drop highlight wins over the hover fill when both apply.
        painter.fillPath(path, m_dropHover ? p.field() : p.hover());
    }
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1));
        // The extra half pixel centres the 1 px pen on whole pixels, which keeps the focus ring
        // sharp at a scale of 1.
        painter.drawRoundedRect(QRectF(rect()).adjusted(4.5, 1.5, -4.5, -1.5), 4, 4);
    }
    qreal x = 8;
    AppIcons::paint(painter, QRectF(x, (height() - 14) / 2.0, 14, 14),
        m_collapsed ? kChevronRight : kChevronDown, p.textSecondary());
    x += 18;
    paintSolidIcon(painter, QRectF(x, (height() - 16) / 2.0, 16, 16), iconOf(m_section), p.accent(),
        p.onAccent());
    x += 22;
    painter.setFont(kitFont(12, 600));
    painter.setPen(p.text());
    const QFontMetricsF fm(painter.font());
    // The 32 px kept free are the add button's 24, its margin of 4 and a gap of 4.
    const qreal right = width() - 32;
    // The 30 px held back are the gap of 6 and 24 for the count. At a width of 200, x is 48 and
    // right is 168, so a long title is cut at 90 and the count starts at 144.
    const qreal titleWidth = std::min(fm.horizontalAdvance(m_title), right - x - 30);
    paintElidedText(painter, QRectF(x, 0, titleWidth, height()), m_title, Qt::AlignVCenter);
    x += titleWidth + 6;
    painter.setFont(kitFont(11));
    painter.setPen(p.textMuted());
    paintElidedText(
        painter, QRectF(x, 0, right - x, height()), QString::number(m_count), Qt::AlignVCenter);
}

void CloudSectionHeader::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void CloudSectionHeader::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void CloudSectionHeader::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the header, after sliding off it, does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
        onTap();
}

void CloudSectionHeader::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (onTap)
            onTap();
        return;
    default:
        break;
    }
    if (isMenuKey(event) || event->key() == Qt::Key_Plus) {
        if (onAdd)
            onAdd(m_add);
        return;
    }
    // The base class ignores the key, which lets it travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

void CloudSectionHeader::dragEnterEvent(QDragEnterEvent* event)
{
    // The payload is judged once on entry and the answer is kept in m_dropHover, which
    // dragMoveEvent repeats without decoding the payload again for each movement.
    const auto payload = takenDrop(event->mimeData(), drops);
    if (!payload) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_dropHover = true;
    update();
}

void CloudSectionHeader::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_dropHover)
        event->acceptProposedAction();
    else
        event->ignore();
}

void CloudSectionHeader::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropHover = false;
    update();
}

void CloudSectionHeader::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight has to be cleared here.
    m_dropHover = false;
    update();
    // Only the flag was kept since entry, so the payload is decoded and checked afresh against the
    // present state.
    const auto payload = takenDrop(event->mimeData(), drops);
    if (!payload) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (drops.drop)
        drops.drop(*payload);
}

// --- folder and item rows ------------------------------------------------------------------------

CloudRow::CloudRow(QWidget* parent)
    : QWidget(parent)
    , m_fill(new AppIconButton(
          kFillIcon, 14, [] { return tx(u"Fill into quick commands", u"填入快捷命令"); }, this))
    , m_more(new AppIconButton(
          kMoreIcon, 14, [] { return tx(u"More actions", u"更多操作"); }, this))
    , m_cloudMark(new GlyphView(
          AppIcons::cloud, 14, [] { return kitPalette().textMuted(); }, this))
    , m_lostMark(new GlyphView(
          AppIcons::alert, 14, [] { return kitPalette().dangerText(); }, this))
    , m_heldMark(new GlyphView(
          AppIcons::alert, 14, [] { return kitPalette().warningText(); }, this))
{
    m_cloudMark->hide();
    m_lostMark->hide();
    m_heldMark->hide();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // The buttons take no focus, so a click on one leaves the keyboard focus where it was and Tab
    // passes from row to row.
    m_fill->setFocusPolicy(Qt::NoFocus);
    m_more->setFocusPolicy(Qt::NoFocus);
    m_fill->hide();
    m_more->hide();
    connect(m_fill, &QAbstractButton::clicked, this, [this] {
        if (onFill)
            onFill();
    });
    connect(m_more, &QAbstractButton::clicked, this, [this] {
        if (onMore)
            onMore(m_more);
    });
    m_fillAnimation.setDuration(200);
    // Each step of the fade is stored in m_shownFill, the colour paintEvent draws and the one an
    // interrupted fade continues from.
    connect(&m_fillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shownFill = v.value<QColor>();
        update();
    });
}

int CloudRow::indentOf(int depth)
{
    // Depth 0 gives 24 and depth 2 gives 56. From depth 5 on the indent stays at 104, so deep
    // folders do not push the name out of the row.
    return 8 + 16 * (std::min(depth, 5) + 1);
}

void CloudRow::setInputs(const CloudRowInputs& inputs)
{
    // The comparison must come before m_in is overwritten, as it needs the old values. Object
    // names are rebuilt only when the row comes to stand for something else.
    const bool renamed
        = inputs.key != m_in.key || inputs.section != m_in.section || inputs.folder != m_in.folder;
    m_in = inputs;
    if (renamed) {
        const QString word = cloudSectionKey(m_in.section);
        setObjectName(m_in.folder
                ? QStringLiteral("cloud.") + word + QStringLiteral(".folder-") + m_in.key
                : QStringLiteral("cloud.") + word + QStringLiteral("-") + m_in.key);
        m_fill->setObjectName(QStringLiteral("cloud.fill-") + m_in.key);
        m_more->setObjectName(QStringLiteral("cloud.more-") + m_in.key);
        m_cloudMark->setObjectName(QStringLiteral("cloud.badge-") + m_in.key);
        m_lostMark->setObjectName(QStringLiteral("cloud.lost-") + m_in.key);
        m_heldMark->setObjectName(QStringLiteral("cloud.held-") + m_in.key);
    }
    m_cloudMark->setToolTip(tx(u"Cloud only", u"仅云端"));
    m_cloudMark->setAccessibleName(m_cloudMark->toolTip());
    m_lostMark->setToolTip(tx(u"Contents missing", u"内容丢失"));
    m_lostMark->setAccessibleName(m_lostMark->toolTip());
    // The held text can change while the key stays the same, so it is set on each call and not
    // only after a rename. An item that is not held gets an empty tooltip.
    m_heldMark->setToolTip(m_in.held.value_or(QString()));
    m_heldMark->setAccessibleName(m_heldMark->toolTip());
    // A row can change from folder to item through its inputs, so this is set again each time.
    setAcceptDrops(m_in.folder);
    setToolTip(m_in.tooltip);
    setToolTipDuration(-1);
    updateButtons();
    animateFill();
    update();
}

void CloudRow::setMenuOpen(bool open)
{
    // While the menu is open, an item keeps its buttons and hover fill even if the pointer has
    // left the row. The flag stays until this is called again with false.
    m_menuOpen = open;
    updateButtons();
    animateFill();
}

QString CloudRow::accessibleLabel() const
{
    // The marks are only icons on screen, so their meaning is added in words: a cloud-only item
    // "a.txt" reads "a.txt, Cloud only".
    QString label = m_in.name;
    if (!m_in.note.isEmpty())
        label += QStringLiteral(", ") + m_in.note;
    if (m_in.cloudOnly)
        label += QStringLiteral(", ") + tx(u"Cloud only", u"仅云端");
    if (m_in.lost)
        label += QStringLiteral(", ") + tx(u"Contents missing", u"内容丢失");
    if (m_in.held)
        label += QStringLiteral(", ") + *m_in.held;
    return label;
}

QAccessible::State CloudRow::accessibleState() const
{
    QAccessible::State s;
    s.selectable = true;
    s.selected = m_in.selected;
    if (m_in.folder) {
        s.expandable = true;
        s.expanded = !m_in.collapsed;
        s.collapsed = m_in.collapsed;
    }
    return s;
}

void CloudRow::accessiblePress()
{
    if (onTap)
        onTap();
}

QColor CloudRow::wantedFill() const
{
    const AppPalette& p = kitPalette();
    // Selection and the drop highlight share one fill and outrank hover. An open menu counts only
    // for items, since folders show no buttons.
    if (m_in.selected || m_dropHover)
        return p.field();
    if (m_hovered || (!m_in.folder && m_menuOpen))
        return p.hover();
    return QColor(Qt::transparent);
}

void CloudRow::animateFill()
{
    const QColor wanted = wantedFill();
    // The wanted colour is compared with the end of the fade and not with the colour on screen, so
    // further calls during a fade do not restart it.
    if (m_fillAnimation.endValue().value<QColor>() == wanted && m_shownFill.isValid())
        return;
    m_fillAnimation.stop();
    // A hidden row, or one that has no colour yet, takes the colour at once. The end value is
    // recorded all the same, because the check above relies on it next time.
    if (!isVisible() || !m_shownFill.isValid()) {
        m_shownFill = wanted;
        m_fillAnimation.setEndValue(wanted);
        return;
    }
    // Starting from the colour on screen avoids a jump when the pointer leaves in the middle of a
    // fade.
    m_fillAnimation.setStartValue(m_shownFill);
    m_fillAnimation.setEndValue(wanted);
    m_fillAnimation.start();
}

void CloudRow::updateButtons()
{
    const bool active = !m_in.folder && (m_hovered || m_menuOpen);
    m_fill->setVisible(active && m_in.section == CloudSection::script);
    m_more->setVisible(active);
    const int box = 22;
    const int y = (kHeight - box) / 2;
    // In a row 200 wide the more button gets x 174 and the fill button x 150, with 2 px between
    // them.
    int x = width() - 4 - box;
    m_more->setGeometry(x, y, box, box);
    x -= box + 2;
    m_fill->setGeometry(x, y, box, box);
    // The marks stay while the buttons show, so that their tooltips can be read.
    m_heldMark->setVisible(!m_in.folder && m_in.held.has_value());
    m_cloudMark->setVisible(!m_in.folder && m_in.cloudOnly);
    m_lostMark->setVisible(!m_in.folder && m_in.lost);
    // The buttons must be placed before this call, because iconsRight reads their positions.
    int right = iconsRight();
    const int markY = (kHeight - 14) / 2;
    // The marks are laid from right to left, each taking 14 px and a gap of 6. In an active script
    // row 200 wide, right starts at 146, so the first mark stands at 132 and the second at 112.
    for (GlyphView* mark : {m_heldMark, m_lostMark, m_cloudMark}) {
        // isVisibleTo asks whether the mark would show along with the row. isVisible would be
        // false for all of them until the row itself is on screen, and they would stay unplaced.
        if (!mark->isVisibleTo(this))
            continue;
        mark->setGeometry(right - 14, markY, 14, 14);
        right -= 14 + 6;
    }
}

int CloudRow::iconsRight() const
{
    const bool active = !m_in.folder && (m_hovered || m_menuOpen);
    // In a row 200 wide this gives 188 at rest, 170 for an active file or note and 146 for an
    // active script, whose fill button stands further left.
    if (!active)
        return width() - 4 - 8;
    return (m_in.section == CloudSection::script ? m_fill : m_more)->x() - 4;
}

void CloudRow::resizeEvent(QResizeEvent*)
{
    updateButtons();
}

void CloudRow::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, width() - 4, kHeight);
    if (m_shownFill.isValid() && m_shownFill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(box.adjusted(4, 0, 0, 0), 4, 4);
        painter.fillPath(path, m_shownFill);
    }
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1));
        painter.drawRoundedRect(box.adjusted(4.5, 0.5, -0.5, -0.5), 4, 4);
    }
    qreal x = indentOf(m_in.depth);
    const qreal mid = kHeight / 2.0;
    if (m_in.folder)
        AppIcons::paint(painter, QRectF(x, mid - 7, 14, 14),
            m_in.collapsed ? kChevronRight : kChevronDown, p.textSecondary());
    // Items leave the chevron's place empty, so their icons line up with those of folders at the
    // same depth. At depth 0 the chevron is at 24, the icon at 48 and the name at 72.
    x += 16 + 8;
    if (m_in.folder)
        paintSolidIcon(
            painter, QRectF(x, mid - 8, 16, 16), SolidIconKind::folder, p.accent(), p.onAccent());
    else
        AppIcons::paint(painter, QRectF(x, mid - 7, 14, 14), itemIconOf(m_in.section), p.accent());
    x += 16 + 8;

    // The marks are child views (see updateButtons); the name and note end before them.
    qreal right = iconsRight();
    const bool active = !m_in.folder && (m_hovered || m_menuOpen);
    // This must take off the same 14 + 6 per visible mark as updateButtons, or the text would run
    // under the marks.
    for (const GlyphView* mark : {m_heldMark, m_lostMark, m_cloudMark})
        if (mark->isVisibleTo(this))
            right -= 14 + 6;
    // The note gives way while the buttons show, which leaves its room to the name.
    if (!active) {
        if (!m_in.note.isEmpty()) {
            painter.setFont(kitFont(11));
            // A folder's note may take up to 88 px, an item's up to half of what is left. With x
            // at 72 and right at 188, an item's note is cut at 58.
            const qreal limit = m_in.folder ? 88 : std::max<qreal>(0, (right - x) / 2);
            const qreal w
                = std::min(QFontMetricsF(painter.font()).horizontalAdvance(m_in.note) + 1, limit);
            painter.setPen(p.textMuted());
            paintElidedText(painter, QRectF(right - w, 0, w, kHeight), m_in.note,
                Qt::AlignVCenter | Qt::AlignRight);
            right -= w + 8;
        }
    }
    painter.setFont(kitFont(12));
    painter.setPen(p.text());
    paintElidedText(
        painter, QRectF(x, 0, std::max<qreal>(0, right - x), kHeight), m_in.name, Qt::AlignVCenter);
}

void CloudRow::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    updateButtons();
    animateFill();
}

void CloudRow::leaveEvent(QEvent*)
{
    m_hovered = false;
    updateButtons();
    animateFill();
}

void CloudRow::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The focus ring is drawn in paintEvent, so gaining or losing focus needs a repaint.
    update();
}

void CloudRow::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void CloudRow::mousePressEvent(QMouseEvent* event)
{
    // A left press is only remembered, since it may become a tap or a drag. A right press opens
    // the menu at once and is not recorded, so its release is no tap.
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position().toPoint();
    else if (event->button() == Qt::RightButton && onMenu)
        onMenu(event->globalPosition().toPoint());
}

void CloudRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Each click is a tap; the sidebar tells single from double by its own clock.
    mousePressEvent(event);
}

void CloudRow::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressAt || !(event->buttons() & Qt::LeftButton))
        return;
    // Small movements below the platform's drag distance still count as part of a tap.
    if ((event->position().toPoint() - *m_pressAt).manhattanLength()
        < QApplication::startDragDistance())
        return;
    // Forgetting the press before the drag keeps later movement from starting a second one and a
    // later release from counting as a tap.
    m_pressAt.reset();
    startDrag();
}

void CloudRow::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap needs a left press that began on this row, did not turn into a drag and ended inside
    // it.
    const bool tap = m_pressAt.has_value() && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    m_pressAt.reset();
    if (tap && onTap)
        onTap();
}

void CloudRow::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (onTap)
            onTap();
        return;
    default:
        break;
    }
    if (isMenuKey(event)) {
        // A key press has no pointer position, so the menu is asked for at the row's lower edge,
        // level with its indent.
        if (onMenu)
            onMenu(mapToGlobal(QPoint(indentOf(m_in.depth), kHeight)));
        return;
    }
    QWidget::keyPressEvent(event);
}

void CloudRow::startDrag()
{
    CloudDragged payload;
    payload.section = m_in.section;
    // The key holds a folder's path or an item's id, and the field chosen here tells decode which
    // of them it is.
    if (m_in.folder)
        payload.folder = m_in.key;
    else
        payload.itemId = m_in.key;
    auto* mime = new QMimeData;
    mime->setData(CloudDragged::kMimeType, payload.encode());

    // The chip that follows the pointer: the row's name on the elevated fill.
    const AppPalette& p = kitPalette();
    const QFont font = kitFont(12);
    const QFontMetricsF fm(font);
    // The name gets 10 px on each side, up to 240 in total: a name 100 wide gives a chip of 120,
    // and one 300 wide is elided.
    const int w = int(std::min<qreal>(240, fm.horizontalAdvance(m_in.name) + 20));
    const int h = int(fm.height() + 10);
    const qreal dpr = devicePixelRatioF();
    // The chip has a margin of 4 px all round, where the shadow, drawn 2 px lower, can show. The
    // size is in device pixels: at a ratio of 2, a chip 120 wide needs a pixmap of 256.
    QPixmap chip(QSize(w + 8, h + 8) * dpr);
    chip.setDevicePixelRatio(dpr);
    chip.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is handed to the drag.
        QPainter painter(&chip);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor shadow = p.text();
        shadow.setAlphaF(0.15);
        QPainterPath under;
        under.addRoundedRect(QRectF(4, 6, w, h), 4, 4);
        painter.fillPath(under, shadow);
        QPainterPath body;
        body.addRoundedRect(QRectF(4, 4, w, h), 4, 4);
        painter.fillPath(body, p.elevated());
        painter.setFont(font);
        painter.setPen(p.text());
        paintElidedText(painter, QRectF(14, 4, w - 20, h), m_in.name, Qt::AlignVCenter);
    }
    auto* drag = new QDrag(this);
    // The drag takes ownership of the mime data, and Qt disposes of the drag object once the
    // operation is over.
    drag->setMimeData(mime);
    drag->setPixmap(chip);
    drag->setHotSpot(QPoint(0, 0));
    // This call returns only when the drag has ended, and events are handled meanwhile, so the
    // row's inputs may change. The payload was encoded beforehand and stays as it was. The result
    // is not used, because the move is made by the target's drop hook.
    drag->exec(Qt::MoveAction);
}

bool CloudRow::acceptsDrops() const
{
    return m_in.folder;
}

void CloudRow::dragEnterEvent(QDragEnterEvent* event)
{
    // An item row takes no payload, even one that its hooks would accept.
    const auto payload = acceptsDrops() ? takenDrop(event->mimeData(), drops) : std::nullopt;
    if (!payload) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    m_dropHover = true;
    animateFill();
}

void CloudRow::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_dropHover)
        event->acceptProposedAction();
    else
        event->ignore();
}

void CloudRow::dragLeaveEvent(QDragLeaveEvent*)
{
    m_dropHover = false;
    animateFill();
}

void CloudRow::dropEvent(QDropEvent* event)
{
    m_dropHover = false;
    animateFill();
    // The row may have become an item since the drag entered, so both the kind of row and the
    // payload are checked again.
    const auto payload = acceptsDrops() ? takenDrop(event->mimeData(), drops) : std::nullopt;
    if (!payload) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (drops.drop)
        drops.drop(*payload);
}

} // namespace tarnwick

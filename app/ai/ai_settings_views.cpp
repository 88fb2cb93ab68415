/*
 * Builds and paints the small widgets of a settings page: a selectable tile, a wrapping row of
 * items, a connection test's result box, a removable chip and a drop-down button. The tile, the
 * chip and the button change no setting themselves. They pass a click or key press to a callback,
 * and the tile's selection and the button's label change only when their owner calls setSelected()
 * or setCurrent(). The button's choice arrives later, through a coroutine that waits on the menu.
 * Painting reads kitPalette() afresh each time, so no colour is stored for it.
 */
#include "ai/ai_settings_views.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/app_menu.h"
#include "widgets/app_tag.h"
#include "widgets/glyph_view.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/radio_dot.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kChevronDown {0xE06D};
constexpr AppIcon kCross {0xE1B2};

// Both parameters are taken by value because the coroutine outlives the call that starts it. The
// QPointer turns null if the button is destroyed while the menu is open.
QCoro::Task<void> runSelectMenu(
    QPointer<SelectButton> button, std::vector<AppMenuEntry<QString>> entries)
{
    // The menu opens 4 pixels below the button's lower left corner, in window coordinates. A
    // button 30 high at (20, 100) in its window gives (20, 134).
    const auto chosen = co_await showAppMenu<QString>(button,
        button->mapTo(button->window(), QPoint(0, button->height() + 4)), std::move(entries));
    // The button must be tested first, since onChosen is its member and may have gone with it
    // during the wait. A menu that yields no value changes nothing.
    if (!button || !chosen || !button->onChosen)
        co_return;
    button->onChosen(*chosen);
}

} // namespace

ChoiceTile::ChoiceTile(ChoiceTileOptions options, QWidget* parent)
    : QWidget(parent)
    , m_selected(options.selected)
    , m_title(options.title)
    , m_onTap(std::move(options.onTap))
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    QWidget* leading = options.leading;
    // Only a tile without a leading widget of its own gets a radio dot, so setSelected() has to
    // test m_dot before using it.
    if (!leading) {
        m_dot = new RadioDot(m_selected);
        leading = m_dot;
    }
    // Clicks on the leading widget fall through to the tile, whose mouseReleaseEvent() handles
    // them.
    leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(leading, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* title = static_cast<QLabel*>(
        kitLabel(options.title, options.mono ? kitMonoFont(13) : kitFont(14, 500), InkRole::text));
    // Wrapped rather than cut off in a narrow tile.
    title->setWordWrap(true);
    titleRow->addWidget(title, 1);
    if (!options.tag.isEmpty())
        titleRow->addWidget(new AppTag(options.tag, AppTone::neutral));
    column->addLayout(titleRow);
    auto* hint = static_cast<QLabel*>(kitLabel(options.hint, kitFont(12), InkRole::textSecondary));
    hint->setWordWrap(true);
    column->addWidget(hint);
    // Takes up spare height, so title and hint stay at the top when the tile is made taller than
    // its text.
    column->addStretch(1);
    // The nested layouts belong to no widget until this call, which makes the tile the parent of
    // the labels and the tag.
    row->addLayout(column, 1);
    setAccessibleDescription(
        options.tag.isEmpty() ? options.hint : options.tag + QStringLiteral(" · ") + options.hint);
}

void ChoiceTile::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    if (m_dot)
        m_dot->setSelected(selected);
    // This names the flag that changed, not its new value, so checked is set even when the tile is
    // being deselected. The value itself comes from accessibleState().
    QAccessible::State changed;
    changed.checked = true;
    notifyAccessibleState(this, changed);
    update();
}

QAccessible::State ChoiceTile::accessibleState() const
{
    QAccessible::State state;
    state.checkable = true;
    state.checked = m_selected;
    return state;
}

void ChoiceTile::tap()
{
    if (m_onTap)
        m_onTap();
}

void ChoiceTile::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel inwards, a 1 pixel line centred on the path covers whole pixels: at 0.5 it
    // spans 0 to 1.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (m_selected)
        painter.fillPath(path, p.currentSurface());
    painter.setPen(QPen(m_selected ? p.accent() : (hasFocus() ? p.borderStrong() : p.border()),
        m_selected || hasFocus() ? 1.5 : 1));
    painter.drawPath(path);
}

void ChoiceTile::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the tile and released outside does not count as a tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
}

void ChoiceTile::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter) {
        tap();
        return;
    }
    // The base class ignores the event, which lets other keys travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

FlowBox::FlowBox(int spacing, QWidget* parent)
    : QWidget(parent)
    , m_spacing(spacing)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a parent layout would not call heightForWidth(), and wrapped rows would
    // get no extra height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FlowBox::addWidget(QWidget* widget)
{
    widget->setParent(this);
    m_items << widget;
    // setParent() hides a widget, so it has to be shown again.
    widget->show();
    updateGeometry();
}

// Measuring and moving share this one pass, so the reported height matches the real layout. With
// width 200, spacing 6 and items 24 high and 90, 80 and 60 wide, the second starts at 96 and ends
// at 176. The third would end at 242, so it wraps to y = 30, and the result is 54.
int FlowBox::place(int width, bool apply) const
{
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (QWidget* item : m_items) {
        const QSize size
            = item->sizeHint().expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
        const int w = std::min(size.width(), std::max(1, width));
        // The test for x > 0 keeps a row's first item in place, however narrow the box, so no
        // empty row arises.
        if (x > 0 && x + w > width) {
            x = 0;
            y += rowHeight + m_spacing;
            rowHeight = 0;
        }
        // An item narrowed to the box may need more lines, so its height is asked for at the width
        // it really gets.
        const int h = item->hasHeightForWidth() ? item->heightForWidth(w) : size.height();
        if (apply)
            item->setGeometry(x, y, w, h);
        x += w + m_spacing;
        rowHeight = std::max(rowHeight, h);
    }
    return m_items.isEmpty() ? 0 : y + rowHeight;
}

int FlowBox::heightForWidth(int width) const
{
    return place(width, false);
}

QSize FlowBox::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return {w, place(w, false)};
}

void FlowBox::resizeEvent(QResizeEvent*)
{
    // A new minimum height can cause another resize. The comparison ends that chain once the
    // height fits the rows.
    const int height = place(width(), true);
    if (height != this->height())
        setMinimumHeight(height);
}

QWidget* makeProbeResult(const protocol::AiProbe& probe)
{
    class Box final : public QWidget {
    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(kitPalette().border(), 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
    };
    auto* box = new Box;
    box->setObjectName(QStringLiteral("ai.probe"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(6);
    auto line = [column](bool good, const QString& text, const QString& key) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(
            new GlyphView(good ? AppIcons::check : kCross, 14,
                [good] { return good ? kitPalette().success() : kitPalette().danger(); }),
            0, Qt::AlignTop);
        auto* label = static_cast<QLabel*>(kitLabel(text, kitFont(13), InkRole::text));
        label->setObjectName(key);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(label, 1);
        column->addLayout(row);
    };
    // The reply holds the model's answer when the chat worked and the reason when it failed.
    const QString reply = QString::fromStdString(probe.reply);
    line(probe.chatOk,
        probe.chatOk ? tx(u"Chat works. The model replied: ", u"对话正常,模型回复:") + reply
                     : tx(u"Chat failed: ", u"对话失败:") + reply,
        QStringLiteral("ai.probe.chat"));
    // An unchecked tool test gets no line at all, rather than being shown as failed.
    if (probe.toolsChecked)
        line(probe.toolsOk,
            probe.toolsOk ? tx(u"Tool calls work, so the AI can run commands on the server",
                u"支持工具调用,AI 可以在服务器上执行命令")
                          : tx(u"Tool calls are unavailable: ", u"工具调用不可用:")
                    + QString::fromStdString(probe.toolsError)
                    + tx(u". The AI can chat but cannot run commands",
                        u"。AI 只能对话,不能执行命令"),
            QStringLiteral("ai.probe.tools"));
    return box;
}

AllowChip::AllowChip(const QString& entry, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ai.allow.") + entry);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 2, 2, 2);
    row->setSpacing(2);
    row->addWidget(kitLabel(entry, kitMonoFont(12), InkRole::text));
    auto* mark = new GlyphView(kCross, 12, [] { return kitPalette().textSecondary(); });
    auto* remove = new HoverTap(mark, std::move(onRemove), true, QMargins(3, 3, 3, 3), 3);
    const QString tip = tx(u"Remove ", u"移除 ") + entry;
    remove->setToolTip(tip);
    remove->setAccessibleName(tip);
    // This name is the same in every chip, so a lookup has to start from the chip, whose own name
    // contains the entry.
    remove->setObjectName(QStringLiteral("ai.allow.remove"));
    row->addWidget(remove);
}

void AllowChip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, kitPalette().field());
}

SelectButton::SelectButton(
    const QString& key, const QString& labelKey, const QString& tooltip, QWidget* parent)
    : QWidget(parent)
    , m_label(new QLabel)
    , m_leadingSlot(new QWidget)
{
    setObjectName(key);
    setToolTip(tooltip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 8, 0);
    row->setSpacing(6);
    new QHBoxLayout(m_leadingSlot);
    m_leadingSlot->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_leadingSlot);
    m_label->setObjectName(labelKey);
    // Keeps a label containing markup characters from being rendered as rich text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(kitFont(13));
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(m_label, 1);
    row->addWidget(new GlyphView(kChevronDown, 14, [] { return kitPalette().textSecondary(); }));
}

void SelectButton::setEntries(std::vector<Entry> entries)
{
    m_entries = std::move(entries);
}

// Takes ownership of the leading widget and deletes the previous one first, so each call needs a
// new widget or null. With null the slot is hidden, and the row leaves no gap for it.
void SelectButton::setCurrent(const QString& label, QWidget* leading)
{
    m_label->setText(label);
    followPalette(m_label, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText, theme.text());
    });
    delete m_leading;
    m_leading = leading;
    m_leadingSlot->setVisible(leading != nullptr);
    if (leading)
        m_leadingSlot->layout()->addWidget(leading);
}

QString SelectButton::currentLabel() const
{
    return m_label->text();
}

// Builds a fresh list at each opening, so a later setEntries() does not affect a menu already
// showing. Item keys extend the button's name: "model" with the value "a" gives "model.a".
void SelectButton::open()
{
    std::vector<AppMenuEntry<QString>> entries;
    for (const Entry& entry : m_entries) {
        AppMenuItem<QString> item;
        item.value = entry.value;
        item.label = entry.label;
        item.leading = entry.leading;
        item.key = objectName() + QLatin1Char('.') + entry.value;
        entries.emplace_back(std::move(item));
    }
    // The task is not awaited: open() returns while the menu is still up, and the choice arrives
    // through onChosen.
    runSelectMenu(this, std::move(entries));
}

void SelectButton::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(path, p.field());
    if (hasFocus()) {
        painter.setPen(QPen(p.accent(), 1.5));
        painter.drawPath(path);
    }
}

void SelectButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        open();
}

void SelectButton::keyPressEvent(QKeyEvent* event)
{
    // The Down key opens the menu too, in addition to the keys that tap a tile.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return
        || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Down) {
        open();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace tarnwick

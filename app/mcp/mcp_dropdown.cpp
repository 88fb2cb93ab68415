/*
 * Paints the closed box by hand around a child label and hands each click to openMenu, which
 * starts the menu coroutine. A pick travels from runMenu through choose to the m_onChoose
 * callback. The control does not change its own value on a pick, so the box shows the new choice
 * only once setValue is called. The text shown is looked up in m_options by m_value, so a change
 * to either has to end in setValue.
 */
#include "mcp/mcp_dropdown.h"

#include "theme/app_icons.h"
#include "widgets/app_menu.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>

namespace tarnwick {

namespace {

constexpr AppIcon kChevron {0xE06D};

// Holds a QPointer because the drop-down may be destroyed while the menu is open; the options come
// by value and live in the coroutine's frame.
QCoro::Task<void> runMenu(QPointer<McpDropdown> dropdown, McpDropdown::Options options)
{
    std::vector<AppMenuEntry<int>> entries;
    for (const auto& [value, label] : options)
        entries.push_back(AppMenuItem<int> {value, label});
    const QPoint at = dropdown->mapTo(dropdown->window(), QPoint(0, dropdown->height() + 4));
    const auto chosen = co_await showAppMenu<int>(dropdown, at, std::move(entries));
    if (chosen && dropdown)
        dropdown->choose(*chosen);
}

} // namespace

McpDropdown::McpDropdown(const QString& valueKey, const QString& tooltip, int value,
    Options options, std::function<void(int)> onChoose, QWidget* parent)
    : QAbstractButton(parent)
    , m_value(value)
    , m_options(std::move(options))
    , m_onChoose(std::move(onChoose))
    , m_label(new QLabel(this))
{
    setToolTip(tooltip);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    m_label->setObjectName(valueKey);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(kitFont(13));
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    // The wide right margin keeps the text clear of the chevron, which paintEvent draws from
    // width() - 26 to width() - 12.
    row->setContentsMargins(10, 0, 30, 0);
    row->addWidget(m_label);
    setFixedHeight(32);
    setValue(value);
    connect(this, &QAbstractButton::clicked, this, &McpDropdown::openMenu);
}

QString McpDropdown::shownText() const
{
    for (const auto& [value, label] : m_options)
        if (value == m_value)
            return label;
    return {};
}

void McpDropdown::setValue(int value)
{
    m_value = value;
    m_label->setText(shownText());
    followPalette(m_label, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, theme.text());
    });
    update();
}

void McpDropdown::setOptions(Options options)
{
    m_options = std::move(options);
    // Applies the current value again so that a changed label shows. A value the new options lack
    // is kept, and the box is then blank.
    setValue(m_value);
}

void McpDropdown::choose(int value)
{
    if (m_onChoose)
        m_onChoose(value);
}

void McpDropdown::openMenu()
{
    runMenu(this, m_options);
}

QSize McpDropdown::sizeHint() const
{
    // 44 is the two side margins, 10 and 30, plus 4 spare: a label 150 wide asks for 194, one 100
    // wide gets the minimum of 160.
    return {std::max(160, m_label->sizeHint().width() + 44), 32};
}

void McpDropdown::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void McpDropdown::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto& palette = kitPalette();
    p.setPen(hasFocus() ? palette.accent() : Qt::transparent);
    p.setBrush(palette.field());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    AppIcons::paint(
        p, QRectF(width() - 26, (height() - 14) / 2.0, 14, 14), kChevron, palette.textSecondary());
}

} // namespace tarnwick

/*
 * Draws the text line and the framed card and builds the spinner box. In BeaconText, linesAt
 * decides how the text is divided; height, tooltip and painting all ask it, so they agree for a
 * given width. Changing the text or the break rule also calls updateGeometry, because the layout
 * has to ask for sizes again, while a new role or colour only repaints.
 */
#include "beacon/beacon_view_parts.h"

#include "beacon/beacon_parts.h"
#include "l10n/localization.h"

#include <QGridLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tarnwick {

BeaconText::BeaconText(QString text, QFont font, InkRole role, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_role(role)
{
    setFont(font);
    setAccessibleName(m_text);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BeaconText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    followToolTip();
    updateGeometry();
    update();
}

void BeaconText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    followToolTip();
}

void BeaconText::followToolTip()
{
    const QFontMetrics fm(font());
    bool cut = false;
    for (const QString& line : linesAt(width()))
        cut = cut || fm.horizontalAdvance(line) > width() + 1;
    setToolTip(cut ? m_text : QString());
}

void BeaconText::setRole(InkRole role)
{
    if (role == m_role)
        return;
    m_role = role;
    update();
}

void BeaconText::setColor(std::optional<QColor> color)
{
    m_color = std::move(color);
    update();
}

void BeaconText::setBreakAt(const QString& separator)
{
    m_separator = separator;
    QSizePolicy policy = sizePolicy();
    // Keeps the size policy in step with hasHeightForWidth, which turns on the same condition.
    policy.setHeightForWidth(!separator.isEmpty());
    setSizePolicy(policy);
    updateGeometry();
}

QStringList BeaconText::linesAt(int width) const
{
    if (m_separator.isEmpty())
        return {m_text};
    const QFontMetrics fm(font());
    const QStringList parts = m_text.split(m_separator);
    QStringList lines;
    QString line;
    for (const QString& part : parts) {
        if (lines.isEmpty() && line.isEmpty()) {
            line = part;
            continue;
        }
        const QString longer = line + m_separator + part;
        // Lines are filled greedily. With parts A, B and C, where A and B joined fit but adding C
        // does not, the result is two lines: A with B, then C. The 2 px match the margin in
        // sizeHint, so a widget given its hinted width keeps one line.
        if (fm.horizontalAdvance(longer) + 2 <= width) {
            line = longer;
        } else {
            lines << line;
            line = part;
        }
    }
    lines << line;
    return lines;
}

QSize BeaconText::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text) + 2, fm.height()};
}

QSize BeaconText::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    if (!m_separator.isEmpty()) {
        int widest = 0;
        // No break can fall inside a part, so the widest one sets the minimum.
        for (const QString& part : m_text.split(m_separator))
            widest = std::max(widest, fm.horizontalAdvance(part) + 2);
        return {widest, fm.height()};
    }
    // Without a separator the text may shrink to 24 px and be cut; a shorter text keeps its own
    // width as the minimum.
    return {std::min(sizeHint().width(), 24), fm.height()};
}

int BeaconText::heightForWidth(int width) const
{
    return int(linesAt(width).size()) * QFontMetrics(font()).height();
}

void BeaconText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppPalette& pal = kitPalette();
    QColor ink = m_role == InkRole::text ? pal.text()
        : m_role == InkRole::textMuted   ? pal.textMuted()
        : m_role == InkRole::dangerText  ? pal.dangerText()
                                         : pal.textSecondary();
    // An explicit colour wins over the role; clearing it brings the role's ink back.
    p.setPen(m_color.value_or(ink));
    p.setFont(font());
    const QStringList lines = linesAt(width());
    if (lines.size() == 1) {
        paintElidedText(p, rect(), m_text, Qt::AlignLeft | Qt::AlignVCenter);
        return;
    }
    const int lineHeight = QFontMetrics(font()).height();
    for (int i = 0; i < lines.size(); ++i)
        paintElidedText(p, QRect(0, i * lineHeight, width(), lineHeight), lines[i],
            Qt::AlignLeft | Qt::AlignVCenter);
}

BeaconCard::BeaconCard(QWidget* parent)
    : QWidget(parent)
{
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(14, 12, 14, 12);
    l->setSpacing(8);
}

QVBoxLayout* BeaconCard::column() const
{
    // The cast rests on the constructor having installed a QVBoxLayout.
    return static_cast<QVBoxLayout*>(layout());
}

void BeaconCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    kitPalette().block().paint(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

QWidget* beaconCentredSpinner(const QString& key, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(key);
    auto* grid = new QGridLayout(box);
    grid->addWidget(beaconSpinner(22), 0, 0, Qt::AlignCenter);
    return box;
}

} // namespace tarnwick

#include "beacon_parts.h"

#include "widgets/app_button.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace tarnwick {

BeaconSpinner::BeaconSpinner(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("…"));
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void BeaconSpinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, m_size / 8.0);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    p.setPen(QPen(kitPalette().border(), pen));
    p.drawEllipse(box);
    p.setPen(QPen(kitPalette().accent(), pen, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, -m_angle * 16, 100 * 16);
}

void BeaconSpinner::showEvent(QShowEvent* event)
{
    m_timer->start();
    QWidget::showEvent(event);
}

void BeaconSpinner::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

QLabel* beaconNote(const QString& text, QWidget* parent)
{
    auto* label
        = static_cast<QLabel*>(kitLabel(text, kitSmallBodyFont(), InkRole::textMuted, parent));
    label->setWordWrap(true);
    return label;
}

QLabel* beaconText(const QString& text, QWidget* parent)
{
    auto* label = static_cast<QLabel*>(kitLabel(text, kitFont(14), InkRole::text, parent));
    label->setWordWrap(true);
    return label;
}

void beaconRefit(QWidget* dialog)
{
    if (!dialog)
        return;
    QTimer::singleShot(0, dialog, [dialog] {
        QResizeEvent event(dialog->size(), dialog->size());
        QApplication::sendEvent(dialog, &event);
    });
}

QWidget* beaconButtonRow(std::initializer_list<AppButton*> buttons, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    layout->addStretch(1);
    for (AppButton* button : buttons)
        if (button)
            layout->addWidget(button);
    return row;
}

} // namespace tarnwick

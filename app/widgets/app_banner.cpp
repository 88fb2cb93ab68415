#include "widgets/app_banner.h"

#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tarnwick {

namespace {

// The banner's icon, drawn in the tone's ink.
class ToneGlyph final : public QWidget {
public:
    ToneGlyph(AppIcon icon, AppTone tone, int size, QWidget* parent)
        : QWidget(parent), m_icon(icon), m_tone(tone)
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        AppIcons::paint(painter, QRectF(rect()), m_icon, AppToneColors::ink(m_tone, kitPalette()));
    }

private:
    AppIcon m_icon;
    AppTone m_tone;
};

}  // namespace

AppBanner::AppBanner(const QString& text, AppTone tone, std::optional<AppIcon> icon,
                     QWidget* action, QWidget* parent)
    : QWidget(parent), m_tone(tone)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    if (icon)
        row->addWidget(new ToneGlyph(*icon, tone, 16, this), 0, Qt::AlignVCenter);
    auto* label = static_cast<QLabel*>(kitLabel(text, kitFont(12), InkRole::text, this));
    label->setWordWrap(true);
    label->setObjectName(QString());
    row->addWidget(label, 1);
    if (action)
        row->addWidget(action, 0, Qt::AlignVCenter);
}

void AppBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppToneColors::surface(m_tone, kitPalette()));
}

}  // namespace tarnwick

/*
 * Builds the band once as a single row and fills its background on each paint. The glyph gets a
 * function for its ink and the fill is looked up through kitPalette(), so the banner stores its
 * tone and no colour.
 */
#include "widgets/app_banner.h"

#include "widgets/breaking_label.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tarnwick {

AppBanner::AppBanner(const QString& text, AppTone tone, std::optional<AppIcon> icon,
    QWidget* action, QWidget* parent)
    : QWidget(parent)
    , m_tone(tone)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    if (icon)
        row->addWidget(
            new GlyphView(
                *icon, 16, [tone] { return AppToneColors::ink(tone, kitPalette()); }, this),
            0, Qt::AlignVCenter);
    // A long name in the text breaks where it must rather than widening the banner.
    auto* label = kitBreakingLabel(text, kitFont(12), InkRole::text, this);
    label->setObjectName(QString());
    // The stretch of 1 gives the text all the width left over, which pushes the action to the
    // right end.
    row->addWidget(label, 1);
    if (action)
        row->addWidget(action, 0, Qt::AlignVCenter);
}

void AppBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), AppToneColors::surface(m_tone, kitPalette()));
}

} // namespace tarnwick

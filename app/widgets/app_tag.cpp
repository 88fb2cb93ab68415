/*
 * Paints a label centred on a pill whose fill and ink come from the tone and one palette: the
 * tag's own if set, otherwise the kit's. The size hint and the painting measure with the font set
 * in the constructor.
 */
#include "widgets/app_tag.h"

#include "widgets/kit_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {
constexpr int kHeight = 22;
constexpr int kPadding = 9;
} // namespace

AppTag::AppTag(const QString& label, AppTone tone, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_tone(tone)
{
    setFont(kitFont(12));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AppTag::setOwnTheme(std::optional<AppThemeSpec> theme)
{
    // The palette is built once here and kept until the next call.
    m_ownPalette = theme ? std::make_shared<const AppPalette>(std::move(*theme)) : nullptr;
    update();
}

const AppPalette& AppTag::tagPalette() const
{
    return m_ownPalette ? *m_ownPalette : kitPalette();
}

QColor AppTag::inkColor() const
{
    return AppToneColors::ink(m_tone, tagPalette());
}

QSize AppTag::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_label) + 2 * kPadding, kHeight};
}

void AppTag::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(pill, AppToneColors::surface(m_tone, tagPalette()));
    painter.setPen(inkColor());
    // A tag squeezed to 50 px leaves 50 - 2 * 9 = 32 px for the shortened text.
    const QString shown = width() >= sizeHint().width()
        ? m_label
        : fontMetrics().elidedText(m_label, Qt::ElideRight, width() - 2 * kPadding);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shown);
}

} // namespace tarnwick

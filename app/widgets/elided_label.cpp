#include "widgets/elided_label.h"

#include "theme/theme_data.h"
#include "widgets/kit_theme.h"

#include <QPainter>

namespace tarnwick {

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const
{
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    paintElidedText(painter, QRectF(contentsRect()), text(), Qt::AlignLeft | Qt::AlignVCenter);
}

namespace {

QColor inkOf(InkRole role)
{
    const AppPalette& p = kitPalette();
    switch (role) {
    case InkRole::text:
        return p.text();
    case InkRole::textSecondary:
        return p.textSecondary();
    case InkRole::textMuted:
        return p.textMuted();
    case InkRole::dangerText:
        return p.dangerText();
    }
    return p.text();
}

} // namespace

QLabel* kitElidedLabel(const QString& text, const QFont& font, InkRole role, QWidget* parent)
{
    auto* label = new ElidedLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setToolTip(text);
    const auto applyInk = [label, role] {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, inkOf(role));
        label->setPalette(pal);
    };
    applyInk();
    QObject::connect(&themeChanges(), &ThemeChanges::applied, label, applyInk);
    return label;
}

} // namespace tarnwick

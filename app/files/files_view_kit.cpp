#include "files_view_kit.h"

#include "widgets/kit_theme.h"
#include "widgets/divider.h"

#include <QWidget>

namespace tarnwick {

void setInk(QWidget* widget, const QColor& color)
{
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    widget->setPalette(pal);
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    setInk(label, color);
    return label;
}

QWidget* divider(Qt::Orientation orientation, QWidget* parent)
{
    return new Divider(orientation, parent);
}

} // namespace tarnwick

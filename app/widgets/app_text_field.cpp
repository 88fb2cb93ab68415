#include "widgets/app_text_field.h"

#include "widgets/kit_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tarnwick {

AppTextField::AppTextField(const QString& key, const QString& hint, QWidget* parent)
    : QWidget(parent), m_box(new QWidget(this)), m_edit(new QLineEdit(m_box)),
      m_boxRow(new QHBoxLayout(m_box)), m_error(new QLabel(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_box->setFixedHeight(30);
    m_box->installEventFilter(this);
    m_boxRow->setContentsMargins(10, 0, 0, 0);
    m_boxRow->setSpacing(0);
    m_edit->setObjectName(key);
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(hint);
    m_edit->setFont(kitFont(12));
    m_edit->installEventFilter(this);
    m_boxRow->addWidget(m_edit, 1);
    column->addWidget(m_box);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(kitFont(11));
    m_error->setMaximumHeight(QFontMetrics(kitFont(11)).lineSpacing() * 2 + 2);
    m_error->hide();
    column->addWidget(m_error);
}

QString AppTextField::text() const
{
    return m_edit->text();
}

void AppTextField::addTrailing(QWidget* widget)
{
    widget->setParent(m_box);
    m_boxRow->addWidget(widget);
}

void AppTextField::setError(const QString& error)
{
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

QString AppTextField::error() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void AppTextField::paintEvent(QPaintEvent*) {}

bool AppTextField::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched == m_box) {
        const AppPalette& p = kitPalette();
        // Keep the line edit's own colours on the palette in force.
        QPalette pal = m_edit->palette();
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Text, p.text());
        pal.setColor(QPalette::PlaceholderText, p.textMuted());
        if (pal != m_edit->palette())
            m_edit->setPalette(pal);
        QPalette errorPal = m_error->palette();
        errorPal.setColor(QPalette::WindowText, p.dangerText());
        if (errorPal != m_error->palette())
            m_error->setPalette(errorPal);
        QPainter painter(m_box);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(m_box->rect()), 6, 6);
        painter.fillPath(path, p.field());
        if (m_edit->hasFocus() || !error().isEmpty()) {
            painter.setPen(QPen(error().isEmpty() ? p.accent() : p.danger(), 1));
            painter.drawRoundedRect(QRectF(m_box->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        return true;
    }
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_box->update();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tarnwick

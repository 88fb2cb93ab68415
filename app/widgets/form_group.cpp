/*
 * Stacks the given rows in a padded column, with a divider and a wrapping note below. The divider
 * widget only reserves a one-pixel strip in the layout; `paintEvent` draws the block behind the
 * children and fills the strip where the layout put it.
 */
#include "widgets/form_group.h"

#include "widgets/kit_theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

FormGroup::FormGroup(QList<QWidget*> children, const QString& note, QWidget* parent)
    : QWidget(parent), m_divider(new QWidget(this))
{
    auto* outer = new QVBoxLayout(this);
    // No margins here, so that the divider runs from edge to edge; the rows and the note bring
    // their own padding.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(16, 16, 16, 16);
    rows->setSpacing(16);
    for (QWidget* child : children)
        rows->addWidget(child);
    outer->addLayout(rows);
    m_divider->setFixedHeight(1);
    outer->addWidget(m_divider);
    auto* noteLabel = static_cast<QLabel*>(kitLabel(note, kitFont(12), InkRole::textMuted, this));
    noteLabel->setWordWrap(true);
    noteLabel->setContentsMargins(16, 10, 16, 10);
    outer->addWidget(noteLabel);
}

void FormGroup::paintEvent(QPaintEvent*)
{
    const AppPalette& p = kitPalette();
    QPainter painter(this);
    p.block(4).paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    painter.fillRect(m_divider->geometry(), p.raised());
}

}  // namespace tarnwick

#include "widgets/form_row.h"

#include "l10n/localization.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace tarnwick {

int FormRow::labelWidth()
{
    return currentLocalizations().isZh() ? 76 : 104;
}

FormRow::FormRow(const QString& label, QWidget* field, bool baseline, QWidget* parent)
    : QWidget(parent)
    , m_label(static_cast<QLabel*>(kitLabel(QString(), kitFont(12), InkRole::text, this)))
    , m_field(field)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_label->setFixedWidth(labelWidth());
    if (baseline) {
        row->addWidget(m_label, 0, Qt::AlignBaseline);
        row->addWidget(field, 1, Qt::AlignBaseline);
    } else {
        m_label->setFixedHeight(30);
        m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        // A label longer than its column ("Running commands") takes two lines, which the row's
        // height holds, rather than losing its end.
        m_label->setWordWrap(true);
        row->addWidget(m_label, 0, Qt::AlignTop);
        row->addWidget(field, 1, Qt::AlignTop);
    }
    // A field that wraps (radio options, notes) makes the row as tall as it needs at its width.
    if (field->hasHeightForWidth()) {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    setLabel(label);
}

void FormRow::replaceField(QWidget* fresh)
{
    QWidget* old = m_field;
    delete layout()->replaceWidget(old, fresh); // The old item is ours.
    m_field = fresh;
    nameFieldByLabel(m_field, m_label->text());
    old->hide();
    old->deleteLater();
}

QWidget* FormRow::labelView() const
{
    return m_label;
}

void FormRow::setLabel(const QString& label)
{
    m_label->setText(label);
    nameFieldByLabel(m_field, label);
}

void FormRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        m_label->setFixedWidth(labelWidth());
    QWidget::changeEvent(event);
}

} // namespace tarnwick

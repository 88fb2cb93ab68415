#include "widgets/setting_card.h"

#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

SettingCard::SettingCard(
    const QString& title, const QString& description, Options options, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QWidget* titleView = kitLabel(title, kitSmallTitleFont(), InkRole::text, this);
    if (options.titleNote.isEmpty()) {
        texts->addWidget(titleView);
    } else {
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        titleRow->addWidget(titleView, 0, Qt::AlignBaseline);
        titleRow->addWidget(
            kitLabel(options.titleNote, kitSmallBodyFont(), InkRole::textSecondary, this), 1,
            Qt::AlignBaseline);
        texts->addLayout(titleRow);
    }
    // Without a colour of the owner's, the description follows the theme in force.
    QLabel* descriptionView = nullptr;
    if (options.descriptionColor) {
        descriptionView = new QLabel(description, this);
        descriptionView->setTextFormat(Qt::PlainText);
        QPalette pal = descriptionView->palette();
        pal.setColor(QPalette::WindowText, *options.descriptionColor);
        descriptionView->setPalette(pal);
    } else {
        descriptionView = static_cast<QLabel*>(
            kitLabel(description, kitSmallBodyFont(), InkRole::textSecondary, this));
    }
    descriptionView->setWordWrap(true);
    descriptionView->setFont(kitSmallBodyFont());
    m_description = descriptionView;
    if (!options.descriptionKey.isEmpty())
        descriptionView->setObjectName(options.descriptionKey);
    texts->addWidget(descriptionView);
    header->addLayout(texts, 1);
    if (options.trailing) {
        header->addWidget(options.trailing, 0, Qt::AlignTop);
        nameFieldByLabel(options.trailing, title);
        options.trailing->setAccessibleDescription(description);
    }
    column->addLayout(header);
    if (options.body) {
        column->addSpacing(12);
        column->addWidget(options.body);
    }
}

void SettingCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    kitPalette().outlined(6).paint(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace tarnwick

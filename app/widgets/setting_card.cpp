#include "widgets/kit_ink.h"
#include "widgets/setting_card.h"

#include "widgets/adaptive_row.h"
#include "widgets/kit_accessibility.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The narrowest the title and description may get beside a trailing control.
constexpr int kReadableTextWidth = 200;

} // namespace

SettingCard::SettingCard(
    const QString& title, const QString& description, Options options, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* textsView = new QWidget;
    auto* texts = new QVBoxLayout(textsView);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* titleView
        = static_cast<QLabel*>(kitLabel(title, kitSmallTitleFont(), InkRole::text, this));
    // Titles and notes wrap, so that a narrow window never cuts them off.
    titleView->setWordWrap(true);
    if (options.titleNote.isEmpty()) {
        texts->addWidget(titleView);
    } else {
        auto* titleRow = new QHBoxLayout;
        titleRow->setSpacing(8);
        titleRow->addWidget(titleView, 0, Qt::AlignBaseline);
        auto* note = static_cast<QLabel*>(
            kitLabel(options.titleNote, kitSmallBodyFont(), InkRole::textSecondary, this));
        note->setWordWrap(true);
        titleRow->addWidget(note, 1, Qt::AlignBaseline);
        texts->addLayout(titleRow);
    }
    // Without a colour of the owner's, the description follows the theme in force.
    QLabel* descriptionView = nullptr;
    if (options.descriptionColor) {
        descriptionView = new QLabel(description, this);
        descriptionView->setTextFormat(Qt::PlainText);
        followInk(descriptionView, options.descriptionColor);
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
    if (options.trailing) {
        // The trailing control stands beside the texts while they keep a readable width, and
        // under them in a narrower card.
        QWidget* trailing = options.trailing;
        auto* header = new AdaptiveRow(
            [trailing] { return kReadableTextWidth + 12 + trailing->sizeHint().width(); }, 12);
        header->addPart(textsView, 1);
        header->addPart(trailing, 0, Qt::AlignTop);
        nameFieldByLabel(trailing, title);
        trailing->setAccessibleDescription(description);
        column->addWidget(header);
    } else {
        column->addWidget(textsView);
    }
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

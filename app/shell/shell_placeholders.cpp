/*
 * Fills a page or a side panel with an empty state saying that nothing is available yet. The page
 * is a bare EmptyState, while the panel adds a title row and an optional Close button and paints
 * its own background. Texts are taken at construction, so a change of language shows only in
 * widgets made after it.
 */
#include "shell/shell_placeholders.h"

#include "l10n/localization.h"
#include "widgets/app_icon_button.h"
#include "widgets/empty_state.h"
#include "widgets/kit_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

namespace {
constexpr AppIcon kCloseIcon {0xE1B2};

QString notYet()
{
    return tx(u"Not available yet", u"暂未提供");
}
} // namespace

QWidget* makePlaceholderPage(const QString& key, AppIcon icon, const QString& title, QWidget* parent)
{
    auto* page = new EmptyState(AppIcons::large(icon), title, notYet(), nullptr, std::nullopt, parent);
    page->setObjectName(key);
    page->setAccessibleName(title);
    return page;
}

PlaceholderPanel::PlaceholderPanel(const QString& key, AppIcon icon, const QString& title,
    std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(key);
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* head = new QWidget;
    head->setFixedHeight(40);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(14, 0, 8, 0);
    auto* label = new QLabel(title);
    // Left to itself, QLabel guesses the format and would render a title that looks like markup as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(kitSmallTitleFont());
    // The stretch hands the label all spare width, which pushes the Close button to the right
    // edge.
    row->addWidget(label, 1);
    if (onClose) {
        auto* close = new AppIconButton(kCloseIcon, 14, tx(u"Close", u"关闭"));
        close->setObjectName(key + QStringLiteral(".close"));
        close->setAccessibleName(tx(u"Close", u"关闭"));
        // The handler keeps its own copy of onClose, known to be non-empty here.
        connect(close, &QAbstractButton::clicked, this, [onClose] { onClose(); });
        row->addWidget(close);
    }
    layout->addWidget(head);
    // No title is passed, since the row above already shows it.
    layout->addWidget(new EmptyState(AppIcons::large(icon), {}, notYet()), 1);
}

void PlaceholderPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().panel());
}

} // namespace tarnwick

#include "widgets/empty_state.h"

#include "widgets/breaking_label.h"

#include "widgets/glyph_view.h"
#include "widgets/kit_theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

EmptyState::EmptyState(AppIcon icon, const QString& title, const QString& message, QWidget* action,
    std::optional<QFont> messageFont, QWidget* parent)
    : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // A placeholder, not a stop for Tab; its action button is.
    setFocusPolicy(Qt::NoFocus);
    makeTransparent(this);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addWidget(
        new GlyphView(
            AppIcons::large(icon), 40, [] { return kitPalette().textMuted(); }, content),
        0, Qt::AlignHCenter);
    column->addSpacing(12);
    if (!title.isEmpty()) {
        // Wraps in a narrow pane, centred across the column as the message is.
        auto* t = kitBreakingLabel(title, kitMediumTitleFont(), InkRole::text, content);
        t->setObjectName(QStringLiteral("emptyState.title"));
        t->setAlignment(Qt::AlignHCenter);
        column->addWidget(t);
    }
    if (!title.isEmpty() && !message.isEmpty())
        column->addSpacing(4);
    if (!message.isEmpty()) {
        // An address or a path in the message breaks where it must rather than widening the
        // column past the pane.
        auto* m = kitBreakingLabel(
            message, messageFont.value_or(kitSmallBodyFont()), InkRole::textSecondary, content);
        m->setObjectName(QStringLiteral("emptyState.message"));
        m->setAlignment(Qt::AlignHCenter);
        // The full width of the column, with the text centred inside: a layout alignment would
        // size the label's height for the column's width but draw it narrower, cutting off the
        // last wrapped lines.
        column->addWidget(m);
    }
    if (action) {
        column->addSpacing(16);
        column->addWidget(action, 0, Qt::AlignHCenter);
    }
    outer->addLayout(column);
    outer->addStretch(1);
    setWidget(content);
}

} // namespace tarnwick

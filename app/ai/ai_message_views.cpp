/*
 * Builds two chat items out of small child widgets: a bubble around wrapping text, and a line of
 * text between two dividers. Each constructor creates its whole widget tree once, and Qt's parent
 * ownership deletes it. The bubble's box paints its own background, while the switch line can be
 * relabelled later through the setter its constructor also uses.
 */
#include "ai/ai_message_views.h"

#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/divider.h"
#include "widgets/elided_label.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/wrapping_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick {

namespace {

constexpr int kBubbleMaxWidth = 280;

class BubbleBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is read at each paint, so a changed palette shows from the next repaint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 10, 10);
        painter.fillPath(path, kitPalette().raised());
    }
};

} // namespace

AiUserBubble::AiUserBubble(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(new WrappingText(text))
{
    setObjectName(QStringLiteral("ai.userMessage"));
    m_text->setFont(kitFont(14));

    // A short message keeps to one line; a long one wraps at the bubble's widest, and a word
    // longer than a line (a path, a link) breaks rather than widening the bubble.
    auto* box = new BubbleBox;
    box->setMaximumWidth(kBubbleMaxWidth);
    auto* inner = new QHBoxLayout(box);
    inner->setContentsMargins(12, 8, 12, 8);
    inner->addWidget(m_text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch takes the spare width and so holds the box at the right edge.
    row->addStretch(1);
    row->addWidget(box);
}

AiModelSwitchLine::AiModelSwitchLine(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_text(new ElidedLabel)
{
    setObjectName(QStringLiteral("ai.modelSwitched"));
    // Plain text, since QLabel would otherwise guess the format and could read a name with tags as
    // markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(kitFont(12));
    followInk(m_text, InkRole::textMuted);
    setLabel(label);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    // Equal stretches on both sides keep the text centred.
    row->addWidget(new Divider, 1, Qt::AlignVCenter);
    row->addWidget(m_text);
    row->addWidget(new Divider, 1, Qt::AlignVCenter);
}

QString AiModelSwitchLine::text() const
{
    return m_text->text();
}

void AiModelSwitchLine::setLabel(const QString& label)
{
    const QString text = tx(u"Switched to ", u"已切换到 ") + label;
    m_text->setText(text);
    m_text->setToolTip(text);
}

} // namespace tarnwick

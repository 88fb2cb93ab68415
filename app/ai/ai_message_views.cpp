#include "ai/ai_message_views.h"

#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/divider.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"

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
    , m_text(new QLabel(text))
{
    setObjectName(QStringLiteral("ai.userMessage"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFont(kitFont(14));
    m_text->setAccessibleName(text);
    followPalette(m_text, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText, theme.text());
    });

    // A short message keeps to one line; a long one wraps at the bubble's widest.
    const int longest = QFontMetrics(m_text->font()).boundingRect(text).width() + 2;
    m_text->setMinimumWidth(std::min(longest, kBubbleMaxWidth - 24));
    auto* box = new BubbleBox;
    box->setMaximumWidth(kBubbleMaxWidth);
    auto* inner = new QHBoxLayout(box);
    inner->setContentsMargins(12, 8, 12, 8);
    inner->addWidget(m_text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    row->addWidget(box);
}

AiModelSwitchLine::AiModelSwitchLine(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_text(static_cast<QLabel*>(
          kitLabel(tx(u"Switched to ", u"已切换到 ") + label, kitFont(12), InkRole::textMuted)))
{
    setObjectName(QStringLiteral("ai.modelSwitched"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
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
    m_text->setText(tx(u"Switched to ", u"已切换到 ") + label);
}

} // namespace tarnwick

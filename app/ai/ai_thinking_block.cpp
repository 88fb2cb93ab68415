/*
 * Shows an answer's reasoning under a clickable header. The constructor builds all the parts once;
 * after that, setItem and toggle only change the stored item, live flag or open flag and call
 * refresh, which derives every visible part from them. Opening state and item updates are
 * therefore independent of each other.
 */
#include "ai/ai_thinking_block.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "theme/app_palette.h"
#include "widgets/glyph_view.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/wrapping_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kThoughtIcon {0xE3C6};
constexpr AppIcon kChevronOpen {0xE06D};
constexpr AppIcon kChevronClosed {0xE06F};

// A small turning arc; it turns only while shown.
class Spinner final : public QWidget {
public:
    // Each 50 ms tick turns the arc by 30 degrees, so a full turn takes 12 ticks, or 600 ms.
    Spinner()
    {
        setFixedSize(14, 14);
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // Qt sends these events when an ancestor is shown or hidden as well, so the timer also rests
    // while the whole panel is hidden.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(kitPalette().textSecondary(), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise; the negated start
        // makes the arc turn clockwise, and a span of 270 degrees leaves a quarter open. The inset
        // of 2 keeps the 1.6 wide pen inside the widget.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

// The rule on the left of the open reasoning.
class LeftRule final : public QWidget {
public:
    LeftRule() { setFixedWidth(2); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), kitPalette().border());
    }
};

} // namespace

QString thinkingLabel(std::optional<uint32_t> millis, bool live)
{
    if (live)
        return tx(u"Thinking…", u"思考中…");
    if (!millis)
        return tx(u"Thought", u"已思考");
    // Rounds to the nearest second: 1499 ms gives 1, 1500 ms gives 2, and 200 ms would give 0 but
    // is raised to 1. Widening to 64 bits first keeps the added 500 from wrapping a value near the
    // 32-bit limit.
    const qint64 seconds = std::max<qint64>(1, (qint64(*millis) + 500) / 1000);
    return tx(u"Thought for ", u"已思考 ") + QString::number(seconds) + tx(u"s", u" 秒");
}

AiThinkingBlock::AiThinkingBlock(const protocol::AiTranscriptItem& item, bool live, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_live(live)
    , m_spinner(new Spinner)
    , m_icon(new GlyphView(kThoughtIcon, 14, [] { return kitPalette().textSecondary(); }))
    , m_label(static_cast<QLabel*>(kitLabel({}, kitFont(13), InkRole::textSecondary)))
    , m_chevronOpen(new GlyphView(kChevronOpen, 14, [] { return kitPalette().textMuted(); }))
    , m_chevronClosed(new GlyphView(kChevronClosed, 14, [] { return kitPalette().textMuted(); }))
    , m_body(new QWidget)
    , m_text(new WrappingText)
{
    auto* headerRow = new QWidget;
    auto* row = new QHBoxLayout(headerRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_spinner);
    row->addWidget(m_icon);
    row->addWidget(m_label);
    row->addWidget(m_chevronOpen);
    row->addWidget(m_chevronClosed);
    row->addStretch(1);
    // The header is missing from the initializer list because it wraps the finished row; it must
    // be set before refresh, which uses it.
    m_header = new HoverTap(
        headerRow, [this] { toggle(); }, true, QMargins(6, 4, 6, 4), 4);
    m_header->setObjectName(QStringLiteral("ai.thinking"));

    m_text->setObjectName(QStringLiteral("ai.thinking.text"));
    m_text->setFont(kitFont(13));
    m_text->setInk([](const AppPalette& theme) { return theme.textSecondary(); });
    auto* bodyRow = new QHBoxLayout(m_body);
    bodyRow->setContentsMargins(12, 2, 0, 4);
    bodyRow->setSpacing(10);
    bodyRow->addWidget(new LeftRule);
    bodyRow->addWidget(m_text, 1);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_header, 0, Qt::AlignLeft);
    column->addWidget(m_body);
    // Sets the first label and hides what does not apply; until here both chevrons, the spinner
    // and the icon are all in the row.
    refresh();
}

void AiThinkingBlock::setItem(const protocol::AiTranscriptItem& item, bool live)
{
    // An equal item with an equal live flag changes nothing on screen, so the text is not set
    // again.
    if (item == m_item && live == m_live)
        return;
    m_item = item;
    m_live = live;
    refresh();
}

void AiThinkingBlock::toggle()
{
    m_open = !m_open;
    refresh();
}

QString AiThinkingBlock::label() const
{
    return m_label->text();
}

void AiThinkingBlock::refresh()
{
    // Exactly one of spinner and icon is shown, and likewise one of the two chevrons below.
    m_spinner->setVisible(m_live);
    m_icon->setVisible(!m_live);
    m_label->setText(thinkingLabel(m_item.millis, m_live));
    m_header->setAccessibleName(m_label->text());
    m_chevronOpen->setVisible(m_open);
    m_chevronClosed->setVisible(!m_open);
    m_body->setVisible(m_open);
    // A closed block skips setting its text while reasoning streams in. Nothing is lost: m_item
    // holds the latest text, and toggle calls refresh, which fills the body on opening.
    if (m_open)
        m_text->setText(QString::fromStdString(m_item.text).trimmed());
}

} // namespace tarnwick

/*
 * Builds a modal box with an icon, title, close button, body and a row of actions, and keeps it
 * sized to its content. The constructor stacks these in a column on the surface, and
 * `placeContent` centres that surface in the area it is given. When the content changes later, the
 * event filter sees the surface's layout request and queues one new placement. The body and the
 * actions become children of the surface and are deleted with it.
 */
#include "widgets/app_alert.h"

#include "l10n/localization.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/breaking_label.h"
#include "widgets/dialog_surface.h"
#include "widgets/glyph_view.h"
#include "widgets/kit_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kCloseIcon {0xE1B2};

} // namespace

QWidget* AppAlert::bodyText(const QString& text)
{
    auto* label = static_cast<QLabel*>(kitLabel(QString(), kitFont(12), InkRole::textSecondary));
    // Line height 1.6 through the document's line height; the text itself stays plain.
    label->setTextFormat(Qt::RichText);
    // Escaping comes first, so markup in the message shows as plain characters; done after the
    // line breaks were put in, it would turn those into visible text too. At 12 px, 1.6 gives
    // 19.2, rounded to 19.
    label->setText(QStringLiteral("<div style=\"line-height:19px\">%1</div>")
                       .arg(text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))));
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("alert.message"));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

AppAlert::AppAlert(QWidget* context, AppIcon icon, AppTone tone, const QString& title,
    QWidget* body, QList<AppButton*> actions, int width)
    : ModalRoute(context)
    , m_icon(icon)
    , m_tone(tone)
    , m_width(width)
    , m_surface(new DialogSurface(this))
{
    setAccessibleName(title);
    auto* column = new QVBoxLayout(m_surface);
    // The right margin is 8 less than the left so that the close button can sit nearer the edge.
    // The body and action rows add those 8 back and end 24 from it.
    column->setContentsMargins(24, 20, 16, 20);
    column->setSpacing(0);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    titleRow->addWidget(
        new GlyphView(
            icon, 20, [tone] { return AppToneColors::mark(tone, kitPalette()); }, m_surface),
        0, Qt::AlignVCenter);
    // A server's long name in the title breaks where it must, inside the box.
    auto* titleView = kitBreakingLabel(title, kitLargeTitleFont(), InkRole::text, m_surface);
    titleView->setObjectName(QStringLiteral("alert.title"));
    // The title takes all spare width, which keeps the close button at the right.
    titleRow->addWidget(titleView, 1);
    auto* close = new AppIconButton(
        kCloseIcon, 16, [] { return tx(u"Close", u"关闭"); }, m_surface);
    close->setObjectName(QStringLiteral("alert.close"));
    connect(close, &QAbstractButton::clicked, this, &AppAlert::reject);
    m_closeButton = close;
    titleRow->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);
    column->addSpacing(8);
    auto* bodyRow = new QHBoxLayout;
    // The 32 at the left is the icon's 20 plus the row's spacing of 12, which lines the body up
    // with the title.
    bodyRow->setContentsMargins(32, 0, 8, 0);
    body->setParent(m_surface);
    bodyRow->addWidget(body);
    column->addLayout(bodyRow);
    column->addSpacing(24);
    auto* actionRow = new QHBoxLayout;
    actionRow->setContentsMargins(0, 0, 8, 0);
    actionRow->setSpacing(8);
    // The stretch before the buttons pushes them to the right.
    actionRow->addStretch(1);
    for (AppButton* action : actions) {
        action->setParent(m_surface);
        action->setMinimumBox(QSize(76, 30));
        if (action->kind() == AppButton::Kind::text)
            action->setControlFill(true);
        actionRow->addWidget(action);
    }
    column->addLayout(actionRow);
    // A body that grows or shrinks while open (a line shown when a box is ticked) gets a box of
    // its new height instead of drawing over the buttons.
    m_surface->installEventFilter(this);
}

bool AppAlert::eventFilter(QObject* watched, QEvent* event)
{
    // One change can cause several layout requests; the flag merges them into a single queued
    // placement.
    if (watched == m_surface && event->type() == QEvent::LayoutRequest && !m_refitPending) {
        m_refitPending = true;
        // After the surface's own layout has taken the change.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before placing, so a request caused by the new geometry can queue
                // another round. Having `this` as context drops the queued call if the alert is
                // destroyed first.
                m_refitPending = false;
                if (isVisible())
                    placeContent(rect());
            },
            Qt::QueuedConnection);
    }
    return ModalRoute::eventFilter(watched, event);
}

QWidget* AppAlert::surface() const
{
    return m_surface;
}

void AppAlert::placeContent(const QRect& area)
{
    // Leaves about 24 free on each side: a box of width 480 in an area 400 wide becomes 352.
    const int boxWidth = std::min(m_width, area.width() - 48);
    // Wrapped text grows taller as the box narrows, so the height is asked for at the final width;
    // the plain size hint would not know that width.
    int boxHeight = m_surface->layout()->hasHeightForWidth()
        ? m_surface->layout()->totalHeightForWidth(boxWidth)
        : m_surface->sizeHint().height();
    // Content taller than the area is held to the area's height less the same 48.
    boxHeight = std::min(boxHeight, area.height() - 48);
    m_surface->setGeometry(
        area.center().x() - boxWidth / 2, area.center().y() - boxHeight / 2, boxWidth, boxHeight);
}

QRect AppAlert::boxRect() const
{
    return m_surface->geometry();
}

} // namespace tarnwick

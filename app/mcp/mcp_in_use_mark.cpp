/*
 * Shows an icon button that opens one popup at a time and fills the popup in two passes: rebuild
 * first lays out an empty list, then load fetches the entries and rebuilds with them. Each pass
 * that finds the controller alive computes the figures anew and replaces the whole content widget.
 * A button in the popup does not act at once: choose stores its action and closes, hideEvent emits
 * finished with it, and the mark queues it on the event loop. The controller is held through a
 * QPointer, as it may go before the widgets do.
 */
#include "mcp/mcp_in_use_mark.h"

#include "backend/core_backend.h"
#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "theme/app_palette.h"
#include "widgets/app_button.h"
#include "widgets/app_icon_button.h"
#include "widgets/floating_surface.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QCoreApplication>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

constexpr AppIcon kMark {0xE37F};

// The colour comes as a pointer to a palette member, not as a value, so the lambda can read it
// from whichever theme it is handed.
QLabel* plain(const QString& text, const QFont& font, PaletteInk colour)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    followPalette(label, [=](QPalette& p, const AppPalette& theme) {
        p.setColor(QPalette::WindowText, (theme.*colour)());
    });
    return label;
}

// The latest command in a box of the field colour, at most two lines.
class CommandBox final : public QWidget {
public:
    explicit CommandBox(QString text)
        : m_text(std::move(text))
    {
        setObjectName(QStringLiteral("mcpBubble.command"));
        // The text is painted by hand, so a screen reader has only this name to read.
        setAccessibleName(m_text);
        const QFontMetrics metrics(kitMonoFont(12));
        // Two lines plus the 6 px that paintEvent leaves above and below. The height stays the
        // same for a command of one line.
        setFixedHeight(metrics.lineSpacing() * 2 + 12);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette& palette = kitPalette();
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, palette.field());
        painter.setFont(kitMonoFont(12));
        painter.setPen(palette.text());
        const QFontMetrics metrics(painter.font());
        const QRect box = rect().adjusted(8, 6, -8, -6);
        // Two lines at most: the second ends with an ellipsis when the text goes on.
        QTextLayout layout(m_text, painter.font());
        // The layout serves only to find where the lines break; the pieces are drawn with drawText
        // at positions counted in y.
        layout.beginLayout();
        int y = 0;
        for (int line = 0; line < 2; ++line) {
            QTextLine l = layout.createLine();
            if (!l.isValid())
                break;
            l.setLineWidth(box.width());
            const QString piece = m_text.mid(l.textStart(), l.textLength());
            // True only when text remains after the second line. The whole rest is then passed to
            // elidedText, because the piece that fits the line would come back without an
            // ellipsis.
            const bool last = line == 1 && l.textStart() + l.textLength() < m_text.size();
            const QString shown = last
                ? metrics.elidedText(m_text.mid(l.textStart()), Qt::ElideRight, box.width())
                : piece;
            painter.drawText(QPoint(box.left(), box.top() + y + metrics.ascent()), shown);
            y += metrics.lineSpacing();
        }
        layout.endLayout();
    }

private:
    QString m_text;
};

} // namespace

McpInUseBubble::McpInUseBubble(protocol::Server server, McpController& controller,
    std::function<void()> openActivity, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_server(std::move(server))
    , m_controller(&controller)
    , m_openActivity(std::move(openActivity))
{
    // Must be set before rebuild, which calls it. A clock put in after construction shows from the
    // next rebuild on.
    nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("mcpBubble"));
    setFixedWidth(kWidth);
    // rebuild adds its content to layout(), so this layout has to exist before the first call.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    rebuild();
    load();
}

McpInUseBubble* McpInUseBubble::open(protocol::Server server, McpController& controller,
    std::function<void()> openActivity, QWidget* anchor)
{
    auto* bubble = new McpInUseBubble(
        std::move(server), controller, std::move(openActivity), anchor->window());
    bubble->adjustSize();
    // The popup grows when the entries arrive and is not moved again, so its place is reckoned
    // with a height of at least 160.
    const QSize size(kWidth, std::max(160, bubble->sizeHint().height()));
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height() + 4));
    if (const QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // right() is the last column inside the area, hence the + 1: with columns 0 to 1919 a
        // popup 300 wide starts at 1620 at most. The inner max keeps the upper bound from falling
        // below the lower one on a small screen, which std::clamp does not allow.
        at.setX(std::clamp(
            at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        at.setY(std::clamp(
            at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    bubble->setGeometry(QRect(at, bubble->sizeHint().expandedTo(QSize(kWidth, 0))));
    bubble->show();
    return bubble;
}

void McpInUseBubble::load()
{
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine's frame. The lambda object itself is gone once load returns, so captures would
    // dangle after the wait.
    const auto run = [](QPointer<McpInUseBubble> self, int64_t serverId,
                         std::optional<int64_t> connectedAtMs) -> QCoro::Task<void> {
        std::vector<protocol::ActivityItem> entries;
        try {
            entries = co_await CoreBackend::instance().activity(200, serverId);
        } catch (...) {
            // The bubble keeps its empty list: zero counts and the fall-back name.
        }
        if (!self)
            co_return;
        self->m_kept = mcpEntriesSinceConnect(entries, connectedAtMs);
        // Also set after a failed read: it says that the wait is over, not that entries came.
        self->m_loaded = true;
        self->rebuild();
    };
    // The filter uses the connection time as it stands when the popup opens; rebuild asks again
    // for the duration it shows.
    std::optional<int64_t> connectedAtMs;
    if (const auto at = m_controller->connectedAt(m_server.id))
        connectedAtMs = at->toMSecsSinceEpoch();
    run(QPointer<McpInUseBubble>(this), m_server.id, connectedAtMs);
}

void McpInUseBubble::rebuild()
{
    // Without a controller the content already shown stays as it is.
    if (!m_controller)
        return;
    McpController& controller = *m_controller;
    m_figures = mcpInUseFigures(m_kept, controller.tokens(), [&](int64_t tokenId) {
        const auto activity = controller.activityOf(tokenId);
        return activity ? std::optional<QString>(activity->client) : std::nullopt;
    });
    std::optional<int64_t> connectedAtMs;
    if (const auto at = controller.connectedAt(m_server.id))
        connectedAtMs = at->toMSecsSinceEpoch();
    const AppPalette& palette = kitPalette();

    // Deleting the old content takes its labels and buttons along, and on the first pass the
    // pointer is null, which delete accepts. A click handler of one of those buttons must not call
    // rebuild, as it would destroy the button still sending the signal.
    delete m_content;
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(new StatusDot(true, palette.success()));
    auto* who = plain(m_figures.who + tx(u" is using this server", u" 正在使用这台服务器"),
        kitSmallTitleFont(), &AppPalette::text);
    who->setObjectName(QStringLiteral("mcpBubble.who"));
    who->setMinimumWidth(0);
    // Ignored lets the layout make the label narrower than its text, so a long name cannot push
    // the row beyond the fixed popup width.
    who->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    first->addWidget(who, 1);
    column->addLayout(first);
    const QString sep = QStringLiteral("  ·  ");
    auto* counts
        = plain(tx(u"Connected for ", u"已连接 ") + mcpConnectedFor(connectedAtMs, nowMs()) + sep
                + tx(u"", u"执行了 ") + QString::number(m_figures.run) + tx(u" run, ", u" 条,拒绝 ")
                + QString::number(m_figures.refused) + tx(u" refused", u" 条"),
            kitSmallBodyFont(), &AppPalette::textSecondary);
    counts->setObjectName(QStringLiteral("mcpBubble.counts"));
    counts->setWordWrap(true);
    column->addWidget(counts);
    if (m_figures.latestCommand)
        column->addWidget(new CommandBox(*m_figures.latestCommand));
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    if (m_figures.token && m_figures.token->enabled) {
        auto* pause
            = new AppButton(AppButton::Kind::text, tx(u"Pause this token", u"暂停这个令牌"));
        pause->setObjectName(QStringLiteral("mcpBubble.pause"));
        const int64_t tokenId = m_figures.token->id;
        // The action runs after the popup has closed, so it carries the token id and its own weak
        // controller pointer and nothing of the popup.
        QPointer<McpController> target = m_controller;
        connect(pause, &QAbstractButton::clicked, this, [this, target, tokenId] {
            choose([target, tokenId] {
                if (target)
                    target->setTokenEnabled(tokenId, false);
            });
        });
        actions->addWidget(pause);
    }
    auto* view = new AppButton(AppButton::Kind::filled, tx(u"View activity", u"查看操作记录"));
    view->setObjectName(QStringLiteral("mcpBubble.view"));
    connect(view, &QAbstractButton::clicked, this, [this] { choose(m_openActivity); });
    actions->addWidget(view);
    column->addLayout(actions);
    layout()->addWidget(m_content);
    // A child added to a popup already on screen starts hidden, as happens in the second pass.
    m_content->show();
    // The focus is lost with the old button, so each pass gives it to the new one.
    view->setFocus(Qt::PopupFocusReason);
    adjustSize();
}

void McpInUseBubble::choose(std::function<void()> action)
{
    // Stored before close, because closing hides the popup and hideEvent then takes the action
    // from here.
    m_chosen = std::move(action);
    close();
}

void McpInUseBubble::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintFloatingSurface(painter, this, QRectF(rect()), false);
}

void McpInUseBubble::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The mask follows the widget's size, so it is made again after each resize.
    maskFloatingSurface(this, false);
}

// Closing with or without a choice ends here. m_finished keeps a second hide from emitting again,
// and without a choice the listener receives an empty function.
void McpInUseBubble::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_finished)
        return;
    m_finished = true;
    emit finished(std::exchange(m_chosen, nullptr));
}

McpInUseMark::McpInUseMark(protocol::Server server, McpController& controller,
    std::function<void()> openActivity, QWidget* parent)
    : QWidget(parent)
    , m_server(std::move(server))
    , m_controller(&controller)
    , m_openActivity(std::move(openActivity))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new AppIconButton(kMark, 16, [] {
        return tx(u"An AI tool is using this server through the MCP server (released after 10 "
                  u"idle minutes)",
            u"有 AI 工具正在通过 MCP 服务使用这台服务器(空闲 10 分钟后释放)");
    });
    m_button->setObjectName(
        QStringLiteral("server-") + QString::number(m_server.id) + QStringLiteral(".mcp"));
    m_button->setColor(&AppPalette::accent);
    m_button->setBoxSize(16);
    layout->addWidget(m_button);
    connect(m_button, &QAbstractButton::clicked, this, [this] {
        // One popup at a time: while m_bubble is set, a click opens no second one.
        if (!m_controller || m_bubble)
            return;
        m_bubble = McpInUseBubble::open(m_server, *m_controller, m_openActivity, m_button);
        // With the mark as context, the connection ends if the mark is destroyed first. The timer
        // below uses the application instead, so an action already queued still runs after the
        // mark is gone.
        connect(m_bubble, &McpInUseBubble::finished, this, [this](std::function<void()> action) {
            // Cleared by hand, since the popup still exists while it emits and the QPointer would
            // turn null only at its deletion.
            m_bubble = nullptr;
            // The popup has closed first; the action runs after, from the event loop, as it may
            // take the row and this mark away.
            if (action)
                QTimer::singleShot(0, QCoreApplication::instance(), std::move(action));
        });
    });
}

} // namespace tarnwick

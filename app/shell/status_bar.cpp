/*
 * Shows the facts of one session along the bottom of the window. setInputs swaps the watched
 * objects, and their change signals, a resize and a language change lead to refresh, which
 * rebuilds the texts and decides afresh which items show. A terminal wins over a desktop, and a
 * desktop over a local terminal. The quick-command entry asks for the panel's state through a
 * callback while painting, so it holds no copy that could go stale.
 */
#include "shell/status_bar.h"

#include "l10n/localization.h"
#include "rdp/remote_desktops.h"
#include "snippets/quick_command_state.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_session.h"
#include "theme/app_icons.h"
#include "widgets/elided_label.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tarnwick {

namespace {

constexpr AppIcon kChevronDown {0xE06D};
constexpr AppIcon kChevronUp {0xE070};

// Plain text format makes characters such as < in a route label appear as they are instead of
// being read as markup. `shrinks` picks ElidedLabel, which login and route use.
QLabel* barLabel(const QString& key, bool mono, bool shrinks = false)
{
    QLabel* label = shrinks ? new ElidedLabel : new QLabel;
    label->setObjectName(key);
    label->setTextFormat(Qt::PlainText);
    label->setFont(mono ? kitMonoFont(12) : kitSmallBodyFont());
    return label;
}

// Takes the colour as a member pointer rather than a QColor, so the callback can look it up in
// whichever theme it is handed.
void setInk(QWidget* widget, PaletteInk color)
{
    followPalette(widget, [=](QPalette& palette, const AppPalette& theme) {
        palette.setColor(QPalette::WindowText, (theme.*color)());
    });
}

// The quick-command entry: icon, text and chevron, highlighted on hover; Space or a click
// shows or hides the panel.
class QuickEntry final : public QAbstractButton {
public:
    explicit QuickEntry(std::function<bool()> shown)
        : m_shown(std::move(shown))
    {
        setObjectName(QStringLiteral("status.quick"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(22);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // The 54 px around the text match paintEvent: 26 before it, a 6 px gap, the 12 px chevron
        // and 10 left over. A text 90 px wide gives 144, with the chevron from 122 to 134. Change
        // the two together, or the chevron may run out of the widget.
        return {QFontMetrics(kitSmallBodyFont()).horizontalAdvance(text()) + 54, 22};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        const bool shown = m_shown && m_shown();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette.hover());
            painter.drawRoundedRect(QRectF(rect()), 4, 4);
        }
        const qreal mid = height() / 2.0;
        AppIcons::paint(painter, QRectF(6, mid - 7, 14, 14), AppIcons::scripts,
            shown ? palette.accent() : palette.textSecondary());
        painter.setFont(kitSmallBodyFont());
        painter.setPen(palette.textSecondary());
        const int textWidth = QFontMetrics(kitSmallBodyFont()).horizontalAdvance(text());
        painter.drawText(QRectF(26, 0, textWidth + 2, height()), Qt::AlignVCenter, text());
        AppIcons::paint(painter, QRectF(26 + textWidth + 6, mid - 6, 12, 12),
            shown ? kChevronDown : kChevronUp, palette.textSecondary());
    }
    void enterEvent(QEnterEvent* event) override
    {
        // paintEvent reads underMouse(), so the hover fill needs a repaint when the pointer enters
        // or leaves.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    std::function<bool()> m_shown;
};

QString loginText(protocol::AuthMethod method)
{
    switch (method) {
    case protocol::AuthMethod::password:
        return tx(u"SSH · Password", u"SSH · 密码");
    case protocol::AuthMethod::key:
        return tx(u"SSH · Key", u"SSH · 密钥");
    case protocol::AuthMethod::interactive:
        return tx(u"SSH · ask every time", u"SSH · 每次询问");
    case protocol::AuthMethod::credential:
        return tx(u"SSH · Credential", u"SSH · 凭据");
    }
    return {};
}

QString sizeText(int width, int height)
{
    return QString::number(width) + QStringLiteral(" × ") + QString::number(height);
}

} // namespace

LatencyItem::LatencyItem(QWidget* parent)
    : QWidget(parent)
    , m_dot(nullptr)
    , m_label(barLabel(QStringLiteral("latency.label"), false))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(m_label);
    setLatency(std::nullopt, false);
}

// A server that does not respond outranks a measured value, so an old figure is not shown as if it
// were current. Without a measurement the dot is unfilled. The limit is inclusive: 400 ms is still
// fine, 401 ms brings the warning colour and the other tooltip.
void LatencyItem::setLatency(std::optional<int> milliseconds, bool notResponding)
{
    const AppPalette& palette = kitPalette();
    QString text;
    QString tip;
    bool filled = true;
    QColor colour = palette.success();
    if (notResponding) {
        text = tx(u"Not responding", u"无响应");
        tip = tx(u"The server is not responding; press Enter in the terminal to reconnect now",
            u"服务器没有回应,在终端里按回车立刻重新连接");
        colour = palette.warning();
    } else if (!milliseconds) {
        text = tx(u"Latency —", u"延迟 —");
        tip = tx(u"Latency not measured yet", u"还没有测出延迟");
        filled = false;
    } else {
        text = tx(u"Latency ", u"延迟 ") + QString::number(*milliseconds) + QStringLiteral(" ms");
        const bool fine = *milliseconds <= 400;
        tip = fine ? tx(u"Latency is fine", u"延迟正常") : tx(u"High latency", u"延迟偏高");
        if (!fine)
            colour = palette.warning();
    }
    // The dot takes its colour when made.
    delete m_dot;
    m_dot = new StatusDot(filled, colour, this);
    m_dot->setObjectName(QStringLiteral("latency.dot"));
    // Deleting the old dot also took it out of the layout, so the new one goes in at index 0,
    // before the label. A pointer obtained from dot() does not outlive the next call.
    static_cast<QHBoxLayout*>(layout())->insertWidget(0, m_dot, 0, Qt::AlignVCenter);
    m_label->setText(text);
    setToolTip(tip);
    setAccessibleName(text);
    setAccessibleDescription(tip);
}

StatusBar::StatusBar(QWidget* parent)
    : QWidget(parent)
    , m_login(barLabel(QStringLiteral("status.login"), true, true))
    , m_route(barLabel(QStringLiteral("status.route"), true, true))
    , m_latency(new LatencyItem)
    , m_size(barLabel(QStringLiteral("status.size"), true))
    , m_connected(barLabel(QStringLiteral("status.connected"), false))
{
    setObjectName(QStringLiteral("status.bar"));
    setFixedHeight(kHeight);

    // Both lambdas read m_inputs when they run, so a later setInputs needs no new wiring here.
    // With a null or destroyed quick-command state the click does nothing.
    auto* entry = new QuickEntry([this] { return m_inputs.quick && m_inputs.quick->visible(); });
    connect(entry, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.quick)
            m_inputs.quick->toggle();
    });
    m_quick = entry;

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 12, 0);
    layout->setSpacing(14);
    layout->addWidget(m_quick);
    layout->addWidget(m_login, 0);
    layout->addWidget(m_route, 0);
    layout->addWidget(m_latency);
    layout->addWidget(m_size);
    layout->addStretch(1);
    layout->addWidget(m_connected);
    // No inputs are set yet, so this labels the quick entry and hides the session items.
    refresh();
}

// Disconnecting comes first, otherwise a session that is no longer shown would go on triggering
// refreshes; for a slot that was never connected, disconnect just returns false. The inputs are
// QPointers, so one destroyed later reads as null in refresh.
void StatusBar::setInputs(StatusBarInputs inputs)
{
    for (auto& c : m_watch)
        disconnect(c);
    m_inputs = std::move(inputs);
    if (m_inputs.quick)
        m_watch[0]
            = connect(m_inputs.quick, &QuickCommandState::changed, this, &StatusBar::refresh);
    if (m_inputs.terminal)
        m_watch[1]
            = connect(m_inputs.terminal, &TerminalSession::changed, this, &StatusBar::refresh);
    if (m_inputs.local)
        m_watch[2]
            = connect(m_inputs.local, &LocalTerminalSession::changed, this, &StatusBar::refresh);
    if (m_inputs.desktop)
        m_watch[3] = connect(m_inputs.desktop, &RdpSession::changed, this, &StatusBar::refresh);
    refresh();
}

// The session items start switched off and the branch taken turns on what applies, so a text left
// from an earlier session is hidden rather than cleared. At 450 px a connected terminal with a
// known start time shows latency, size and time, but not login and route, which need 480.
void StatusBar::refresh()
{
    setAccessibleName(tx(u"Status", u"状态"));
    const int w = width();
    const bool shown = m_inputs.quick && m_inputs.quick->visible();
    (void)shown;
    auto* quick = static_cast<QAbstractButton*>(m_quick);
    quick->setText(tx(u"Quick command", u"快捷命令"));
    quick->setAccessibleName(quick->text());
    quick->setToolTip(quick->text());
    quick->updateGeometry();
    // The icon colour and the chevron depend on the panel's state, not on the text, so a repaint
    // is requested even when the text stays the same.
    quick->update();

    const TerminalSession* terminal = m_inputs.terminal.data();
    const RdpSession* desktop = m_inputs.desktop.data();
    const LocalTerminalSession* local = m_inputs.local.data();
    bool login = false;
    bool latency = false;
    bool size = false;
    bool connected = false;
    if (terminal) {
        login = w >= 480;
        m_login->setText(loginText(terminal->server().auth));
        m_route->setText(terminal->proxyLabel().value_or(tx(u"Direct", u"直连")));
        latency = true;
        // An unresponsive mark counts only while the session is connected; in other states the
        // item goes by the latency alone.
        const bool notResponding = terminal->status() == SessionStatus::connected
            && terminal->unresponsiveSince().has_value();
        m_latency->setLatency(terminal->latency(), notResponding);
        size = w >= 320;
        m_size->setText(sizeText(terminal->columns(), terminal->rows()));
        if (terminal->connectedAt() && w >= 400) {
            connected = true;
            const QString time = terminal->connectedAt()->toString(QStringLiteral("HH:mm"));
            // The time leads in Chinese and follows in English, so the text is put together per
            // language instead of joining a tx prefix to it.
            m_connected->setText(currentLocalizations().isZh()
                    ? time + QStringLiteral(" 连接")
                    : QStringLiteral("Connected ") + time);
        }
    } else if (desktop) {
        // Until the desktop is connected, neither latency nor size shows. Once connected but
        // without a picture, the size reads 0 × 0.
        if (desktop->status() == SessionStatus::connected) {
            latency = true;
            m_latency->setLatency(desktop->latency(), false);
            size = w >= 320;
            m_size->setText(desktop->hasDesktop() ? sizeText(desktop->width(), desktop->height())
                                                  : sizeText(0, 0));
        }
    } else if (local) {
        size = w >= 320;
        m_size->setText(sizeText(local->columns(), local->rows()));
    }
    for (QLabel* label : {m_login, m_route, m_size, m_connected})
        setInk(label, &AppPalette::textMuted);
    setInk(m_latency->label(), &AppPalette::textSecondary);
    m_login->setVisible(login);
    m_route->setVisible(login);
    m_latency->setVisible(latency);
    m_size->setVisible(size);
    m_connected->setVisible(connected);
}

void StatusBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kitPalette().panel());
}

void StatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refresh();
}

void StatusBar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

} // namespace tarnwick

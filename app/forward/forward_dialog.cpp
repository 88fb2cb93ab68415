/*
 * The form that creates or edits a port forward, with a live explanation and a drawing of the
 * route. It comes in two shapes: with an onDone callback it is a full panel with its own title and
 * buttons; without one it is the bare form, which openForwardDialog wraps in an AppDialog. Changes
 * of kind, server, switches, ports and target host go through refresh, which updates what depends
 * on them. save checks the fields and builds a ForwardDraft; if there is a save callback, commit
 * runs it first, and done then reports the draft by callback or signal.
 */
#include "forward/forward_dialog.h"

#include "l10n/localization.h"
#include "state/run_reporting.h"
#include "theme/app_icons.h"
#include "widgets/app_button.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_switch.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/into_view.h"
#include "widgets/kit_ink.h"
#include "widgets/kit_theme.h"
#include "widgets/field_box.h"
#include "widgets/radio_options.h"
#include "widgets/route_result.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

namespace tarnwick {

namespace {

// One box of the drawing. With an empty detail the label has the whole box; text and paintEvent
// both show the third box by its detail alone when it has one.
struct RouteStop {
    QString label;
    QString detail;
};

// Three boxes, left to right, the way a connection takes.
class RouteDiagram final : public QWidget {
public:
    explicit RouteDiagram(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("forward.diagram"));
        setFixedHeight(50);
    }
    void setStops(std::array<RouteStop, 3> stops)
    {
        // The accessible name changes along with the drawing, so a screen reader gets the same
        // route as the eye.
        m_stops = std::move(stops);
        setAccessibleName(text());
        update();
    }
    [[nodiscard]] QString text() const
    {
        QStringList parts;
        for (int i = 0; i < 3; ++i) {
            const auto& s = m_stops[size_t(i)];
            if (i == 2 && !s.detail.isEmpty())
                parts << s.detail;
            else
                parts << (s.detail.isEmpty() ? s.label : s.label + QLatin1Char(' ') + s.detail);
        }
        return parts.join(QStringLiteral(" → "));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const AppPalette& palette = kitPalette();
        const int arrow = 22;
        // Two arrow gaps come off the width before it is split in three: at 404 pixels the boxes
        // are 120 wide and start at 0, 142 and 284.
        const qreal boxWidth = (width() - 2.0 * arrow) / 3.0;
        for (int i = 0; i < 3; ++i) {
            const QRectF box(i * (boxWidth + arrow), 0, boxWidth, height());
            QPainterPath path;
            path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            p.fillPath(path, palette.panel());
            p.setPen(palette.border());
            p.drawPath(path);
            const auto& s = m_stops[size_t(i)];
            const bool onlyDetail = i == 2 && !s.detail.isEmpty();
            const QRectF inner = box.adjusted(8, 6, -8, -6);
            if (!onlyDetail) {
                p.setFont(kitFont(12, 500));
                p.setPen(palette.text());
                // With a detail below it the label gives up the lowest 18 pixels. In the 50-pixel
                // widget the inner area is 38 high, so label and detail get 20 pixels each and
                // overlap by 2.
                const QRectF line = s.detail.isEmpty() ? inner : inner.adjusted(0, 0, 0, -18);
                paintElidedText(p, line, s.label, Qt::AlignHCenter | Qt::AlignVCenter);
            }
            if (!s.detail.isEmpty()) {
                p.setFont(kitMonoFont(11));
                p.setPen(onlyDetail ? palette.text() : palette.textSecondary());
                const QRectF line = onlyDetail ? inner : inner.adjusted(0, 18, 0, 0);
                paintElidedText(p, line, s.detail, Qt::AlignHCenter | Qt::AlignVCenter);
            }
            if (i < 2) {
                const QRectF gap(box.right(), 0, arrow, height());
                p.setPen(palette.textSecondary());
                p.setFont(kitFont(14));
                p.drawText(gap, Qt::AlignCenter, QStringLiteral("→"));
            }
        }
    }

private:
    std::array<RouteStop, 3> m_stops;
};

// The server picker of the page's dialog: a field holding the chosen server's name, or a
// muted "Choose a server" while none is chosen, and a chevron that says it opens a menu. It keeps
// no choice of its own: the dialog gives it the name to show.
class ServerChoice final : public QAbstractButton {
public:
    static constexpr int kHeight = 30;

    explicit ServerChoice(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("forward.server"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(kHeight);
        setMinimumWidth(120);
        setToolTip(tx(u"Choose a server", u"选择服务器"));
        // Read as the server it shows (there from the start, so the row's caption never
        // renames it); what it chooses is its description.
        setText(tx(u"Choose a server", u"选择服务器"));
        setAccessibleDescription(tx(u"Server", u"服务器"));
    }
    // The chosen server's name; empty while none is chosen.
    void setChosen(const QString& name)
    {
        // Kept apart from the button's text, which holds the prompt while nothing is chosen, so
        // painting can tell the two apart and pick the muted ink.
        m_chosen = name;
        // Read as what it shows.
        setText(name.isEmpty() ? tx(u"Choose a server", u"选择服务器") : name);
        update();
    }
    [[nodiscard]] QSize sizeHint() const override { return {240, kHeight}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const AppPalette& palette = kitPalette();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintFieldBox(p, QRectF(rect()), hasFocus());
        const qreal right = width() - 12;
        p.setFont(kitFont(12));
        p.setPen(m_chosen.isEmpty() ? palette.textMuted() : palette.text());
        // The text ends 8 pixels before the chevron: at a width of 240 it runs from 12 to 204 and
        // the chevron from 212 to 228.
        paintElidedText(p, QRectF(12, 0, right - 16 - 8 - 12, height()), text(),
            Qt::AlignVCenter | Qt::AlignLeft);
        AppIcons::paint(p, QRectF(right - 16, height() / 2.0 - 8, 16, 16), AppIcon {0xE06D},
            palette.textSecondary());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // These keys open the menu like a click. Down has to be taken here, as QAbstractButton
        // would use it to move the focus; Space is left to the base class.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
            || event->key() == Qt::Key_Down) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    QString m_chosen;
};

// The explanation's box: the field colour with 4-pixel corners, painted from the theme in force.
class ExplainBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(box, kitPalette().field());
    }
};

QLabel* smallText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(kitSmallBodyFont());
    return label;
}

} // namespace

ForwardDialog::ForwardDialog(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    const auto& rule = m_options.rule;
    m_kind = rule ? rule->kind : ForwardKind::local;
    m_serverId = m_options.serverId;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QWidget* form = buildForm();
    // Without onDone the form is all there is: openForwardDialog supplies title and buttons and
    // listens to finished.
    if (!m_options.onDone) {
        layout->addWidget(form);
        return;
    }
    // The panel form: a title row, the scrolling form and an action bar.
    setObjectName(QStringLiteral("forward.panel"));
    auto* titleRow = new QWidget(this);
    titleRow->setFixedHeight(52);
    auto* titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(20, 0, 12, 0);
    auto* titleLabel = new QLabel(title(), titleRow);
    titleLabel->setFont(kitMediumTitleFont());
    titleLayout->addWidget(titleLabel, 1);
    auto* close = new AppIconButton(AppIcon {0xE1B2}, 16, tx(u"Close", u"关闭"), titleRow);
    close->setObjectName(QStringLiteral("forward.close"));
    connect(close, &QAbstractButton::clicked, this, &ForwardDialog::cancel);
    titleLayout->addWidget(close);
    layout->addWidget(titleRow);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    makeTransparent(scroll);
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(20, 20, 20, 20);
    holderLayout->addWidget(form);
    holderLayout->addStretch(1);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);
    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 10, 20, 10);
    barLayout->addStretch(1);
    auto* cancelButton = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"), bar);
    auto* saveButton = new AppButton(AppButton::Kind::outlined, tx(u"Save", u"保存"), bar);
    saveButton->setObjectName(QStringLiteral("forward.save"));
    auto* startButton
        = new AppButton(AppButton::Kind::filled, tx(u"Save and start", u"保存并启动"), bar);
    startButton->setObjectName(QStringLiteral("forward.saveStart"));
    connect(cancelButton, &QAbstractButton::clicked, this, &ForwardDialog::cancel);
    connect(saveButton, &QAbstractButton::clicked, this, [this] { save(false); });
    connect(startButton, &QAbstractButton::clicked, this, [this] { save(true); });
    barLayout->addWidget(cancelButton);
    barLayout->addWidget(saveButton);
    barLayout->addWidget(startButton);
    layout->addWidget(bar);
}

QString ForwardDialog::title() const
{
    return m_options.rule ? tx(u"Edit forward", u"编辑转发") : tx(u"New forward", u"新建转发");
}

// Builds the fields, filled from the rule being edited or with defaults, and ends with a first
// refresh. Wording that depends on the kind is left empty here and set by refresh. Members are
// assigned along the way, so nothing may call refresh before the widgets it uses exist.
QWidget* ForwardDialog::buildForm()
{
    const auto& rule = m_options.rule;
    auto* form = new QWidget(this);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_kindChoice = new RadioOptions(int(m_kind),
        {{int(ForwardKind::local), tx(u"Local forward", u"本地转发")},
            {int(ForwardKind::remote), tx(u"Remote", u"远程转发")},
            {int(ForwardKind::dynamic), tx(u"Dynamic", u"动态转发")}},
        form);
    m_kindChoice->setObjectName(QStringLiteral("forward.kind"));
    connect(m_kindChoice, &RadioOptions::changed, this,
        [this](const QVariant& value) { setKind(ForwardKind(value.toInt())); });
    column->addWidget(new FormRow(tx(u"Kind", u"方式"), m_kindChoice, false, form));

    auto* explain = new ExplainBox(form);
    explain->setObjectName(QStringLiteral("forward.explain"));
    auto* explainLayout = new QVBoxLayout(explain);
    explainLayout->setContentsMargins(12, 10, 12, 10);
    explainLayout->setSpacing(8);
    m_explain = smallText({}, explain);
    explainLayout->addWidget(m_explain);
    m_diagram = new RouteDiagram(explain);
    explainLayout->addWidget(m_diagram);
    m_command = new QLabel(explain);
    m_command->setTextFormat(Qt::PlainText);
    m_command->setWordWrap(true);
    m_command->setFont(kitMonoFont(11));
    explainLayout->addWidget(m_command);
    column->addWidget(explain);

    // The picker exists only when the caller gives a server list. Otherwise the server is the one
    // in the options, m_serverChoice and m_serverError are not assigned here, and refresh tests
    // them before use.
    if (m_options.servers) {
        auto* picker = new QWidget(form);
        auto* pickerColumn = new QVBoxLayout(picker);
        pickerColumn->setContentsMargins(0, 0, 0, 0);
        pickerColumn->setSpacing(4);
        auto* button = new ServerChoice(picker);
        m_serverChoice = button;
        connect(button, &QAbstractButton::clicked, this, [this, button] {
            std::vector<AppMenuEntry<int64_t>> entries;
            for (const auto& s : *m_options.servers) {
                AppMenuItem<int64_t> item;
                item.value = s.id;
                item.label = QString::fromStdString(s.name);
                // m_serverId is optional; while it is empty the comparison is false for each
                // server and no entry gets the tick.
                if (m_serverId == s.id)
                    item.icon = AppIcons::check;
                entries.emplace_back(item);
            }
            // The menu is still open after this handler returns, so a coroutine waits for it. It
            // takes its data as parameters, which are copied into its frame; captures would live
            // in the lambda object, which is gone at the end of the statement. The weak pointer
            // covers a dialog deleted before the choice is made.
            QPointer<ForwardDialog> self(this);
            [](QPointer<ForwardDialog> self, QWidget* anchor,
                std::vector<AppMenuEntry<int64_t>> entries) -> QCoro::Task<void> {
                const auto chosen = co_await showMenuAbove(anchor, std::move(entries));
                if (self && chosen)
                    self->chooseServer(*chosen);
            }(self, button, std::move(entries));
        });
        pickerColumn->addWidget(button);
        m_serverError = smallText(tx(u"Choose a server", u"请选择一台服务器"), picker);
        followInk(m_serverError, InkRole::dangerText);
        m_serverError->hide();
        markErrorLine(m_serverError);
        pickerColumn->addWidget(m_serverError);
        m_serverRow = new FormRow(tx(u"Server", u"服务器"), picker, false, form);
        column->addWidget(m_serverRow);
    }

    m_localPort = new AppTextField(QStringLiteral("forward.localPort"), QString(), form);
    // Keeps out anything but digits while typing, yet lets the field be emptied. The range is
    // checked in checkPort when saving.
    m_localPort->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    if (rule)
        m_localPort->edit()->setText(QString::number(rule->localPort));
    auto* portRow = new FormRow(QString(), m_localPort, false, form);
    portRow->setObjectName(QStringLiteral("forward.localPortRow"));
    // The caption is kept because refresh switches it between server port and local port.
    m_portLabel = qobject_cast<QLabel*>(portRow->labelView());
    column->addWidget(portRow);

    m_targetRows = new QWidget(form);
    auto* targetColumn = new QVBoxLayout(m_targetRows);
    targetColumn->setContentsMargins(0, 0, 0, 0);
    targetColumn->setSpacing(12);
    m_targetHost = new AppTextField(QStringLiteral("forward.targetHost"), QString(), m_targetRows);
    m_targetHost->edit()->setFont(kitMonoFont(13));
    // The loopback address is also filled in when the edited rule has no target host, so switching
    // its kind does not start from an empty field.
    m_targetHost->edit()->setText(
        rule && !rule->targetHost.isEmpty() ? rule->targetHost : QStringLiteral("127.0.0.1"));
    auto* hostColumn = new QWidget(m_targetRows);
    auto* hostLayout = new QVBoxLayout(hostColumn);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->setSpacing(4);
    hostLayout->addWidget(m_targetHost);
    m_targetNote = smallText({}, hostColumn);
    hostLayout->addWidget(m_targetNote);
    targetColumn->addWidget(new FormRow(tx(u"Target host", u"目标地址"), hostColumn, false));
    m_targetPort = new AppTextField(
        QStringLiteral("forward.targetPort"), tx(u"e.g. 5432", u"例如 5432"), m_targetRows);
    m_targetPort->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    // A stored 0 means no target port and leaves the field empty.
    if (rule && rule->targetPort != 0)
        m_targetPort->edit()->setText(QString::number(rule->targetPort));
    targetColumn->addWidget(new FormRow(tx(u"Target port", u"目标端口"), m_targetPort, false));
    column->addWidget(m_targetRows);

    m_name = new AppTextField(QStringLiteral("forward.name"),
        tx(u"Optional, to tell this forward apart", u"选填,方便认出这条转发"), form);
    if (rule)
        m_name->edit()->setText(rule->name);
    column->addWidget(new FormRow(tx(u"Name", u"备注名称"), m_name, false, form));

    // Adds a switch with its caption. The switch is assigned through the reference, so m_autoStart
    // and m_bindAll are filled here; the caption's text is left to the caller.
    auto toggleRow = [&](AppSwitch*& control, const QString& key, bool value, QLabel** label) {
        auto* row = new QWidget(form);
        auto* rowLayout = new QHBoxLayout(row);
        // Indented by the caption width, so the switches line up with the fields above.
        rowLayout->setContentsMargins(FormRow::labelWidth(), 0, 0, 0);
        rowLayout->setSpacing(8);
        control = new AppSwitch(value, row);
        control->setObjectName(key);
        // The new value is stored before refresh, which reads m_bindAll to decide on the warning
        // and the listening address.
        connect(control, &AppSwitch::changed, control, [this, c = control](bool v) {
            c->setValue(v);
            refresh();
        });
        auto* text = new QLabel(row);
        text->setTextFormat(Qt::PlainText);
        text->setBuddy(control);
        rowLayout->addWidget(control);
        rowLayout->addWidget(text, 1);
        *label = text;
        column->addWidget(row);
    };
    QLabel* autoLabel = nullptr;
    toggleRow(
        m_autoStart, QStringLiteral("forward.autoStart"), rule && rule->autoStart, &autoLabel);
    autoLabel->setText(tx(u"Start when the app launches", u"应用启动时自动开启"));
    m_autoStart->setAccessibleName(autoLabel->text());
    toggleRow(m_bindAll, QStringLiteral("forward.bindAll"), rule && rule->bindAll, &m_bindAllLabel);
    m_bindAllWarning = smallText({}, form);
    m_bindAllWarning->setObjectName(QStringLiteral("forward.bindAllWarning"));
    followInk(m_bindAllWarning, InkRole::warningText);
    column->addWidget(m_bindAllWarning);
    // Where a failed save says why; the form stays open with what was typed.
    m_saveError = smallText({}, form);
    m_saveError->setObjectName(QStringLiteral("forward.saveError"));
    m_saveError->setTextInteractionFlags(Qt::TextSelectableByMouse);
    followInk(m_saveError, InkRole::dangerText);
    m_saveError->hide();
    column->addWidget(m_saveError);

    // Connected only after the initial texts are set and the switches exist; an earlier
    // textChanged would run refresh on widgets not yet made.
    for (AppTextField* field : {m_localPort, m_targetHost, m_targetPort})
        connect(field->edit(), &QLineEdit::textChanged, this, [this] { refresh(); });
    refresh();
    setFocusProxy(m_localPort->edit());
    return form;
}

// Hides rather than clears what the new kind does not use: target host and port keep their text,
// so going to dynamic and back loses nothing.
void ForwardDialog::setKind(ForwardKind kind)
{
    m_kind = kind;
    m_kindChoice->setValue(int(kind));
    refresh();
}

void ForwardDialog::chooseServer(int64_t serverId)
{
    m_serverId = serverId;
    // A choice settles the missing-server error at once, without waiting for the next save.
    m_serverMissing = false;
    refresh();
}

// Brings the dependent wording, visibility and the route in line with m_kind, m_serverId, the
// switches and the fields. It can run at any time after buildForm has made the widgets and gives
// the same result when repeated. It must not set the text of the port or host fields, since their
// textChanged calls it.
void ForwardDialog::refresh()
{
    const bool remote = m_kind == ForwardKind::remote;
    const bool dynamic = m_kind == ForwardKind::dynamic;
    switch (m_kind) {
    case ForwardKind::local:
        m_explain->setText(tx(u"Use it to reach a service on the server's side from this device, "
                              u"such as a database, Redis or an admin page that is only open to "
                              u"its internal network.\nUsed by: programs on this device (a "
                              u"browser, a database client).",
            u"适用场景:在本机访问服务器那一侧的服务,比如只对内网开放的数据库、Redis、管理后台。\n"
            u"使用者:本机的程序(浏览器、数据库客户端)。"));
        m_command->setText(tx(u"Same as: ", u"相当于:")
            + tx(u"ssh -L local_port:target_host:target_port user@server",
                u"ssh -L 本机端口:目标地址:目标端口 用户@服务器"));
        break;
    case ForwardKind::dynamic:
        m_explain->setText(tx(u"Use it to open a proxy through the server and reach any internal "
                              u"or public address it can reach, without a forward per target.\n"
                              u"Used by: programs on this device set to use this proxy (SOCKS5 "
                              u"or HTTP).",
            u"适用场景:通过服务器开一个代理,访问它能到达的任何内网或公网地址,"
            u"不用给每个目标单独配置转发。\n"
            u"使用者:本机设置了这个代理的程序(支持 SOCKS5 和 HTTP)。"));
        m_command->setText(tx(u"Same as: ", u"相当于:")
            + tx(u"ssh -D local_port user@server", u"ssh -D 本机端口 用户@服务器"));
        break;
    case ForwardKind::remote:
        m_explain->setText(tx(u"Use it to let the server's side reach a service on this device "
                              u"(or its network), such as lending a site you are developing "
                              u"locally to a program on the server.\nUsed by: programs on the "
                              u"server; once opened up, any machine that can reach the server.",
            u"适用场景:让服务器那一侧访问本机(或本机所在内网)的服务,"
            u"比如把本机正在开发的网站临时提供给服务器上的程序。\n"
            u"使用者:服务器上的程序;对外开放后,能连到服务器的任何机器都能使用。"));
        m_command->setText(tx(u"Same as: ", u"相当于:")
            + tx(u"ssh -R server-port:target-host:target-port user@server",
                u"ssh -R 服务器端口:目标地址:目标端口 用户@服务器"));
        break;
    }
    m_portLabel->setText(
        remote ? tx(u"Server port", u"服务器端口") : tx(u"Local port", u"本机端口"));
    m_localPort->edit()->setAccessibleName(m_portLabel->text());
    m_localPort->setHint(remote ? tx(u"e.g. 8080", u"例如 8080")
            : dynamic           ? QStringLiteral("1080")
                                : tx(u"e.g. 15432", u"例如 15432"));
    // A dynamic forward has no fixed target; each connection names its own.
    m_targetRows->setVisible(!dynamic);
    m_targetNote->setText(remote
            ? tx(u"The address as seen from this device: 127.0.0.1 means this device itself.",
                u"从本机看的地址:127.0.0.1 指的是本机。")
            : tx(u"The address as seen from the server: 127.0.0.1 means the server itself.",
                u"从服务器那一侧看的地址:127.0.0.1 指的是服务器自己。"));
    m_bindAllLabel->setText(remote
            ? tx(u"Let other machines connect to this port on the server",
                u"允许其他机器连接服务器的这个端口")
            : tx(u"Let other devices on the network connect", u"允许局域网里的其他设备连接"));
    m_bindAll->setAccessibleName(m_bindAllLabel->text());
    m_bindAllWarning->setVisible(m_bindAll->value());
    m_bindAllWarning->setText(remote
            ? tx(u"When on, any machine that can reach the server can use this port to reach the "
                 u"service on this device's side, with no password. The server's SSH settings "
                 u"must also have GatewayPorts on; otherwise only the server itself can still "
                 u"use it.",
                u"开启后,能连到服务器的任何机器都能通过这个端口访问本机这一侧的服务,"
                u"而且不需要密码。服务器的 SSH "
                u"设置里还要开启 GatewayPorts,否则仍然只有服务器自己能用。")
            : tx(u"With this on, any device on the same network can reach the service on the "
                 u"server's side through this port, without a password. Turn it on only on a "
                 u"network you trust.",
                u"开启后,同一网络里的任何设备都能通过这个端口访问到服务器那一侧的服务,"
                u"而且不需要密码。只在你信任这个网络时打开。"));
    if (m_serverError)
        m_serverError->setVisible(m_serverMissing);

    // The route.
    const QString port = m_localPort->text().trimmed();
    const QString a
        = (m_bindAll->value() ? QStringLiteral("0.0.0.0:") : QStringLiteral("127.0.0.1:"))
        + (port.isEmpty() ? QStringLiteral("?") : port);
    QString b = m_targetHost->text().trimmed() + QLatin1Char(':') + m_targetPort->text().trimmed();
    // A missing host leaves a colon at the front, a missing port one at the end; either way the
    // target is shown as "?" rather than half an address.
    if (b.startsWith(QLatin1Char(':')) || b.endsWith(QLatin1Char(':')))
        b = QStringLiteral("?");
    // The general word stays when no server list was given or none is chosen.
    QString n = tx(u"Server", u"服务器");
    if (m_options.servers && m_serverId)
        for (const auto& s : *m_options.servers)
            if (s.id == *m_serverId)
                n = QString::fromStdString(s.name);
    const QString d = tx(u"This device", u"本机");
    std::array<RouteStop, 3> stops;
    // The first stop is where the port is opened, the last where the target is reached from. A
    // remote forward therefore swaps the two sides: it listens on the server and comes out at this
    // device.
    switch (m_kind) {
    case ForwardKind::local:
        stops = {RouteStop {d, a}, RouteStop {n, {}}, RouteStop {n, b}};
        break;
    case ForwardKind::dynamic:
        stops = {RouteStop {d, a}, RouteStop {n, {}}, RouteStop {tx(u"Anywhere", u"任意地址"), {}}};
        break;
    case ForwardKind::remote:
        stops = {RouteStop {n, a}, RouteStop {d, {}}, RouteStop {d, b}};
        break;
    }
    static_cast<RouteDiagram*>(m_diagram)->setStops(stops);
    // Unlike the route, the picker gets an empty name when nothing matches and then shows its
    // prompt.
    if (m_serverChoice) {
        QString chosen;
        if (m_serverId)
            for (const auto& s : *m_options.servers)
                if (s.id == *m_serverId)
                    chosen = QString::fromStdString(s.name);
        static_cast<ServerChoice*>(m_serverChoice)->setChosen(chosen);
    }
}

QString ForwardDialog::routeText() const
{
    return static_cast<RouteDiagram*>(m_diagram)->text();
}

// Returns the error to show, or nothing if the port passes. An empty text fails the conversion and
// gets the same message as 0 or 65536. listen is set for the port the forward opens; only that one
// can collide with another forward, while several may share a target port.
std::optional<QString> ForwardDialog::checkPort(const QString& text, bool listen) const
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535)
        return tx(u"Must be a number from 1 to 65535", u"应为 1 到 65535 之间的数字");
    if (listen && m_options.clashes) {
        // Only the id, kind and port are filled in; the id lets the callback tell the rule being
        // edited from the others.
        ForwardRule candidate;
        candidate.id = m_options.rule ? m_options.rule->id : QString();
        candidate.kind = m_kind;
        candidate.localPort = port;
        if (m_options.clashes(candidate, m_serverId))
            return tx(u"Another forward already uses this port", u"这个端口已被另一条转发使用");
    }
    return std::nullopt;
}

QString ForwardDialog::saveError() const
{
    // commit hides the line but leaves its old text, so the text counts only while the line is
    // shown. isHidden looks at the line's own flag and works even when the dialog is not on
    // screen.
    return m_saveError->isHidden() ? QString() : m_saveError->text();
}

// Checks the input and hands on a draft. Each check runs even after an earlier one failed, so the
// errors show in one go; a second press while a save is in progress does nothing.
void ForwardDialog::save(bool start)
{
    if (m_saving)
        return;
    const bool dynamic = m_kind == ForwardKind::dynamic;
    bool valid = true;
    const auto portError = checkPort(m_localPort->text(), true);
    m_localPort->setError(portError.value_or(QString()));
    valid = valid && !portError;
    // A dynamic forward's target fields are hidden, so a bad value left in them must not block
    // saving.
    if (!dynamic) {
        const bool hostEmpty = m_targetHost->text().trimmed().isEmpty();
        m_targetHost->setError(hostEmpty ? tx(u"Required", u"必填") : QString());
        const auto targetError = checkPort(m_targetPort->text(), false);
        m_targetPort->setError(targetError.value_or(QString()));
        valid = valid && !hostEmpty && !targetError;
    }
    const bool missing = m_options.servers && !m_serverId;
    if (missing != m_serverMissing) {
        m_serverMissing = missing;
        refresh();
    }
    if (!valid || missing) {
        bringErrorsIntoView(this);
        return;
    }
    ForwardDraft draft;
    ForwardRule& rule = draft.rule;
    // An edited rule keeps its id; a new one gets one from newId, or an empty id if the caller
    // gave no generator.
    rule.id = m_options.rule ? m_options.rule->id : m_options.newId ? m_options.newId() : QString();
    rule.kind = m_kind;
    rule.localPort = m_localPort->text().trimmed().toInt();
    // For a dynamic rule the target stays at the defaults of ForwardRule, even if the hidden
    // fields hold text.
    if (!dynamic) {
        rule.targetHost = m_targetHost->text().trimmed();
        rule.targetPort = m_targetPort->text().trimmed().toInt();
    }
    rule.bindAll = m_bindAll->value();
    rule.autoStart = m_autoStart->value();
    rule.name = m_name->text().trimmed();
    draft.serverId = m_serverId;
    draft.start = start;
    // With a save callback the draft is reported only once that has succeeded; without one it is
    // reported at once. The task returned by commit is dropped, and it runs on by itself.
    if (m_options.save)
        commit(std::move(draft));
    else
        done(std::move(draft));
}

// Runs the save callback and reports the draft only if it succeeds. On failure the reason appears
// in the form, which can then be saved again since m_saving is cleared.
QCoro::Task<void> ForwardDialog::commit(ForwardDraft draft)
{
    // The dialog may be destroyed during the wait. The weak pointer detects that, and the callback
    // is copied so it does not vanish with m_options while running.
    QPointer<ForwardDialog> self(this);
    auto save = m_options.save;
    m_saving = true;
    m_saveError->hide();
    std::exception_ptr failure;
    try {
        co_await save(draft);
    } catch (...) {
        // Kept for later, so that the check for a destroyed dialog comes before anything touches
        // its members.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_saving = false;
    if (failure) {
        showErrorLine(m_saveError, failureNotice(failure));
        co_return;
    }
    done(std::move(draft));
}

void ForwardDialog::cancel()
{
    done(std::nullopt);
}

void ForwardDialog::done(std::optional<ForwardDraft> draft)
{
    if (m_options.onDone) {
        // Called through a copy, as the callback may delete this dialog and with it m_options.
        auto onDone = m_options.onDone;
        onDone(std::move(draft));
        return;
    }
    emit finished(std::move(draft));
}

QCoro::Task<std::optional<ForwardDraft>> openForwardDialog(
    QWidget* context, ForwardDialog::Options options)
{
    // Forces the bare form, whose outcome arrives through finished.
    options.onDone = nullptr;
    auto* form = new ForwardDialog(std::move(options));
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* save = new AppButton(AppButton::Kind::outlined, tx(u"Save", u"保存"));
    save->setObjectName(QStringLiteral("forward.save"));
    auto* start = new AppButton(AppButton::Kind::filled, tx(u"Save and start", u"保存并启动"));
    start->setObjectName(QStringLiteral("forward.saveStart"));
    const QString title = form->title();
    QPointer<AppDialog> dialog = new AppDialog(
        context, title, form, AppDialog::Options {{cancel, save, start}, nullptr, 460, true});
    // Shared between this coroutine and the handler below. It starts empty, so a dialog rejected
    // directly, as by its Cancel button, yields nothing.
    auto result = std::make_shared<std::optional<ForwardDraft>>();
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    QObject::connect(save, &QAbstractButton::clicked, form, [form] { form->save(false); });
    QObject::connect(start, &QAbstractButton::clicked, form, [form] { form->save(true); });
    QObject::connect(form, &ForwardDialog::finished, dialog,
        [dialog, result](std::optional<ForwardDraft> draft) {
            *result = std::move(draft);
            if (*result)
                dialog->accept();
            else
                dialog->reject();
        });
    dialog->open();
    co_await RouteResult(dialog);
    // The dialog may have been deleted during the wait, for example along with its parent; the
    // weak pointer is null then.
    if (dialog)
        dialog->deleteLater();
    co_return *result;
}

} // namespace tarnwick

/*
 * Builds the two dialogs behind the MCP server's network settings and turns what the user did into
 * plain values. Each dialog is split in two: a function that builds, opens and returns the widget,
 * and a coroutine that waits for it to close. The builder writes the answer through a raw pointer,
 * so the coroutine keeps the storage in its own frame across the wait. Result 1 means accepted;
 * with any other result the written value is ignored and the caller gets an empty optional.
 */
#include "mcp/mcp_lan_dialogs.h"

#include "l10n/localization.h"
#include "theme/app_icons.h"
#include "widgets/app_alert.h"
#include "widgets/app_button.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_dialog.h"
#include "widgets/app_tag.h"
#include "widgets/app_text_field.h"
#include "widgets/form_row.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_theme.h"
#include "widgets/route_result.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace tarnwick {

namespace {

// The cast relies on kitLabel creating a QLabel. Plain text format keeps characters such as < in a
// string from being read as markup.
QLabel* small(const QString& text, InkRole role = InkRole::textSecondary)
{
    auto* l = static_cast<QLabel*>(kitLabel(text, kitSmallBodyFont(), role));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// The Ignored policy drops the text's own width from the layout, so cells added with equal stretch
// get equal columns however long their text is. Text wider than its column is clipped.
QLabel* oneLine(const QString& text, const QFont& font, InkRole role)
{
    auto* l = static_cast<QLabel*>(kitLabel(text, font, role));
    l->setTextFormat(Qt::PlainText);
    l->setMinimumWidth(10);
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
}

// An outlined box with a one-line divider between its rows, in the raised colour.
class ListBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& palette = kitPalette();
        // The dividers fall in the one-pixel gaps the list's layout leaves between rows. With a
        // margin of 1 and a header 30 high, the first row starts at y = 32 and its divider is
        // drawn at 31. Without that spacing the rows would cover the lines.
        if (auto* l = layout())
            for (int i = 1; i < l->count(); ++i)
                if (QWidget* w = l->itemAt(i)->widget())
                    p.fillRect(QRect(0, w->y() - 1, width(), 1), palette.raised());
        p.setPen(palette.border());
        p.setBrush(Qt::NoBrush);
        // The half-pixel inset puts the one-pixel pen on pixel centres, which keeps the outline
        // sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// Background of the list's header. It is a child of the ListBox and so paints over it; the inset
// leaves a pixel free at the left, top and right, while the bottom reaches the first divider.
class FieldStrip final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect().adjusted(1, 1, -1, 0), kitPalette().field());
    }
};

// The returned box has no parent yet, so the caller must add it to a layout, which takes
// ownership.
QWidget* bullets(const QStringList& lines)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    for (const QString& line : lines)
        column->addWidget(AppAlert::bodyText(QStringLiteral("• ") + line));
    return box;
}

} // namespace

// There is no default case, so a compiler can warn when a new LanKind is not handled. Whatever
// leaves the switch falls back to the interface's own name.
QString lanLinkName(const LanLink& link)
{
    switch (link.kind) {
    case LanKind::wifi:
        return QStringLiteral("Wi-Fi");
    case LanKind::ethernet:
        return tx(u"Ethernet", u"有线");
    case LanKind::other:
        break;
    }
    return link.interfaceName;
}

// Compares interface names but stores link keys, because one interface can appear in several
// links. The check for an empty primary keeps a link without an interface name from matching an
// unknown one; with no primary the set is empty and the dialog opens with nothing ticked.
std::set<QString> initialLanChoice(const LanNetwork& network)
{
    std::set<QString> chosen;
    for (const auto& link : network.links)
        if (!network.primary.isEmpty() && link.interfaceName == network.primary)
            chosen.insert(link.key());
    return chosen;
}

// toInt clears ok for empty text, stray characters and numbers too large for an int, so those fail
// before the range counts. " 8080 " gives 8080, "80" is refused as below 1024, and base 10 makes
// "08080" read as 8080 rather than octal.
std::optional<int> parseMcpPort(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < 1024 || value > 65535)
        return std::nullopt;
    return value;
}

// The vector behind `chosen` must stay alive until the dialog has closed, as the Allow handler
// writes to it; null is accepted and skips the writing. The network comes by value because that
// handler keeps a copy of it.
AppAlert* openLanDialog(
    QWidget* context, LanNetwork network, int port, std::vector<LanLink>* chosen)
{
    // One set shared by the row handlers and the Allow handler. They run after this function has
    // returned, so it cannot be a local variable.
    auto picked = std::make_shared<std::set<QString>>(initialLanChoice(network));
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("mcp.lanDialog"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(AppAlert::bodyText(
        tx(u"Once on, computers on the networks you tick can use tokens that allow the local "
           u"network to work on the servers those tokens allow, through Tarnwick. Only tick "
           u"networks you trust, such as home or work.",
            u"开启后,所勾选网络里的设备,使用勾选了“也能从局域网使用”的令牌,可以通过 Tarnwick "
            u"操作该令牌允许的服务器。只勾选家里、公司等可信的网络。")));

    auto* list = new ListBox;
    list->setObjectName(QStringLiteral("mcp.lanDialog.list"));
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(1, 1, 1, 1);
    rows->setSpacing(1);
    auto* header = new FieldStrip;
    header->setFixedHeight(30);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(10, 0, 10, 0);
    headerRow->setSpacing(8);
    // Takes the place of the checkbox, which has the same fixed width of 16 in the rows below.
    headerRow->addSpacing(16);
    for (const QString& h :
        {tx(u"Interface", u"网卡"), tx(u"Address", u"地址"), tx(u"Gateway", u"网关")})
        headerRow->addWidget(oneLine(h, kitSmallBodyFont(), InkRole::textSecondary), 1);
    rows->addWidget(header);

    // Created before the rows because each row's handler captures it to switch it on or off.
    auto* allow = new AppButton(AppButton::Kind::filled, tx(u"Allow", u"允许"));
    allow->setObjectName(QStringLiteral("mcp.lanConfirm"));
    std::vector<std::pair<QString, AppCheckbox*>> boxes;
    for (const LanLink& link : network.links) {
        auto* cells = new QWidget;
        auto* line = new QHBoxLayout(cells);
        line->setContentsMargins(2, 0, 2, 0);
        line->setSpacing(8);
        auto* box = new AppCheckbox(picked->count(link.key()) > 0);
        box->setFixedWidth(16);
        line->addWidget(box);
        auto* nameCell = new QWidget;
        auto* nameRow = new QHBoxLayout(nameCell);
        nameRow->setContentsMargins(0, 0, 0, 0);
        nameRow->setSpacing(6);
        nameRow->addWidget(oneLine(lanLinkName(link), kitFont(13), InkRole::text), 1);
        if (!network.primary.isEmpty() && link.interfaceName == network.primary) {
            auto* current = new AppTag(tx(u"Current", u"当前"), AppTone::accent);
            current->setToolTip(
                tx(u"The network this computer is using right now", u"本机当前用来上网的网卡"));
            nameRow->addWidget(current);
        }
        line->addWidget(nameCell, 1);
        line->addWidget(oneLine(link.address, kitMonoFont(12), InkRole::text), 1);
        line->addWidget(oneLine(link.router.isEmpty() ? QStringLiteral("—") : link.router,
                            kitMonoFont(12), InkRole::textSecondary),
            1);
        const QString key = link.key();
        auto* row = new HoverTap(
            cells,
            [picked, key, box, allow] {
                // The set is changed first and the checkbox is then drawn from it, so the two
                // cannot disagree. Unticking the last row empties the set and disables Allow.
                if (picked->count(key))
                    picked->erase(key);
                else
                    picked->insert(key);
                box->setChecked(picked->count(key) > 0);
                allow->setEnabled(!picked->empty());
            },
            true, QMargins(8, 0, 8, 0), 0);
        row->setObjectName(QStringLiteral("mcp.lanDialog.") + key);
        row->setAccessibleName(lanLinkName(link) + u' ' + link.address);
        row->setFixedHeight(32);
        rows->addWidget(row);
        boxes.emplace_back(key, box);
    }
    column->addWidget(list);
    column->addWidget(bullets({
        tx(u"Connections are not encrypted: tokens, commands, output and files travel in plain "
           u"text. Do not turn this on in cafés, airports or other public networks.",
            u"连接不加密:"
            u"令牌、命令、输出和传输的文件在网络上都是明文。不要在咖啡店、机场等公共网络上开启。"),
        tx(u"When a network changes (another Wi-Fi, a cable unplugged), connections on it turn "
           u"off by themselves; turn them on again on the new network if you trust it.",
            u"网络变化时(换了 "
            u"Wi-Fi、拔了网线),那个网络上的连接会自动关闭;到新的网络后需要重新开启。"),
        tx(u"If a firewall runs on this computer, allow incoming connections to port ",
            u"如果本机开着防火墙,请允许端口 ")
            + QString::number(port) + tx(u".", u" 的传入连接。"),
        tx(u"Approvals still pop up in Tarnwick on this device; they cannot be answered from the "
           u"other computer.",
            u"确认窗口仍然只在本机的 Tarnwick 里弹出,其他设备上无法操作。"),
        tx(u"Tokens used from the local network are limited to the allowlist mode at most, and "
           u"every upload needs your approval.",
            u"从局域网使用的令牌,执行方式最高为“安全白名单”,上传文件都需要你确认。"),
    }));
    // The row handlers set this only after a click, so the first state needs its own line: with no
    // primary interface Allow starts disabled.
    allow->setEnabled(!picked->empty());
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    cancel->setObjectName(QStringLiteral("mcp.lanCancel"));
    auto* alert = new AppAlert(context, AppIcons::alert, AppTone::warning,
        tx(u"Allow local network connections?", u"允许局域网连接?"), body, {cancel, allow}, 440);
    alert->setObjectName(QStringLiteral("mcp.lanAlert"));
    QPointer<AppAlert> guard(alert);
    QObject::connect(cancel, &QAbstractButton::clicked, alert, [guard] {
        if (guard)
            guard->reject();
    });
    // Walks the network's links rather than the set, so the result keeps the network's order
    // instead of the sorted order of the keys. The vector is filled before done(1), because
    // closing the dialog is what lets the waiting coroutine read it.
    QObject::connect(allow, &QAbstractButton::clicked, alert, [guard, picked, network, chosen] {
        if (!guard || picked->empty())
            return;
        if (chosen) {
            chosen->clear();
            for (const auto& link : network.links)
                if (picked->count(link.key()))
                    chosen->push_back(link);
        }
        guard->done(1);
    });
    alert->open();
    return alert;
}

QCoro::Task<std::optional<std::vector<LanLink>>> confirmLan(
    QPointer<QWidget> context, LanNetwork network, int port)
{
    if (!context)
        co_return std::nullopt;
    // Lives in the coroutine's frame across the wait, while the dialog holds only the raw pointer.
    auto chosen = std::make_shared<std::vector<LanLink>>();
    QPointer<AppAlert> alert = openLanDialog(context, std::move(network), port, chosen.get());
    const int result = co_await RouteResult(alert);
    // The dialog can be destroyed along with its window during the wait, hence the check. Deletion
    // is deferred because this code may resume from inside one of the dialog's own signals.
    if (alert)
        alert->deleteLater();
    if (result != 1)
        co_return std::nullopt;
    co_return *chosen;
}

// `port` is written only when a valid number is saved, and must stay alive until the dialog has
// closed. Null is accepted.
AppDialog* openPortDialog(QWidget* context, int current, int defaultPort, int* port)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* field = new AppTextField(QStringLiteral("mcp.port.field"),
        tx(u"Default: ", u"默认是 ") + QString::number(defaultPort));
    field->edit()->setText(QString::number(current));
    // Limits typing to digits but leaves empty and out-of-range text acceptable. QLineEdit emits
    // returnPressed only for acceptable input, so Return still reaches trySave, which then
    // explains the range.
    field->edit()->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    field->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(new FormRow(tx(u"Port", u"端口"), field));
    column->addWidget(small(tx(u"After changing it, update the address in the AI tools you have "
                               u"set up: use \"View config\" on each token to copy the new config.",
        u"修改后,已配置好的 AI 工具需要跟着修改地址:在令牌那一行点“查看配置”,复制新的配置。")));
    auto* cancel = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    auto* save = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    save->setObjectName(QStringLiteral("mcp.port.save"));
    AppDialog::Options frame;
    frame.actions = {cancel, save};
    frame.width = 460;
    frame.scrollable = true;
    auto* dialog = new AppDialog(context, tx(u"MCP server port", u"MCP 服务的端口"), body, frame);
    dialog->setObjectName(QStringLiteral("mcp.portDialog"));
    dialog->setInitialFocus(field->edit());
    QPointer<AppDialog> guard(dialog);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, [guard] {
        if (guard)
            guard->reject();
    });
    // Shared by the Save button and the Return key. A refused number sets the field's error and
    // leaves the dialog open, so the user can correct it; `port` is not touched.
    auto trySave = [guard, field, port] {
        if (!guard)
            return;
        const auto value = parseMcpPort(field->text());
        if (!value) {
            field->setError(
                tx(u"Enter a number from 1024 to 65535", u"请填写 1024 到 65535 之间的数字"));
            return;
        }
        if (port)
            *port = *value;
        guard->done(1);
    };
    QObject::connect(save, &QAbstractButton::clicked, dialog, trySave);
    QObject::connect(field->edit(), &QLineEdit::returnPressed, dialog, trySave);
    dialog->open();
    return dialog;
}

// Follows the same pattern as confirmLan. Saving without an edit returns the current port, so a
// caller that wants to act only on a change has to compare.
QCoro::Task<std::optional<int>> askMcpPort(QPointer<QWidget> context, int current, int defaultPort)
{
    if (!context)
        co_return std::nullopt;
    auto port = std::make_shared<int>(0);
    QPointer<AppDialog> dialog = openPortDialog(context, current, defaultPort, port.get());
    const int result = co_await RouteResult(dialog);
    if (dialog)
        dialog->deleteLater();
    if (result != 1)
        co_return std::nullopt;
    co_return *port;
}

} // namespace tarnwick

/*
 * Builds a two-column page that shows the kit's controls side by side in fixed states, together
 * with the small helpers that lay out rows, columns, captions and text fields. controlsPage()
 * makes the controls, hands them to these helpers to group, and puts the two finished columns into
 * a grid on a Page. Texts, and some of the colours, are read while the page is being built, so a
 * change of language or theme calls for a new page. Objects that are not widgets but serve them
 * are kept outside the widget tree and must outlive the page.
 */
#include "gallery_page.h"

#include "l10n/localization.h"
#include "theme/theme_data.h"
#include "widgets/app_alert.h"
#include "widgets/app_banner.h"
#include "widgets/app_button.h"
#include "widgets/app_check_badge.h"
#include "widgets/app_checkbox.h"
#include "widgets/app_dialog.h"
#include "widgets/app_icon_button.h"
#include "widgets/app_menu.h"
#include "widgets/app_segmented.h"
#include "widgets/app_sheet.h"
#include "widgets/app_switch.h"
#include "widgets/app_tabs.h"
#include "widgets/app_tag.h"
#include "widgets/app_text_field.h"
#include "widgets/copy_button.h"
#include "widgets/copy_with_toast.h"
#include "widgets/copyable_text.h"
#include "widgets/dialogs.h"
#include "widgets/empty_state.h"
#include "widgets/find_bar.h"
#include "widgets/form_group.h"
#include "widgets/form_row.h"
#include "widgets/hover_tap.h"
#include "widgets/kit_theme.h"
#include "widgets/password_field.h"
#include "widgets/proxy_fields.h"
#include "widgets/proxy_form_controller.h"
#include "widgets/radio_dot.h"
#include "widgets/radio_options.h"
#include "widgets/setting_card.h"
#include "widgets/status_dot.h"
#include "widgets/text_find.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>

#include <memory>

namespace tarnwick::gallery {

namespace {

// A control shown alone, named as the screen that holds it would name it.
template <typename W> W* named(W* widget, const QString& name)
{
    widget->setAccessibleName(name);
    // Hands back the same pointer with its own type, so a control can be named in the middle of a
    // list of widgets.
    return widget;
}

} // namespace

// Asks for the background colour on each paint and keeps no copy, so the fill follows the theme in
// force when the page is painted.
void Page::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), kitPalette().background());
}

// Small headings in the muted ink, which set off the groups of controls on the page.
QWidget* caption(const QString& text)
{
    return kitLabel(text, kitFont(11, 500), InkRole::textMuted);
}

// Lays the widgets out from left to right, centred on one line. Adding them to the layout makes
// them children of the box, so the box deletes them; a widget must not be used in two rows.
QWidget* row(QList<QWidget*> widgets, int spacing)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets)
        layout->addWidget(w, 0, Qt::AlignVCenter);
    // Takes up the spare width at the end, so the widgets stay together on the left and are not
    // spread over the column.
    layout->addStretch(1);
    return box;
}

// Stacks the widgets from top to bottom and, like row(), takes them over. They are added without
// an alignment, so each may fill the full width of the column.
QWidget* column(QList<QWidget*> widgets, int spacing)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    return box;
}

// Makes a field that already holds its text and its error. The error is passed on even when it is
// empty, which is what callers that leave it out get.
QWidget* textField(
    const QString& key, const QString& hint, const QString& text, const QString& error)
{
    auto* field = new AppTextField(key, hint);
    field->edit()->setText(text);
    field->setError(error);
    return field;
}

// The page comes back without a parent, so the caller owns it. Whatever is added to `keep` has to
// stay there until the page is destroyed, because widgets on the page go on using it.
QWidget* controlsPage(std::vector<std::unique_ptr<QObject>>& keep)
{
    auto* page = new Page;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(10);

    // Some buttons need a call after they are made, so they are built here and placed by name in
    // the rows below; those that need nothing more are made right in the lists.
    auto* danger = new AppButton(AppButton::Kind::filled, tx(u"Delete", u"删除"));
    danger->setDanger(true);
    auto* disabled = new AppButton(AppButton::Kind::filled, tx(u"Save", u"保存"));
    disabled->setEnabled(false);
    auto* control = new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消"));
    control->setControlFill(true);
    // Outlined buttons, with an icon, as a toggle off and on, and text buttons in colour.
    auto* hiddenOff = new AppButton(
        AppButton::Kind::outlined, AppIcon {0xE0BB}, tx(u"Hidden files", u"隐藏文件"));
    hiddenOff->setToggle(false);
    auto* hiddenOn = new AppButton(
        AppButton::Kind::outlined, AppIcon {0xE0BA}, tx(u"Hidden files", u"隐藏文件"));
    hiddenOn->setToggle(true);
    auto* start = new AppButton(AppButton::Kind::text, AppIcon {0xE13C}, tx(u"Start", u"启动"));
    start->setIconInk(AppButton::Ink::accent);
    auto* pause = new AppButton(AppButton::Kind::text, tx(u"Pause all", u"全部暂停"));
    pause->setInk(AppButton::Ink::danger);
    // The label is empty and the button shows only its icon, so the tooltip is the one place where
    // its purpose is put into words.
    auto* upload = new AppButton(AppButton::Kind::outlined, AppIcons::upload, QString());
    upload->setToolTip(tx(u"Upload", u"上传"));
    auto* outlinedOff = new AppButton(AppButton::Kind::outlined, tx(u"Undo", u"撤销"));
    outlinedOff->setEnabled(false);
    // The left column is built as one nested list. Where an entry needs several statements, a
    // lambda is called on the spot and returns the finished widget.
    auto* left = column({
        caption(tx(u"Buttons", u"按钮")),
        row({new AppButton(AppButton::Kind::text, tx(u"Cancel", u"取消")), control,
            new AppButton(AppButton::Kind::filled, tx(u"Connect", u"连接")), danger, disabled,
            new AppIconButton(AppIcon {0xE1B2}, 16, tx(u"Close", u"关闭"))}),
        row({new AppButton(AppButton::Kind::outlined, tx(u"Retry", u"重试")),
            new AppButton(
                AppButton::Kind::outlined, AppIcons::add, tx(u"New forward", u"新建转发")),
            hiddenOff, hiddenOn, outlinedOff, upload}),
        row({start, pause}),
        caption(tx(u"Segmented, switch, check boxes", u"分段、开关、复选框")),
        row({named(new AppSegmented(1,
                       {{0, tx(u"System", u"跟随系统")}, {1, tx(u"Light", u"浅色")},
                           {2, tx(u"Dark", u"深色")}}),
                 tx(u"Appearance", u"外观")),
            named(new AppSwitch(true), tx(u"Sync", u"同步")),
            named(new AppSwitch(false), tx(u"Start at login", u"登录时启动")),
            named(new AppCheckbox(true), QStringLiteral("web-1")),
            named(new AppCheckbox(false), QStringLiteral("web-2")),
            named(new AppCheckBadge(true), QStringLiteral("Nord")),
            named(new AppCheckBadge(false), QStringLiteral("Solarized")), new RadioDot(true),
            new RadioDot(false)}),
        named(new AppSegmented(QStringLiteral("edit"),
                  {{QStringLiteral("edit"), tx(u"Edit", u"编辑")},
                      {QStringLiteral("preview"), tx(u"Preview", u"预览")}},
                  true, 28),
            tx(u"Note view", u"笔记视图")),
        named(new RadioOptions(0,
                  {{0, QStringLiteral("SOCKS5")}, {1, QStringLiteral("HTTP")},
                      {2, tx(u"Jump host", u"跳板机")}}),
            tx(u"Type", u"代理方式")),
        named(new AppTabs(
                  {tx(u"General", u"通用"), tx(u"Terminal", u"终端"), tx(u"About", u"关于")}, 1),
            tx(u"Settings", u"设置")),
        caption(tx(u"Tags and status", u"标签与状态")),
        row({new AppTag(tx(u"Neutral", u"普通"), AppTone::neutral),
                new AppTag(tx(u"Cloud", u"云端"), AppTone::accent),
                new AppTag(tx(u"Online", u"在线"), AppTone::success),
                new AppTag(tx(u"Expiring", u"即将过期"), AppTone::warning),
                new AppTag(tx(u"Failed", u"失败"), AppTone::danger), new StatusDot(true),
                new StatusDot(false), new StatusDot(true, kitPalette().warning())},
            8),
        [] {
            auto* tap = new HoverTap(
                kitLabel(QStringLiteral("HoverTap"), kitFont(12), InkRole::text), [] {});
            // No pointer is over the page when it is rendered, so an enter event is sent by hand
            // to put the control in its hovered state. No leave event follows, so that state is
            // still there when the picture is taken.
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QApplication::sendEvent(tap, &enter);
            return tap;
        }(),
        new AppBanner(tx(u"The host key of web-1 has changed.", u"web-1 的主机密钥已变更。"),
            AppTone::warning, AppIcons::alert,
            new AppButton(AppButton::Kind::text, tx(u"Review", u"查看"))),
        new AppBanner(tx(u"Could not reach the backend.", u"无法连接后端。"), AppTone::danger),
        caption(tx(u"Copy", u"复制")),
        row({new CopyButton(QStringLiteral("10.0.0.1")),
            new CopyableText({.text = QStringLiteral("root@10.0.0.1:22"),
                .copyValue = QStringLiteral("10.0.0.1"),
                .prefix = tx(u"Address ", u"地址 ")}),
            copiedMessage(16, 6)}),
        [] {
            auto* empty = new EmptyState(AppIcons::scripts, tx(u"No scripts yet", u"还没有脚本"),
                tx(u"Save a command to run it again later.", u"保存一条命令,稍后再次运行。"),
                new AppButton(AppButton::Kind::filled, tx(u"New script", u"新建脚本")));
            // Gives the empty state a set height of 220, so the space it takes in the column does
            // not depend on its texts.
            empty->setFixedHeight(220);
            return empty;
        }(),
    });

    // The text is chosen for the query "ab" set below: it holds "ab" three times in small letters,
    // the second of them inside "abc", and once as "AB". The picture therefore shows both
    // part-word matches and how letter case is treated.
    auto* find = new QPlainTextEdit(QStringLiteral("ABab abc\nAnother line with ab"));
    find->setAccessibleName(tx(u"Note", u"笔记"));
    find->setFixedHeight(60);
    {
        // A plain Qt editor does not take the kit's colours by itself, so the field and text
        // colours are copied into its palette. They are copied once, so they belong to the theme
        // in force when the page is built.
        QPalette pal = find->palette();
        pal.setColor(QPalette::Base, kitPalette().field());
        pal.setColor(QPalette::Text, kitPalette().text());
        find->setPalette(pal);
        find->setFrameShape(QFrame::NoFrame);
    }
    // One search object ties the editor to the find bar: it works on the editor's text, and the
    // bar is its controls. It is not a widget on the page, so it goes into `keep`, which owns it
    // from here on.
    auto* textFind = new TextFind(find);
    keep.emplace_back(textFind);
    auto* findBar = new FindBar(textFind, QStringLiteral("note"));
    // Starts the search from code, so the page shows a search under way without anyone typing into
    // the bar.
    textFind->setQuery(QStringLiteral("ab"));

    auto* proxy = new ProxyFormController(ProxyFormController::Endpoint {
        protocol::ProxyKind::http, "127.0.0.1", 8080, std::string("bob")});
    keep.emplace_back(new QObject);
    // The controllers are held here and not in `keep`, and being static they live until the
    // program ends, so they outlast any page that uses them. Each call adds two and removes none:
    // after three pages there are six.
    static std::vector<std::unique_ptr<ProxyFormController>> controllers;
    controllers.emplace_back(proxy);
    auto* proxyOff = new ProxyFormController(std::nullopt);
    controllers.emplace_back(proxyOff);

    // The field has a loader for a saved secret, but the loader answers at once with an empty one,
    // so the page can be shown with no vault behind it. What the field displays is the text set on
    // the next line.
    auto* loaderField = new PasswordField({.key = QStringLiteral("server.password"),
        .hint = tx(u"Password", u"密码"),
        .loadSaved = []() -> QCoro::Task<SavedSecret> { co_return SavedSecret::ofValue({}); }});
    loaderField->edit()->setText(QStringLiteral("secret"));
    // The counterpart to the field above: no loader and no text, only an error, so the two states
    // of a password field stand one above the other in the form.
    auto* errorField = new PasswordField({.key = QStringLiteral("server.passphrase")});
    errorField->setError(tx(u"System authentication did not succeed", u"系统验证未通过"));

    // Passed to the setting card below as its trailing control.
    auto* switchOn = new AppSwitch(true);
    // The right column holds what needs more room or an object behind it: the form with its error
    // states, the setting card, the find bar above the editor it searches, and the two proxy
    // forms.
    auto* right = column({
        caption(tx(u"Form rows", u"表单")),
        new FormGroup({new FormRow(tx(u"Name", u"名称"),
                           textField(QStringLiteral("server.name"), tx(u"Name", u"名称"),
                               QStringLiteral("web-1"))),
                          new FormRow(tx(u"Host", u"主机"),
                              textField(QStringLiteral("server.host"), QString(), QString(),
                                  tx(u"Required", u"必填"))),
                          new FormRow(tx(u"Password", u"密码"), loaderField),
                          new FormRow(tx(u"Passphrase", u"密钥口令"), errorField)},
            tx(u"Saved secrets stay in the vault.", u"保存的密码只存在保险库里。")),
        new SettingCard(tx(u"Check for updates", u"检查更新"),
            tx(u"Look for a new version at start-up.", u"启动时检查新版本。"),
            {.trailing = switchOn,
                .titleNote = QStringLiteral("v1.2"),
                .descriptionColor = {},
                .descriptionKey = {}}),
        caption(tx(u"Find", u"查找")),
        findBar,
        find,
        caption(tx(u"Proxy", u"代理")),
        new ProxyFields(proxy, QStringLiteral("server"),
            tx(u"Connect to this server directly.", u"直接连接这台服务器。"),
            new QLabel(QStringLiteral("jump"))),
        new ProxyFields(proxyOff, QStringLiteral("ai"),
            tx(u"Reach the AI endpoint directly.", u"直接访问 AI 端点。")),
    });
    // Both columns are held to the top, so the shorter one keeps its own height and is not
    // stretched or centred beside the longer one.
    grid->addWidget(left, 0, 0, Qt::AlignTop);
    grid->addWidget(right, 0, 1, Qt::AlignTop);
    // Fixed widths keep the page equally wide in every language, however long the labels are: 24 +
    // 560 + 32 + 520 + 24 makes 1160, counting the margins and the gap between the columns. Only
    // the height follows from the content.
    left->setFixedWidth(560);
    right->setFixedWidth(520);
    return page;
}

} // namespace tarnwick::gallery

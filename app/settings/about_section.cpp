// The about category: the program, its version and system, software update, how data is kept,
// and the open-source licences.
#include "settings/license_page.h"
#include "settings/settings_sections.h"
#include "settings/settings_state.h"
#include "settings/update_card.h"

#include "l10n/localization.h"
#include "platform/asset_paths.h"
#include "theme/app_icons.h"
#include "widgets/app_button.h"
#include "widgets/copy_button.h"
#include "widgets/form_row.h"
#include "widgets/kit_theme.h"
#include "widgets/setting_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace tarnwick {
namespace {

// The application icon at 56 × 56, drawn from the program's icon file at the screen's scale; a
// drawn stand-in while the file is not installed.
class AppIconView final : public QWidget {
public:
    AppIconView()
    {
        setObjectName(QStringLiteral("about.icon"));
        setFixedSize(56, 56);
        // When no file is found nothing is loaded and the picture stays invalid, which is what
        // paintEvent tests.
        if (const auto path = findAsset(QStringLiteral("assets/icon/io.tarnwick.Tarnwick.svg")))
            m_picture.load(*path);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_picture.isValid()) {
            m_picture.render(&painter, QRectF(rect()));
            return;
        }
        const AppPalette& palette = kitPalette();
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.accent());
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 12, 12);
        // The glyph is centred by its numbers: 14 + 28 + 14 makes the full 56, over a box that is
        // inset by 2 on each side.
        AppIcons::paint(painter, QRectF(14, 14, 28, 28), AppIcons::terminal, palette.onAccent());
    }

private:
    QSvgRenderer m_picture;
};

// Makes a wrapping label that shows its text literally, even if it contains markup. It has no
// parent yet; the layout it is added to gives it one.
QLabel* plainLabel(const QString& text, const QFont& font)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}

} // namespace

// The lines the Version card copies: "Tarnwick <version>", then "<System label>: <value>".
QString aboutCopyText(const QString& version, const QString& system)
{
    // An empty value is replaced here and not by the caller. Version "1.2" with no system gives
    // "Tarnwick 1.2" and, on the next line, "System: Unknown" in English. The function stands
    // outside the unnamed namespaces, so other files can link to it.
    const QString unknown = tx(u"Unknown", u"未知");
    return QStringLiteral("Tarnwick ") + (version.isEmpty() ? unknown : version) + u'\n'
        + tx(u"System", u"系统") + QStringLiteral(": ") + (system.isEmpty() ? unknown : system);
}

namespace {

// Builds the whole page once, in its constructor. The version, the system and the translated texts
// are read at that moment, so a later change of any of them needs a new section.
class AboutSection final : public SettingsSection {
public:
    explicit AboutSection(SettingsState* state)
        : m_state(state)
    {
        // The state may be null: both values are then empty and show as unknown, and the update
        // card below is given a null pointer.
        const QString version = state ? state->appVersion() : QString();
        const QString system = state ? state->systemLabel() : QString();
        const QString unknown = tx(u"Unknown", u"未知");

        auto* header = new QWidget;
        header->setObjectName(QStringLiteral("about.header"));
        auto* headerRow = new QHBoxLayout(header);
        headerRow->setContentsMargins(0, 0, 0, 8);
        headerRow->setSpacing(16);
        // Aligned to the top so that the icon stays beside the title when the tagline wraps onto
        // more lines.
        headerRow->addWidget(new AppIconView, 0, Qt::AlignTop);
        auto* names = new QVBoxLayout;
        names->setSpacing(4);
        names->addWidget(kitLabel(QStringLiteral("Tarnwick"), kitMediumTitleFont(), InkRole::text));
        auto* tagline
            = plainLabel(tx(u"A graphical tool for managing servers: terminal, files, monitoring, "
                            u"containers and an AI assistant.",
                             u"图形界面的服务器管理工具:终端、文件、监控、容器和 AI 助手。"),
                kitSmallBodyFont());
        names->addWidget(tagline);
        // Takes up the spare height, which keeps the title and tagline together at the top when
        // the icon is taller than they are.
        names->addStretch(1);
        headerRow->addLayout(names, 1);

        auto* rows = new QWidget;
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(4);
        // Captures the constructor's locals by reference, so it may only be used while the
        // constructor runs and must not be stored or connected to a signal.
        const auto valueRow = [&](const QString& label, const QString& value, const QString& key) {
            // Coloured at each repaint, so a change of theme shows.
            auto* text = static_cast<QLabel*>(
                kitLabel(value.isEmpty() ? unknown : value, kitMonoFont(12), InkRole::text));
            text->setObjectName(key);
            // The value comes from outside this page, so it is shown as typed; it can be selected
            // with the mouse to copy one line alone.
            text->setTextFormat(Qt::PlainText);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            rowsLayout->addWidget(new FormRow(label, text, true));
        };
        valueRow(tx(u"Version", u"版本"), version, QStringLiteral("about.version"));
        valueRow(tx(u"System", u"系统"), system, QStringLiteral("about.system"));
        // Gets the raw values, not the texts of the rows, because aboutCopyText() does its own
        // replacing of empty ones. The text is fixed here, when the button is made.
        auto* copy = new CopyButton(aboutCopyText(version, system));
        copy->setObjectName(QStringLiteral("about.copy"));

        auto* view = new AppButton(AppButton::Kind::outlined, tx(u"View", u"查看"));
        view->setObjectName(QStringLiteral("about.licenses"));
        view->setAccessibleName(tx(u"View open-source licenses", u"查看开源许可"));
        QPointer<QWidget> self(this);
        // The version is captured by copy because the local is gone by the time of a click. With
        // the section as context object, the connection ends when the section is destroyed, so
        // `this` stays valid in the lambda.
        connect(view, &QAbstractButton::clicked, this,
            [this, version] { showLicensePage(this, version); });

        // The header goes in the same list as the cards though it is a bare widget. The rows and
        // buttons built above reach the page only through the body and trailing fields of their
        // cards.
        addCards(this,
            {
                header,
                new SettingCard(tx(u"Version", u"版本信息"),
                    tx(u"Include this when reporting a problem.", u"反馈问题时请附上这些内容。"),
                    {.body = rows, .trailing = copy}),
                new UpdateCard(state ? state->updates() : nullptr),
                new SettingCard(tx(u"Your data", u"你的数据"),
                    tx(u"Without signing in, servers, chats and settings are stored only on this "
                       u"device; once signed in, they sync between your devices as set under "
                       u"Sync. Passwords, private keys and API keys are stored encrypted, and the "
                       u"encryption key is kept in the system keychain. When you use the AI "
                       u"assistant, your questions and command output are sent to the AI "
                       u"endpoint, with anything that looks like a password or key hidden first.",
                        u"不登录时,服务器、对话和设置只保存在本机;"
                        u"登录后按“同步”里的设置在各台设备之间同步。"
                        u"密码、密钥和 API 密钥加密保存,加密用的钥匙放在系统钥匙串里。使用 AI "
                        u"助手时,"
                        u"你的提问和命令输出会发送给 AI "
                        u"接口,其中看起来像密码和密钥的内容会先隐去。")),
                new SettingCard(tx(u"Open-source licenses", u"开源许可"),
                    tx(u"The open-source components Tarnwick uses and their licenses.",
                        u"Tarnwick 用到的开源组件和它们的许可。"),
                    {.trailing = view}),
            });
    }

private:
    QPointer<SettingsState> m_state;
};

} // namespace

// The only way to get this section from another file, since its class is in an unnamed namespace.
// The result has no parent, so the caller must give it one or delete it.
SettingsSection* makeAboutSection(SettingsState* state)
{
    return new AboutSection(state);
}

} // namespace tarnwick

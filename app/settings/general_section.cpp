// The general category: the interface language, the automatic server check and the server
// list's import and export.
#include "settings/server_exchange_actions.h"
#include "settings/settings_sections.h"
#include "settings/settings_state.h"

#include "l10n/localization.h"
#include "state/choice_reporting.h"
#include "theme/theme_controller.h"
#include "widgets/app_segmented.h"
#include "widgets/app_switch.h"
#include "widgets/setting_card.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick {

// Stacks the cards in the order given and makes them children of the section through its layout.
// The section must not have a layout yet, as a widget takes only one. It stands outside the
// unnamed namespaces, so it can be linked from other source files.
void addCards(SettingsSection* section, const QList<QWidget*>& cards)
{
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    for (QWidget* card : cards)
        column->addWidget(card);
}

namespace {

// The controls hold no settings of their own. A choice is passed to the theme controller or the
// settings state, and refresh() reads the values back from there, so the controls follow changes
// made elsewhere too.
class GeneralSection final : public SettingsSection {
public:
    // The state may be null: the automatic check then shows as off and is disabled, while the
    // language can still be chosen. The theme controller is kept by reference and must outlive the
    // section.
    GeneralSection(SettingsState* state, ThemeController& themes)
        : m_state(state)
        , m_themes(themes)
        , m_language(new AppSegmented(static_cast<int>(themes.language()),
              {{static_cast<int>(AppLanguage::system), tx(u"Follow system", u"跟随系统语言")},
                  {static_cast<int>(AppLanguage::zh), QStringLiteral("中文")},
                  {static_cast<int>(AppLanguage::en), QStringLiteral("English")}},
              true, 30))
        , m_autoProbe(new AppSwitch(state && state->autoProbe()))
        , m_exchange(new ServerExchangeActions(state))
    {
        m_language->setObjectName(QStringLiteral("settings.language"));
        m_language->setAccessibleName(tx(u"Language", u"语言"));
        m_autoProbe->setObjectName(QStringLiteral("settings.autoProbe"));
        m_autoProbe->setEnabled(state != nullptr);
        connect(m_language, &AppSegmented::changed, this, [this](const QVariant& value) {
            // The options carry AppLanguage values as integers, so casting the reported value back
            // gives the chosen language. The task goes to runReportingChoice() instead of being
            // awaited, as a signal handler cannot wait for it.
            QCoro::Task<void> setting
                = m_themes.setLanguage(static_cast<AppLanguage>(value.toInt()));
            runReportingChoice(this, std::move(setting));
        });
        connect(m_autoProbe, &AppSwitch::changed, this, [this](bool on) {
            // Tested again on each change because the guarded pointer turns null when the state is
            // destroyed before the section.
            if (m_state)
                m_state->setAutoProbe(on);
        });
        // Connecting needs a sender, so this is skipped without a state. With the section as
        // context, the connection ends when the section is destroyed.
        if (state)
            connect(state, &SettingsState::changed, this, [this] { refresh(); });
        addCards(this,
            {
                new SettingCard(tx(u"Language", u"语言"),
                    tx(u"The language of the interface. When following the system, Chinese is "
                       u"used if the system is in Chinese and English otherwise.",
                        u"界面显示的语言。跟随系统时,系统为中文则显示中文,其他语言都显示英文。"),
                    {.body = m_language}),
                new SettingCard(tx(u"Check servers automatically", u"自动检测服务器"),
                    tx(u"On launch, and after adding or editing a server, check whether each "
                       u"server is reachable and how long a round trip takes, and show it in "
                       u"the server list. It only opens a connection and never signs in. When "
                       u"off, you can still choose “Test connection” in a server's menu.",
                        u"启动时,以及添加、修改服务器之后,检测每台服务器能否连接、延迟多少,显示在"
                        u"服务器列表里。只建立连接,"
                        u"不登录。关闭后仍可以在服务器的菜单里点“测试连接”。"),
                    {.trailing = m_autoProbe}),
                new SettingCard(tx(u"Server list", u"服务器列表"),
                    tx(u"Import from an ssh config file (~/.ssh/config), or export to a file for "
                       u"backup or for moving to another device.",
                        u"可以从 ssh 的配置文件(~/.ssh/config)导入,也可以导出成文件,用于备份或"
                        u"迁移到另一台设备。"),
                    {.body = m_exchange}),
            });
        // Also gives the automatic check's switch its accessible name, which is set nowhere else.
        refresh();
    }

    // Can be called at any time, also after the state is gone; the switch then reads as off.
    void refresh() override
    {
        m_language->setValue(static_cast<int>(m_themes.language()));
        m_autoProbe->setValue(m_state && m_state->autoProbe());
        m_autoProbe->setAccessibleName(tx(u"Check servers automatically", u"自动检测服务器"));
        m_exchange->recolor();
    }

private:
    QPointer<SettingsState> m_state;
    ThemeController& m_themes; // Not owned.
    AppSegmented* m_language;
    AppSwitch* m_autoProbe;
    ServerExchangeActions* m_exchange;
};

} // namespace

SettingsSection* makeGeneralSection(SettingsState* state, ThemeController& themes)
{
    return new GeneralSection(state, themes);
}

} // namespace tarnwick

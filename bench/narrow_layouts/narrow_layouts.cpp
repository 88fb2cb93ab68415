// Renders, at 1280×800 and at the smallest window the program allows (720×600), the screens whose
// layout once cut or hid their text: the composer's mode and model menus, the master-password
// dialogs with an error shown, the account card after the account changed while it was open, the
// server sidebar's master-password footer, the station's Location column and the MCP token rows.
// Each part is drawn at the width it has in a window of that size.
//
//   QT_QPA_PLATFORM=offscreen build/bench/narrow_layouts/narrow_layouts <folder>
#include "ai/ai_composer_controls.h"
#include "ai/ai_controller.h"
#include "backend/core_backend.h"
#include "backend/connection_pool.h"
#include "cloud/station_icons.h"
#include "cloud/station_table.h"
#include "l10n/localization.h"
#include "mcp/mcp_controller.h"
#include "mcp/mcp_settings_section.h"
#include "servers/sidebar.h"
#include "support/memory_settings_store.h"
#include "support/sample_screens.h"
#include "support/shell_fixture.h"
#include "sync/account_popup.h"
#include "sync/password_dialogs.h"
#include "sync/sync_controller.h"
#include "widgets/app_button.h"
#include "widgets/app_menu_popup.h"
#include "widgets/password_field.h"

#include "../gallery.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace tarnwick;
using namespace tarnwick::bench;
using protocol::SyncState;

namespace {

constexpr int kRail = 56;
constexpr int kSidebar = 240;
constexpr int kSettingsNav = 197;
constexpr int kAssistant = 380;

SyncPreview preview(SyncState state)
{
    SyncPreview p;
    p.state = state;
    p.email = QStringLiteral("ada@example.com");
    p.scope = protocol::SyncScope {true, true, true, true, true, true, true};
    return p;
}

AppMenuPopup* openPopup()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* popup = qobject_cast<AppMenuPopup*>(w); popup && popup->isVisible())
            return popup;
    return nullptr;
}

void typeInto(QWidget* window, const QStringList& texts)
{
    const auto fields = window->findChildren<PasswordField*>();
    for (int i = 0; i < fields.size() && i < texts.size(); ++i)
        fields[i]->edit()->setText(texts[i]);
}

void press(QWidget* window, const char* key)
{
    if (auto* b = window->findChild<QAbstractButton*>(QLatin1String(key)))
        b->click();
}

} // namespace

int main(int argc, char** argv)
{
    prepareGallery(TARNWICK_TESTING_CORE_DIR);
    qputenv("TARNWICK_TEST_MCP_PORT", "0");
    QApplication app(argc, argv);
    const QString dir = galleryDir(argc, argv, "narrow-layouts");
    useLocalizations(AppLocalizationsEn());
    test::ShellFixture f;
    SyncController& sync = f.state->sync();

    McpController::Deps deps;
    deps.settings = std::make_shared<test::MemorySettingsStore>();
    deps.pool = ConnectionPool::create();
    deps.servers = [&f] { return f.state->servers(); };
    deps.findLan = []() -> QCoro::Task<LanNetwork> { co_return LanNetwork {}; };
    McpController mcp(std::move(deps));
    test::run(mcp.load());
    test::run(mcp.setEnabled(true));
    protocol::McpTokenInput token;
    token.name = "Claude Code · laptop";
    token.allServers = true;
    test::run(mcp.createToken(token));
    AiSettingsValues ai;
    ai.baseUrl = "https://models.example.com/v1";
    ai.model = "deepseek-chat";
    test::run(f.state->setAiSettings(ai, std::string("sk-bench-0123456789abcdef")));

    for (const QSize size : {QSize(1280, 800), QSize(720, 600)}) {
        const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        const auto path = [&](const char* name) {
            return dir + u'/' + QLatin1String(name) + u'-' + tag + QStringLiteral(".png");
        };
        Backdrop window;
        window.resize(size);
        window.show();

        // The composer's mode menu, opened from the assistant panel's bottom bar.
        {
            auto* exec = new AiExecButton(*f.state, {}, &window);
            exec->adjustSize();
            exec->move(size.width() - kAssistant + 12, size.height() - 48);
            exec->show();
            settle();
            exec->button()->accessiblePress();
            settle();
            if (AppMenuPopup* popup = openPopup()) {
                save(popup, path("composer-mode-menu"));
                popup->close();
            }
            delete exec;
            settle();
        }

        // The composer's model menu: each entry's brand mark beside its name and subtitle.
        {
            auto* model = new AiModelButton(*f.state, f.state->ai(), {}, &window);
            model->adjustSize();
            model->move(size.width() - kAssistant + 12, size.height() - 48);
            model->show();
            settle();
            model->button()->accessiblePress();
            settle();
            if (AppMenuPopup* popup = openPopup()) {
                save(popup, path("composer-model-menu"));
                popup->close();
            }
            delete model;
            settle();
        }

        // The master-password dialogs with the error of a refused password.
        sync.showPreview(preview(SyncState::needsSetup));
        {
            auto pending = showSyncPasswordDialog(&window, &sync);
            settle();
            save(&window, path("password-setup"));
            typeInto(&window, {QStringLiteral("password"), QStringLiteral("password")});
            press(&window, "sync.enable");
            save(&window, path("password-setup-error"));
            closeRoutes(&window);
        }
        sync.showPreview(preview(SyncState::ready));
        {
            auto pending = changeMasterPassword(&window, &sync);
            settle();
            save(&window, path("password-change"));
            typeInto(&window,
                {QStringLiteral("old secret"), QStringLiteral("password"),
                    QStringLiteral("password")});
            press(&window, "sync.changePassword.save");
            save(&window, path("password-change-error"));
            closeRoutes(&window);
        }

        // The account card when a pass ends without the master password while it is open.
        {
            auto* anchor = new QWidget(&window);
            anchor->setGeometry(12, size.height() - 48, 32, 32);
            anchor->show();
            auto pending = openAccountPopup(anchor, &sync, nullptr, {});
            settle();
            sync.showPreview(preview(SyncState::needsSetup));
            save(&window, path("account-card-changed"));
            closeRoutes(&window);
            delete anchor;
        }

        // The server sidebar with its master-password footer.
        sync.showPreview(preview(SyncState::locked));
        {
            Backdrop holder;
            holder.resize(kSidebar, size.height() - 40);
            auto* column = new QVBoxLayout(&holder);
            column->addWidget(new Sidebar(*f.state, {}, false));
            holder.show();
            save(&holder, path("sidebar-footer"));
        }

        // The station's rows: the table beside the rail and the cloud sidebar.
        {
            const int tableWidth = std::max(kStationLocationFrom, size.width() - kRail - kSidebar);
            StationList* list = test::sampleStationRows(tableWidth);
            Backdrop holder(list);
            holder.resize(tableWidth, 5 * kStationRowHeight);
            holder.show();
            save(&holder, path("station-rows"));
        }

        // The MCP tokens, at the width of the settings column.
        {
            const int column = std::min(720, size.width() - kRail - kSettingsNav - 48);
            McpSettingsSection::Inputs in;
            in.controller = &mcp;
            in.servers = [&f] { return f.state->servers(); };
            auto* section = new McpSettingsSection(in);
            Backdrop holder(section);
            holder.resize(column, 1200);
            holder.show();
            settle();
            holder.resize(column,
                section->heightForWidth(column) > 0 ? section->heightForWidth(column)
                                                    : section->sizeHint().height());
            save(&holder, path("mcp-tokens"));
        }
    }
    test::run(mcp.setEnabled(false));
    return 0;
}

// Renders the account screens offscreen with sample accounts (no backend, no service): the
// sign-in dialog (address, code, the browser user's choice), the master-password dialogs and the
// recovery-code dialog, the account popup, the sync settings page signed out, waiting for a
// master password, locked and ready, and the account centre, for the light and dark themes and
// both interface languages.
#include "l10n/localization.h"
#include "state/profile_store.h"
#include "sync/account_center_page.h"
#include "sync/account_popup.h"
#include "sync/password_dialogs.h"
#include "sync/recovery_code_dialog.h"
#include "sync/sign_in_dialog.h"
#include "sync/sign_out.h"
#include "sync/sync_controller.h"
#include "sync/sync_settings_page.h"
#include "theme/appearance_binding.h"
#include "theme/system_appearance.h"
#include "theme/theme_controller.h"
#include "widgets/app_button.h"
#include "widgets/modal_route.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QTextStream>

#include "support/memory_settings_store.h"

#include "../gallery.h"

using namespace tarnwick;
using protocol::SyncState;

using namespace tarnwick::bench;

namespace {

// Builds the one sample account that every scene starts from, whatever the state. Each call
// returns a fresh value, so a scene can change its copy without affecting the next.
SyncPreview account(SyncState state)
{
    SyncPreview p;
    p.state = state;
    p.email = QStringLiteral("ada@example.com");
    // Counted back from the present, so the last sync is two minutes old whenever the pictures are
    // made.
    p.lastSync = QDateTime::currentDateTime().addSecs(-120);
    p.scope = protocol::SyncScope {true, true, true, true, true, true, true};
    protocol::SyncPlan plan;
    plan.id = "pro";
    plan.name = "Pro";
    plan.expires = "2026-12-31T00:00:00Z";
    plan.serversMax = 100;
    plan.credentialsMax = 100;
    plan.serversUsed = 12;
    plan.credentialsUsed = 4;
    p.plan = plan;
    protocol::CloudUsage usage {};
    // Widened before the shift: 10 << 30 is 10737418240 (10 GiB), which a 32-bit int can't hold,
    // and neither can it hold the 3 GiB below.
    usage.total = int64_t(10) << 30;
    usage.used = int64_t(3) << 30;
    p.cloudUsage = usage;
    // An empty `custom` stands for a device without a name of its own. Only the first device below
    // is the current one.
    const auto device = [](const char* id, const char* name, const char* custom,
                            const char* platform, bool current) {
        protocol::SyncDevice d;
        d.id = id;
        d.name = name;
        d.customName = custom;
        d.platform = platform;
        d.detail = "Tarnwick 1.0";
        d.lastActive = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
        d.current = current;
        return d;
    };
    p.devices = {device("d1", "ada-laptop", "", "Linux 12", true),
        device("d2", "studio", "Studio desk", "macOS 14.5", false),
        device("d3", "iPad of Ada", "", "iPadOS 17", false)};
    return p;
}

// Saves 22 pictures for one variant. The theme and the language must be in force already, as
// `variant` goes into the file names and nothing else. The scenes share one window and one
// controller, so their order matters: each sets the preview it needs before it opens anything, and
// closes its dialogs before the next one opens.
void render(const QString& dir, const QString& variant)
{
    // Directory "gallery", name "sync-ready" and variant "dark-zh" give
    // "gallery/sync-ready-dark-zh.png".
    const auto path = [&](const char* name) {
        return dir + u'/' + QLatin1String(name) + u'-' + variant + QStringLiteral(".png");
    };
    Backdrop window;
    window.resize(1100, 720);
    window.show();
    ProfileStore profile(std::make_shared<test::MemorySettingsStore>());
    SyncController sync(QStringLiteral("1.0"), QStringLiteral("ada-laptop"), nullptr);
    sync.showPreview(account(SyncState::signedOut));

    // The sign-in dialog: address, code, and the browser user's choice.
    {
        // The result is held but not waited for: the dialog stays open while the code goes on to
        // fill it in and save it.
        auto pending = showSignInDialog(&window, &sync);
        settle();
        if (auto* email = window.findChild<QLineEdit*>(QStringLiteral("sync.email")))
            email->setText(QStringLiteral("ada@example.com"));
        save(&window, path("sign-in-address"));
        auto* form = window.findChild<SignInForm*>();
        // The step is set directly, since no service is there to send a code and move the form on.
        form->showCodeStepFor(QStringLiteral("ada@example.com"));
        if (auto* code = window.findChild<QLineEdit*>(QStringLiteral("sync.code"))) {
            code->setText(QStringLiteral("4821"));
            code->setFocus();
        }
        save(&window, path("sign-in-code"));
        closeRoutes(&window);
        // Opened anew for the choice. `findChild` returns the first form it meets, so the earlier
        // dialog has to be closed by now.
        auto again = showSignInDialog(&window, &sync);
        settle();
        window.findChild<SignInForm*>()->showChoice(AppleNeedsChoice {
            QStringLiteral("pending"), QStringLiteral("x7q2@privaterelay.example"), true, false});
        save(&window, path("sign-in-choice"));
        closeRoutes(&window);
    }

    // The master-password dialogs and the recovery code.
    sync.showPreview(account(SyncState::needsSetup));
    {
        // The same call serves the setup here and the unlocking below; what differs is the state
        // previewed just before it.
        auto pending = showSyncPasswordDialog(&window, &sync);
        save(&window, path("password-setup"));
        closeRoutes(&window);
    }
    sync.showPreview(account(SyncState::locked));
    {
        auto pending = showSyncPasswordDialog(&window, &sync);
        save(&window, path("password-unlock"));
        // Switches the dialog that is already open to its recovery side, so the second picture
        // shows the same dialog after the click.
        if (auto* toggle
            = window.findChild<QAbstractButton*>(QStringLiteral("sync.toggleRecovery")))
            toggle->click();
        save(&window, path("password-unlock-recovery"));
        closeRoutes(&window);
    }
    sync.showPreview(account(SyncState::ready));
    {
        auto pending = changeMasterPassword(&window, &sync);
        save(&window, path("password-change"));
        closeRoutes(&window);
        // The extra argument is the only difference from the call above, and gives the dialog as
        // it looks after a recovery.
        auto after = changeMasterPassword(&window, &sync, QStringLiteral("7K2M-9QXA"));
        save(&window, path("password-change-after-recovery"));
        closeRoutes(&window);
        auto renew = renewRecoveryDialog(&window, &sync);
        save(&window, path("password-renew"));
        closeRoutes(&window);
        auto fresh = askNewPassword(&window);
        save(&window, path("password-new"));
        closeRoutes(&window);
        auto code = showRecoveryCode(
            &window, &sync, QStringLiteral("7K2M-9QXA-4RTB-C8ZP-1D5N-HWE3-6FGV-YJ0S"));
        save(&window, path("recovery-code"));
        closeRoutes(&window);
    }

    // The account popup, signed in and signed out.
    {
        // The popup needs a widget to open from. This one sits near the lower left corner of the
        // 1100 by 720 window, is shared by both popups and is deleted with the window.
        auto* anchor = new QWidget(&window);
        anchor->setGeometry(4, 620, 32, 32);
        anchor->show();
        SyncPreview locked = account(SyncState::locked);
        // Two items held back for different reasons, so one picture shows both the plan's limit
        // and the full storage.
        locked.held = {
            protocol::SyncHeld {"server.3", true, protocol::SyncHeldReason::planLimit, 10},
            protocol::SyncHeld {"files.item.f1", true, protocol::SyncHeldReason::storageFull, 10}};
        sync.showPreview(locked);
        auto pending = openAccountPopup(anchor, &sync, &profile, {});
        save(&window, path("account-popup"));
        closeRoutes(&window);
        sync.showPreview(account(SyncState::signedOut));
        auto out = openAccountPopup(anchor, &sync, &profile, {});
        save(&window, path("account-popup-signed-out"));
        closeRoutes(&window);
    }

    // The sync settings page in its four states.
    for (const auto& [state, name] :
        {std::pair {SyncState::signedOut, "sync-signed-out"}, {SyncState::needsSetup, "sync-setup"},
            {SyncState::locked, "sync-locked"}, {SyncState::ready, "sync-ready"}}) {
        SyncPreview p = account(state);
        if (state == SyncState::ready) {
            p.restored = 3;
            p.held = {
                protocol::SyncHeld {"notes.item.n1", true, protocol::SyncHeldReason::tooLarge, 0}};
        }
        // `account` always fills in the scope, so it can be dereferenced here. One area switched
        // off gives the page a mixed set to show.
        if (state == SyncState::locked)
            p.scope->cloudSpace = false;
        sync.showPreview(p);
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        auto* page = new SyncSettingsPage(&sync, {});
        page->setContentsMargins(24, 24, 24, 24);
        // The scroll area takes ownership of the page, so both go at the end of each round, before
        // the next state is previewed.
        scroll.setWidget(page);
        scroll.resize(760, 720);
        scroll.show();
        settle();
        // Measured only after the page was shown and settled, then made tall enough to show it
        // without scrolling: a hint of 900 gives a height of 908, one of 600 stays at 720.
        scroll.resize(760, std::max(720, page->sizeHint().height() + 8));
        save(&scroll, path(name));
    }

    // The account centre.
    {
        SyncPreview p = account(SyncState::ready);
        p.held = {protocol::SyncHeld {"server.3", true, protocol::SyncHeldReason::planLimit, 10},
            protocol::SyncHeld {"credential.2", true, protocol::SyncHeldReason::planLimit, 10}};
        // Adds a fourth device as a copy of the last, with its own id and a very long name without
        // spaces, to show how a row copes with it.
        p.devices.push_back(p.devices.back());
        p.devices.back().id = "d4";
        p.devices.back().name = "build-runner-in-the-basement-rack-of-the-second-building.internal";
        sync.showPreview(p);
        // A window of its own, not a child of `window`: its pictures hold the page alone, while
        // the sign-out question further down opens over `window`.
        AccountCenterPage page(&sync, &profile, {}, {});
        page.resize(1000, 820);
        page.show();
        save(&page, path("account-center"));
        // Beside the rail of the smallest window, and narrower still, where the actions wrap.
        for (const auto& [width, name] :
            {std::pair {672, "account-center-672"}, {360, "account-center-360"}}) {
            // Taller than the first picture, because the content needs more height once it wraps.
            page.resize(width, 1100);
            save(&page, path(name));
        }
        // Back to the full size for the signed-out picture at the end, which uses this same page.
        page.resize(1000, 820);

        // The sign-out question with its line about data that never syncs.
        auto out = signOut(&window, &sync);
        settle();
        if (auto* box = window.findChild<QAbstractButton*>(QStringLiteral("sync.signOut.delete")))
            box->click();
        save(&window, path("sign-out-delete"));
        closeRoutes(&window);
        sync.showPreview(account(SyncState::signedOut));
        // The page isn't made again: it follows the controller's new preview.
        save(&page, path("account-center-signed-out"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A service is named (never reached), so the sign-in dialog offers the browser too.
    qputenv("TARNWICK_SERVICE_URL", "https://service.example");
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    // Creates missing parent directories too, and an existing directory is no error.
    QDir().mkpath(dir);
    SystemAppearance system;
    ThemeController themes(std::make_shared<test::MemorySettingsStore>());
    // Declared after the two objects it is given, so it is destroyed before them.
    AppearanceBinding binding(themes, system);
    // Four variants in the order light-en, light-zh, dark-en, dark-zh, which makes 88 pictures in
    // all.
    for (const bool dark : {false, true}) {
        themes.setMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        for (const bool zh : {false, true}) {
            themes.setLanguage(zh ? AppLanguage::zh : AppLanguage::en);
            // Lets the change of theme and language take effect before the widgets of this variant
            // are built.
            settle();
            render(dir,
                QString::fromLatin1(dark ? "dark" : "light") + u'-'
                    + QString::fromLatin1(zh ? "zh" : "en"));
        }
    }
    return 0;
}

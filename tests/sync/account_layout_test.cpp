// The account screens at the smallest window and at a common one, in English and Chinese: what
// stands beside what, what wraps, and that nothing is cut or drawn over.
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "state/profile_store.h"
#include "sync/account_center_page.h"
#include "sync/account_popup.h"
#include "sync/sign_in_dialog.h"
#include "sync/sign_out.h"
#include "sync/sync_controller.h"
#include "sync/sync_settings_page.h"
#include "widgets/app_alert.h"
#include "widgets/elided_label.h"
#include "widgets/glyph_view.h"
#include "widgets/modal_route.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>

#include "support/memory_settings_store.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

using protocol::SyncHeld;
using protocol::SyncHeldReason;
using protocol::SyncState;

void useLanguage(bool zh)
{
    if (zh)
        useLocalizations(AppLocalizationsZh());
    else
        useLocalizations(AppLocalizationsEn());
}

const char* languageName(bool zh)
{
    return zh ? "zh" : "en";
}

SyncPreview readyAccount()
{
    SyncPreview p;
    p.state = SyncState::ready;
    p.email = QStringLiteral("ada@example.com");
    p.lastSync = QDateTime::currentDateTime().addSecs(-120);
    p.scope = protocol::SyncScope {true, true, true, true, true, true, true};
    const auto device = [](const char* id, const char* name, bool current) {
        protocol::SyncDevice d;
        d.id = id;
        d.name = name;
        d.platform = "Linux 12";
        d.detail = "Tarnwick 1.0 on a workstation under the stairs of the second floor office";
        d.lastActive = "2025-03-07T08:05:00Z";
        d.current = current;
        return d;
    };
    p.devices = {device("d1", "ada-laptop", true),
        device("d2",
            "the-build-machine-in-the-basement-rack-of-the-second-building-with-a-very-long-host-"
            "name-that-a-script-gave-it-years-ago-and-nobody-changed.internal.example.net",
            false)};
    return p;
}

// The shown widget of that name: a rebuilt screen keeps its old content, hidden, until later.
template <class T = QWidget> T* shown(const QWidget* parent, const QString& key)
{
    for (T* w : parent->findChildren<T*>(key))
        if (w->isVisibleTo(parent->window()) && !w->isHidden())
            return w;
    return nullptr;
}

QRect rectIn(const QWidget* widget, const QWidget* ancestor)
{
    return {widget->mapTo(ancestor, QPoint(0, 0)), widget->size()};
}

// Lets queued layout requests and refits run, and the widget settle at its new size.
void settleLayouts()
{
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

QImage pixels(QWidget* widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

} // namespace

// The sign-in form in a window with room for the wide form ends its left panel in a framed
// picture of the program's terminal, the one of the language in force, filling the panel to its
// bottom margin; a narrower window has the form alone.
TEST(AccountLayout, TheWideSignInFormEndsInThePictureOfItsLanguage)
{
    SyncController sync(QStringLiteral("1.0"), QStringLiteral("ada-laptop"), nullptr);
    QImage pictures[2];
    for (const bool zh : {false, true}) {
        useLanguage(zh);
        for (const QSize window : {QSize(720, 600), QSize(1280, 800)}) {
            const bool wide = window.width() >= 800 + 32;
            SCOPED_TRACE(std::string(languageName(zh)) + " " + std::to_string(window.width()));
            QWidget host;
            host.resize(window);
            host.show();
            auto pending = showSignInDialog(&host, &sync);
            auto* form = host.findChild<SignInForm*>();
            ASSERT_NE(form, nullptr);
            ASSERT_TRUE(spinUntil([form] { return form->isVisible() && form->width() > 0; }));
            settleLayouts();
            QWidget* hero = form->findChild<QWidget*>(QStringLiteral("sync.signInHero"));
            EXPECT_EQ(hero != nullptr, wide);
            if (hero) {
                QWidget* shot = hero->findChild<QWidget*>(QStringLiteral("sync.signInHero.shot"));
                ASSERT_NE(shot, nullptr);
                EXPECT_TRUE(shot->isVisible());
                // Below the texts, to the panel's bottom margin, as wide as the texts.
                EXPECT_EQ(shot->geometry().bottom(), hero->height() - 24 - 1);
                EXPECT_EQ(shot->width(), hero->width() - 48);
                EXPECT_GE(shot->height(), 150);
                pictures[zh] = pixels(shot);
                // A picture, not an empty frame.
                EXPECT_GT(distinctColours(pictures[zh]), 16);
            }
            for (auto* route : host.findChildren<ModalRoute*>())
                route->reject();
        }
    }
    EXPECT_NE(pictures[0], pictures[1]) << "each language has its own picture";
    useLanguage(false);
}

// The account card's sign-out row leads with its icon; a status naming two kinds of held items
// runs over two lines and is cut after the second with an ellipsis, every line whole in height.
TEST(AccountLayout, TheAccountCardsStatusKeepsToTwoWholeLinesAndSignOutHasItsIcon)
{
    for (const bool zh : {false, true}) {
        useLanguage(zh);
        SCOPED_TRACE(languageName(zh));
        QWidget window;
        window.resize(1000, 800);
        window.show();
        auto* anchor = new QWidget(&window);
        anchor->setGeometry(4, 700, 32, 32);
        anchor->show();
        SyncController sync(QStringLiteral("1.0"), QStringLiteral("ada-laptop"), nullptr);
        SyncPreview p = readyAccount();
        p.held = {SyncHeld {"files.item.f1", true, SyncHeldReason::storageFull, 10},
            SyncHeld {"files.item.f2", true, SyncHeldReason::tooLarge, 10},
            SyncHeld {"server.3", true, SyncHeldReason::planLimit, 10},
            SyncHeld {"credential.2", true, SyncHeldReason::planLimit, 10}};
        sync.showPreview(p);
        auto* popup = new AccountPopup(anchor, &sync, nullptr);
        popup->open();
        QWidget* card = popup->card();
        ASSERT_TRUE(spinUntil([card] { return card->isVisible() && card->height() > 100; }));
        settleLayouts();
        ElidedLabel* status;
        status = shown<ElidedLabel>(card, QStringLiteral("account.status"));
        ASSERT_NE(status, nullptr);
        const QStringList lines = status->shownText().split(u'\n');
        EXPECT_EQ(lines.size(), 2) << status->shownText().toStdString();
        EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << status->shownText().toStdString();
        EXPECT_GE(status->height(), 2 * status->fontMetrics().lineSpacing());
        EXPECT_TRUE(card->rect().contains(rectIn(status, card)));
        EXPECT_EQ(status->toolTip(), status->text());

        QWidget* signOut = shown(card, QStringLiteral("account.card.signOut"));
        ASSERT_NE(signOut, nullptr);
        auto* icon = signOut->findChild<GlyphView*>();
        ASSERT_NE(icon, nullptr);
        auto* label = signOut->findChild<QLabel*>();
        ASSERT_NE(label, nullptr);
        EXPECT_LT(rectIn(icon, signOut).right(), rectIn(label, signOut).left());
        popup->reject();
        delete popup;
    }
    useLanguage(false);
}

// The account centre at the page width of the smallest window and of a common one: the
// identity actions stand beside the account while they fit and wrap under it otherwise, each at
// its full width; long device names and details are cut with an ellipsis before the buttons
// of their row, whole in their tooltips.
TEST(AccountLayout, TheAccountCentreWrapsItsActionsAndCutsLongDeviceNames)
{
    QImage avatar(64, 64, QImage::Format_RGB32);
    avatar.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    avatar.save(&buffer, "PNG");
    for (const bool zh : {false, true}) {
        useLanguage(zh);
        ProfileStore profile(std::make_shared<MemorySettingsStore>());
        run(profile.setAvatar(png));
        ASSERT_TRUE(profile.avatar());
        SyncController sync(QStringLiteral("1.0"), QStringLiteral("ada-laptop"), nullptr);
        sync.showPreview(readyAccount());
        AccountCenterPage page(&sync, &profile, {}, {});
        page.show();
        ASSERT_TRUE(spinUntil(
            [&page] { return shown(&page, QStringLiteral("sync.device.d2")) != nullptr; }));
        // A narrow page, and the page beside the rail in a 720 and a 1280 window.
        for (const int width : {300, 672, 1232}) {
            SCOPED_TRACE(std::string(languageName(zh)) + " " + std::to_string(width));
            page.resize(width, 900);
            settleLayouts();
            auto* identity = shown(&page, QStringLiteral("account.identity"));
            ASSERT_NE(identity, nullptr);
            QWidget* email = shown(&page, QStringLiteral("account.page.email"));
            QList<QAbstractButton*> actions;
            for (const char* key :
                {"account.removeAvatar", "account.changeAvatar", "account.signOut"})
                actions << shown<QAbstractButton>(&page, QLatin1String(key));
            const QRect inside = identity->rect().marginsRemoved(QMargins(16, 14, 16, 14));
            const QRect content = rectIn(email, identity);
            int rows = 0;
            int lastTop = -1;
            for (QAbstractButton* b : actions) {
                ASSERT_NE(b, nullptr);
                const QRect r = rectIn(b, identity);
                EXPECT_TRUE(inside.contains(r)) << b->objectName().toStdString();
                EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
                EXPECT_FALSE(r.intersects(content)) << b->objectName().toStdString();
                if (r.top() != lastTop)
                    ++rows;
                lastTop = r.top();
            }
            const bool beside = rectIn(actions.front(), identity).left() > content.right();
            if (width == 1232) {
                EXPECT_TRUE(beside);
            }
            if (width == 300) {
                EXPECT_GE(rows, 2) << "the three buttons wrap at the narrowest width";
            }

            auto* row = shown(&page, QStringLiteral("sync.device.d2"));
            ASSERT_NE(row, nullptr);
            auto* name = shown<ElidedLabel>(row, QStringLiteral("sync.deviceName.d2"));
            auto* detail = shown<ElidedLabel>(row, QStringLiteral("sync.deviceDetail.d2"));
            auto* rename = shown(row, QStringLiteral("sync.rename.d2"));
            auto* remove = shown(row, QStringLiteral("sync.revoke.d2"));
            ASSERT_TRUE(name && detail && rename && remove);
            EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026)))
                << name->shownText().toStdString();
            EXPECT_LE(rectIn(name, row).right(), rectIn(rename, row).left());
            EXPECT_LE(rectIn(detail, row).right(), rectIn(remove, row).left());
            EXPECT_LE(name->fontMetrics().horizontalAdvance(name->shownText()), name->width());
            EXPECT_EQ(name->toolTip(), name->text());
            EXPECT_EQ(detail->toolTip(), detail->text());
        }
    }
    useLanguage(false);
}

// The sync settings page's button rows keep to the right while they fit and wrap onto a second
// row in a narrow page, every button at its own width and inside the page.
TEST(AccountLayout, TheSyncPagesButtonRowsWrapWhenNarrow)
{
    for (const bool zh : {false, true}) {
        useLanguage(zh);
        SyncController sync(QStringLiteral("1.0"), QStringLiteral("ada-laptop"), nullptr);
        sync.showPreview(readyAccount());
        SyncSettingsPage page(&sync, {});
        page.show();
        for (const int width : {240, 700}) {
            SCOPED_TRACE(std::string(languageName(zh)) + " " + std::to_string(width));
            page.resize(width, 2000);
            settleLayouts();
            ASSERT_EQ(page.width(), width);
            QList<QAbstractButton*> buttons;
            for (const char* key :
                {"sync.signOut", "sync.now", "sync.renewRecovery", "sync.changePassword"})
                buttons << shown<QAbstractButton>(&page, QLatin1String(key));
            for (QAbstractButton* b : buttons) {
                ASSERT_NE(b, nullptr);
                EXPECT_GE(b->width(), b->sizeHint().width()) << b->objectName().toStdString();
                EXPECT_TRUE(page.rect().contains(rectIn(b, &page)))
                    << b->objectName().toStdString();
            }
            // The second button of the password card's row goes under the first when narrow.
            QAbstractButton* renew = buttons[2];
            QAbstractButton* change = buttons[3];
            const bool wrapped = rectIn(change, &page).top() > rectIn(renew, &page).bottom();
            EXPECT_EQ(wrapped, width == 240);
            // Each row ends at the right.
            for (QAbstractButton* last : {buttons[1], change})
                EXPECT_EQ(
                    rectIn(last, last->parentWidget()).right(), last->parentWidget()->width() - 1);
        }
    }
    useLanguage(false);
}

// Ticking "Also delete this account's data" shows the line about data that never syncs: the
// dialog grows to hold it, above its buttons, at the smallest window and at a common one.
TEST(AccountLayout, TheSignOutDialogGrowsForItsNeverSyncedLine)
{
    for (const bool zh : {false, true}) {
        useLanguage(zh);
        for (const QSize size : {QSize(720, 600), QSize(1280, 800)}) {
            SCOPED_TRACE(std::string(languageName(zh)) + " " + std::to_string(size.width()));
            QWidget window;
            window.resize(size);
            window.show();
            SyncController sync(QStringLiteral("1.0"), QStringLiteral("ada-laptop"), nullptr);
            sync.showPreview(readyAccount());
            auto flow = signOut(&window, &sync);
            AppAlert* alert = nullptr;
            ASSERT_TRUE(spinUntil([&] {
                alert = window.findChild<AppAlert*>(QStringLiteral("sync.signOutDialog"));
                return alert && alert->isVisible();
            }));
            QWidget* surface = alert->surface();
            auto* box = alert->findChild<QAbstractButton*>(QStringLiteral("sync.signOut.delete"));
            auto* never = alert->findChild<QWidget*>(QStringLiteral("sync.signOut.neverSynced"));
            auto* confirm = alert->findChild<QWidget*>(QStringLiteral("sync.signOut.confirm"));
            ASSERT_TRUE(box && never && confirm);
            const int before = surface->height();
            box->click();
            ASSERT_TRUE(spinUntil([&] { return surface->height() > before; }));
            settleLayouts();
            const QRect line = rectIn(never, surface);
            EXPECT_GE(never->height(), never->heightForWidth(never->width()));
            EXPECT_TRUE(surface->rect().contains(line));
            EXPECT_LT(line.bottom(), rectIn(confirm, surface).top());
            EXPECT_LT(rectIn(box, surface).bottom(), line.top());
            alert->reject();
            ASSERT_TRUE(spinUntil([&] { return flow.isReady(); }));
        }
    }
    useLanguage(false);
}

} // namespace tarnwick::test

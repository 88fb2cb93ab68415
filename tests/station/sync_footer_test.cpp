// The cloud sidebar's sync footer: what each sync state shows, in which colours, and its links.
#include "cloud/sync_footer.h"
#include "l10n/app_localizations.h"
#include "l10n/localization.h"
#include "theme/app_palette.h"
#include "widgets/elided_label.h"
#include "widgets/kit_theme.h"
#include "widgets/status_dot.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::test {

namespace {

using protocol::SyncState;

protocol::CloudUsage usageOf(int64_t used, int64_t total)
{
    protocol::CloudUsage u;
    u.used = used;
    u.total = total;
    return u;
}

// The object names of the footer's named children, top to bottom.
QStringList namedLines(QWidget* footer)
{
    QList<QWidget*> named;
    for (QWidget* w : footer->findChildren<QWidget*>())
        if (w->objectName().startsWith("cloud.footer."))
            named << w;
    footer->resize(280, 400);
    footer->adjustSize();
    std::stable_sort(named.begin(), named.end(), [footer](QWidget* a, QWidget* b) {
        return a->mapTo(footer, QPoint()).y() < b->mapTo(footer, QPoint()).y();
    });
    QStringList out;
    for (QWidget* w : named)
        out << w->objectName().mid(QStringLiteral("cloud.footer.").size());
    return out;
}

TEST(SyncFooter, LinesPerState)
{
    useLocalizations(AppLocalizationsEn());
    struct Case {
        const char* what;
        SyncFooterFacts facts;
        QStringList lines;
    };
    SyncFooterFacts signedOut;
    signedOut.lastError = "boom";
    signedOut.usage = usageOf(99, 100);
    signedOut.syncsFiles = false;
    SyncFooterFacts noUsage;
    noUsage.state = SyncState::ready;
    SyncFooterFacts locked;
    locked.state = SyncState::locked;
    locked.usage = usageOf(1, 100);
    SyncFooterFacts setup = locked;
    setup.state = SyncState::needsSetup;
    SyncFooterFacts held;
    held.state = SyncState::ready;
    held.usage = usageOf(1, 100);
    held.storageFull = true;
    held.heldForRoom = 1;
    SyncFooterFacts full = held;
    full.usage = usageOf(100, 100);
    SyncFooterFacts allOff;
    allOff.state = SyncState::ready;
    allOff.syncsFiles = allOff.syncsScripts = allOff.syncsNotes = false;
    for (const Case& c : std::vector<Case> {
             {"signed out", signedOut, {"action"}},
             {"usage not loaded", noUsage, {"status"}},
             {"locked", locked, {"usage", "status", "action"}},
             {"needs setup", setup, {"usage", "status"}},
             {"held while room is left", held, {"usage", "status"}},
             {"held with the space full", full, {"usage", "status", "full"}},
             {"categories off", allOff, {"status", "files", "scripts", "notes"}},
         }) {
        std::unique_ptr<QWidget> footer(makeSyncFooter(c.facts, {}));
        EXPECT_EQ(namedLines(footer.get()), c.lines) << c.what;
    }
}

TEST(SyncFooter, StatusTextAndColours)
{
    useLocalizations(AppLocalizationsEn());
    const AppPalette& p = kitPalette();
    struct Case {
        const char* what;
        bool syncing;
        bool failed;
        int heldForRoom; // Items waiting for room: -1 the file "three.bin", else that many.
        int overLimit; // Items over the limit: -1 a note, else that many files.
        int64_t used;
        QString text;
        std::optional<QColor> color;
        QColor dot;
    };
    for (const Case& c : std::vector<Case> {
             {"failed while nearly full", false, true, 0, 0, 95, "Sync failed", p.dangerText(),
                 p.danger()},
             {"nearly full", false, false, 0, 0, 90, "Almost full", p.warningText(), p.warning()},
             {"syncing after a failure", true, true, 0, 0, 10, "Syncing…", {}, p.danger()},
             {"held with the space full", false, false, 1, 0, 100, "Storage full", p.dangerText(),
                 p.danger()},
             {"a file larger than the room left", false, false, -1, 0, 1,
                 "“three.bin” does not fit in the free space", p.dangerText(), p.danger()},
             {"an item larger than the room left while nearly full", false, false, 1, 0, 95,
                 "An item does not fit in the free space", p.dangerText(), p.danger()},
             {"two items larger than the room left", false, false, 2, 0, 1,
                 "2 items do not fit in the free space", p.dangerText(), p.danger()},
             {"a file over the limit while nearly full", false, false, 0, 1, 90,
                 "A file is over the file limit", p.dangerText(), p.danger()},
             {"two files over the limit", false, false, 0, 2, 10, "2 files are over the file limit",
                 p.dangerText(), p.danger()},
             {"a note over the limit", false, false, 0, -1, 10, "An item is too large to sync",
                 p.dangerText(), p.danger()},
             {"full and over the limit", false, false, 1, 1, 100, "Storage full", p.dangerText(),
                 p.danger()},
             {"room left and over the limit", false, false, 1, 1, 1,
                 "An item does not fit in the free space", p.dangerText(), p.danger()},
             {"synced", false, false, 0, 0, 89, "Synced", {}, p.success()},
         }) {
        SyncFooterFacts facts;
        facts.state = SyncState::ready;
        facts.syncing = c.syncing;
        if (c.failed)
            facts.lastError = "refused";
        facts.storageFull = c.heldForRoom != 0;
        facts.heldForRoom = c.heldForRoom < 0 ? 1 : c.heldForRoom;
        if (c.heldForRoom < 0)
            facts.heldForRoomName = "three.bin";
        facts.overLimit = c.overLimit != 0;
        facts.filesOverLimit = std::max(c.overLimit, 0);
        facts.usage = usageOf(c.used, 100);
        const SyncFooterStatus status = syncFooterStatus(facts, p);
        EXPECT_EQ(status.text, c.text) << c.what;
        EXPECT_EQ(status.color, c.color) << c.what;
        EXPECT_EQ(status.dot, c.dot) << c.what;

        std::unique_ptr<QWidget> footer(makeSyncFooter(facts, {}));
        auto* label = footer->findChild<QLabel*>("cloud.footer.status");
        ASSERT_TRUE(label) << c.what;
        EXPECT_EQ(label->text(), c.text) << c.what;
        EXPECT_EQ(label->palette().color(QPalette::WindowText), c.color.value_or(p.textSecondary()))
            << c.what;
        auto* dot = footer->findChild<StatusDot*>();
        ASSERT_TRUE(dot);
        EXPECT_EQ(dot->fillColor(), c.dot) << c.what;
    }
}

TEST(SyncFooter, LinksCallTheirHooks)
{
    useLocalizations(AppLocalizationsEn());
    int signIn = 0;
    int openSync = 0;
    std::optional<protocol::CloudUsage> opened;
    SyncFooterHooks hooks;
    hooks.onSignIn = [&] { ++signIn; };
    hooks.onOpenSync = [&] { ++openSync; };
    hooks.openUsage = [&](QWidget*, CloudFill, const protocol::CloudUsage& u) { opened = u; };

    SyncFooterFacts out;
    std::unique_ptr<QWidget> first(makeSyncFooter(out, hooks));
    first->findChild<QAbstractButton*>("cloud.footer.action")->click();
    EXPECT_EQ(signIn, 1);

    SyncFooterFacts locked;
    locked.state = SyncState::locked;
    locked.usage = usageOf(1536, 1 << 20);
    std::unique_ptr<QWidget> second(makeSyncFooter(locked, hooks));
    auto* usage = second->findChild<QAbstractButton*>("cloud.footer.usage");
    ASSERT_TRUE(usage);
    EXPECT_TRUE(usage->text().endsWith(" used")) << usage->text().toStdString();
    EXPECT_EQ(usage->focusPolicy(), Qt::StrongFocus);
    usage->click();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->used, 1536);
    second->findChild<QAbstractButton*>("cloud.footer.action")->click();
    EXPECT_EQ(openSync, 1);
    EXPECT_EQ(signIn, 1);
}

// In the sidebar's column a link longer than its room takes a second line instead of losing its
// end: every word of it is drawn, and the footer grows to hold it.
TEST(SyncFooter, ALinkTooLongForItsColumnTakesASecondLine)
{
    useLocalizations(AppLocalizationsEn());
    for (const SyncState state : {SyncState::signedOut, SyncState::locked}) {
        SyncFooterFacts facts;
        facts.state = state;
        std::unique_ptr<QWidget> footer(makeSyncFooter(facts, {}));
        auto* link = footer->findChild<QAbstractButton*>("cloud.footer.action");
        ASSERT_TRUE(link);
        const int wide = link->sizeHint().width();
        const int column = wide / 2 + 40;
        footer->resize(column, footer->heightForWidth(column));
        footer->show();
        QCoreApplication::processEvents();
        EXPECT_LT(link->width(), wide) << link->text().toStdString();
        EXPECT_GE(link->height(), link->heightForWidth(link->width()))
            << link->text().toStdString();
        EXPECT_GT(link->heightForWidth(link->width()), link->sizeHint().height())
            << link->text().toStdString();
        // Around the width where the link just fits on one line (the footer's margins beside it),
        // whatever width the link is given it has the height its words need there.
        for (int width = wide - 12; width <= wide + 48; ++width) {
            footer->resize(width, footer->heightForWidth(width));
            QCoreApplication::processEvents();
            EXPECT_GE(link->height(), link->heightForWidth(link->width()))
                << link->text().toStdString() << " in " << width;
        }
    }
}

// In the sidebar's column of a default window (240 wide) the space figure and the status are
// both read whole: side by side while they fit, else the status under the figure. Long figures,
// long statuses and the Chinese texts. TARNWICK_TEST_SHOTS names a folder for their pictures.
TEST(SyncFooter, TheSpaceFigureAndTheStatusReadWholeInTheSidebarColumn)
{
    const QString shots = qEnvironmentVariable("TARNWICK_TEST_SHOTS");
    const int64_t gb = int64_t(1) << 30;
    struct Case {
        const char* what;
        int64_t used;
        int64_t total;
        int filesOverLimit;
        bool storageFull;
    };
    for (const bool zh : {false, true}) {
        if (zh)
            useLocalizations(AppLocalizationsZh());
        else
            useLocalizations(AppLocalizationsEn());
        for (const Case& c : std::vector<Case> {
                 {"a-file-over-the-limit", gb * 487 / 100, 10 * gb, 1, false},
                 {"files-over-the-limit", gb * 1234 / 100, 200 * gb, 12, false},
                 {"small-figures", 1536, 5 * gb, 1, false},
                 {"storage-full", 5 * gb, 5 * gb, 0, true},
                 {"a-file-does-not-fit", gb * 48 / 10, 5 * gb, 0, false},
             }) {
            SyncFooterFacts facts;
            facts.state = SyncState::ready;
            facts.usage = usageOf(c.used, c.total);
            facts.overLimit = c.filesOverLimit > 0;
            facts.filesOverLimit = c.filesOverLimit;
            facts.storageFull = c.storageFull;
            if (std::string_view(c.what) == "a-file-does-not-fit") {
                facts.heldForRoom = 1;
                facts.heldForRoomName = QStringLiteral("quarterly-report-2026.xlsx");
            }
            std::unique_ptr<QWidget> footer(makeSyncFooter(facts, {}));
            footer->setAttribute(Qt::WA_DontShowOnScreen);
            footer->resize(240, footer->heightForWidth(240));
            footer->show();
            for (int pass = 0; pass < 3; ++pass) {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
                footer->resize(240, footer->heightForWidth(240));
            }
            const std::string what = std::string(c.what) + (zh ? " zh" : " en");
            const QRect inside = footer->contentsRect().marginsRemoved(QMargins(12, 0, 12, 0));
            auto* usage = footer->findChild<QAbstractButton*>("cloud.footer.usage");
            auto* status = footer->findChild<QLabel*>("cloud.footer.status");
            ASSERT_TRUE(usage && status) << what;
            const QRect usageRect(usage->mapTo(footer.get(), QPoint()), usage->size());
            const QRect statusRect(status->mapTo(footer.get(), QPoint()), status->size());
            // The figure on one line, its whole text drawn.
            EXPECT_GE(usage->width(), usage->sizeHint().width())
                << what << ": " << usage->text().toStdString();
            EXPECT_TRUE(inside.contains(usageRect)) << what;
            // Whole, on as many lines as it needs.
            auto* elided = dynamic_cast<ElidedLabel*>(status);
            const QString shown = elided ? elided->shownText() : status->text();
            EXPECT_FALSE(shown.contains(QChar(0x2026))) << what << ": " << shown.toStdString();
            EXPECT_GE(status->height(),
                int(shown.split(u'\n').size()) * status->fontMetrics().lineSpacing())
                << what << ": " << shown.toStdString();
            EXPECT_TRUE(inside.contains(statusRect)) << what;
            EXPECT_FALSE(usageRect.intersects(statusRect)) << what;
            if (!shots.isEmpty()) {
                QDir().mkpath(shots);
                footer->grab().save(
                    shots + QStringLiteral("/footer-%1-%2.png").arg(c.what, zh ? "zh" : "en"));
            }
        }
    }
    useLocalizations(AppLocalizationsEn());
}

} // namespace

} // namespace tarnwick::test

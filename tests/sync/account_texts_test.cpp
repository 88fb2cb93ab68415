// The account screens' own rules that need no service: the browser callback, time and device
// texts, the name checks, the card's placement and the recovery-code file.
#include "l10n/localization.h"
#include "sync/account_center_page.h"
#include "sync/account_popup.h"
#include "sync/account_views.h"
#include "sync/apple_sign_in.h"
#include "sync/recovery_code_dialog.h"
#include "sync/sync_controller.h"
#include "bindings/errors.h"
#include "support/run_task.h"
#include "widgets/kit_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace tarnwick::test {

namespace {

// Reads an expected text from the source tree that `TARNWICK_SOURCE_DIR` names. A file that can't
// be opened records a failure but does not stop the test: the result is then empty, so the
// caller's comparison fails as well.
QString golden(const char* name)
{
    QFile file(qEnvironmentVariable("TARNWICK_SOURCE_DIR") + QStringLiteral("/tests/sync/golden/")
        + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return QString::fromUtf8(file.readAll());
}

} // namespace

TEST(AppleCallback, SplitsIntoATicketOrAnErrorCode)
{
    // Each row expects either a ticket or an error. An escaped ticket comes out decoded (`a%2Bb`
    // gives `a+b`) and an empty one counts as missing. The scheme matches in any letter case but
    // must match whole, so `tarnwickx` is refused. A URL with neither a usable ticket nor an error
    // code of its own gives `internal`.
    const struct {
        const char* url;
        std::optional<QString> error;
        std::optional<QString> ticket;
    } cases[] = {
        {"tarnwick://apple?ticket=T-1", std::nullopt, "T-1"},
        {"tarnwick://apple?ticket=a%2Bb", std::nullopt, "a+b"},
        {"TARNWICK://apple?ticket=T", std::nullopt, "T"},
        {"tarnwick://apple?ticket=&error=apple_unavailable", "apple_unavailable", std::nullopt},
        {"tarnwick://apple?error=cancelled", "cancelled", std::nullopt},
        {"tarnwick://apple", "internal", std::nullopt},
        {"tarnwick://apple?ticket=", "internal", std::nullopt},
        {"https://evil.example/?ticket=T", "internal", std::nullopt},
        {"tarnwickx://apple?ticket=T", "internal", std::nullopt},
        {"", "internal", std::nullopt},
        {"::not a url", "internal", std::nullopt},
    };
    for (const auto& c : cases) {
        const AppleCallback parsed = parseAppleCallback(QString::fromUtf8(c.url));
        EXPECT_EQ(parsed.error, c.error) << c.url;
        EXPECT_EQ(parsed.ticket, c.ticket) << c.url;
        // Exactly one of the two may be set. This holds the parser to that rule even if a row
        // added later gets its expectations wrong.
        EXPECT_NE(parsed.error.has_value(), parsed.ticket.has_value()) << c.url;
    }
}

TEST(AppleCallback, WordsEachErrorCode)
{
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(
        appleErrorText("apple_login_expired"), "This Apple sign-in has expired. Please try again.");
    EXPECT_EQ(appleErrorText("apple_unavailable"),
        "Sign in with Apple isn't available right now. Please sign in with your email.");
    // Codes without a wording of their own get the general text. `apple_token_invalid_x` only
    // begins like a known code, so it shows that codes are compared whole and not by prefix.
    for (const char* other : {"internal", "apple_token_invalid_x", ""})
        EXPECT_EQ(appleErrorText(QString::fromLatin1(other)), appleDidNotFinishText()) << other;
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(appleErrorText("apple_token_invalid"), "无法确认你的 Apple ID,请再试一次。");
    // The chosen language outlives this test, so English is put back for whatever runs next in the
    // process.
    useLocalizations(AppLocalizationsEn());
}

TEST(AppleCallback, AFinishThatSaysSignedInNeedsItsSignIn)
{
    useLocalizations(AppLocalizationsEn());
    protocol::SyncAppleFinish finish;
    finish.signedIn = true;
    finish.token = "t1";
    try {
        (void)appleFinishOutcome(finish);
        // Reached only when the call returns normally. Without this line a missing exception would
        // let the test pass.
        ADD_FAILURE() << "a signed-in finish without its sign-in went on";
    } catch (const bindings::StateError& e) {
        EXPECT_EQ(QString::fromStdString(e.message()), appleDidNotFinishText());
    }
    // Only the login is added to the finish that was just refused, so the different outcome can
    // come from nothing else.
    finish.login = protocol::SyncPendingLogin {"acc-1", "a@example.com", false, false};
    const auto login = appleFinishOutcome(finish);
    ASSERT_TRUE(std::holds_alternative<protocol::SyncPendingLogin>(login));
    EXPECT_EQ(std::get<protocol::SyncPendingLogin>(login).accountId, "acc-1");

    // Clears `signedIn` and the login left from above. The finish then takes the other path: its
    // token becomes `pending`, and its relay flag becomes `privateEmail`.
    finish = {};
    finish.token = "t2";
    finish.email = "relay@privaterelay.appleid.com";
    finish.privateRelay = true;
    const auto choice = appleFinishOutcome(finish);
    ASSERT_TRUE(std::holds_alternative<AppleNeedsChoice>(choice));
    EXPECT_EQ(std::get<AppleNeedsChoice>(choice).pending, "t2");
    EXPECT_EQ(std::get<AppleNeedsChoice>(choice).email, "relay@privaterelay.appleid.com");
    EXPECT_TRUE(std::get<AppleNeedsChoice>(choice).privateEmail);
    EXPECT_FALSE(std::get<AppleNeedsChoice>(choice).accountExists);
}

TEST(AccountTexts, TimesReadAsTheClockOrTheDate)
{
    // `now` is passed in, so the results don't depend on the day the test runs. A time on the same
    // date shows the clock alone; one on another date gets the date in front.
    const QDateTime now(QDate(2025, 3, 7), QTime(18, 0));
    EXPECT_EQ(clockText(QDateTime(QDate(2025, 3, 7), QTime(9, 5)), now), "09:05");
    EXPECT_EQ(clockText(QDateTime(QDate(2025, 3, 6), QTime(9, 5)), now), "2025-03-06 09:05");
    EXPECT_EQ(twoDigits(7), "07");
    EXPECT_EQ(twoDigits(12), "12");
    // Text that is not a time comes back unchanged, and empty text stays empty, so a caller gets
    // no error to handle.
    EXPECT_EQ(dateTimeText("not a date", now), "not a date");
    EXPECT_EQ(dateTimeText("", now), "");
    // An instant in UTC reads in local time: the same instant the clock of `now` shows.
    const QDateTime instant(QDate(2025, 3, 7), QTime(8, 5), QTimeZone::utc());
    // The expected time is converted on the machine that runs the test, so the check holds in any
    // time zone. At UTC+8, for example, 08:05Z reads as 16:05.
    const QDateTime local = instant.toLocalTime();
    EXPECT_EQ(dateTimeText("2025-03-07T08:05:00Z", local), clockText(local, local));
    // Seen a day later, the same instant needs its date. The expected text is put together from
    // the local parts instead of by `clockText`, so the format itself is checked: at UTC+8 it is
    // `2025-03-07 16:05`.
    EXPECT_EQ(dateTimeText("2025-03-07T08:05:00Z", local.addDays(1)),
        QStringLiteral("%1-%2-%3 %4:%5")
            .arg(local.date().year())
            .arg(twoDigits(local.date().month()), twoDigits(local.date().day()),
                twoDigits(local.time().hour()), twoDigits(local.time().minute())));
    // A bare date means local midnight. Read as UTC it would show 08:00 on a machine at UTC+8.
    EXPECT_EQ(dateTimeText("2025-03-07", QDateTime(QDate(2025, 3, 7), QTime(12, 0))), "00:00");
}

TEST(AccountTexts, InitialsExpiryAndMeters)
{
    EXPECT_EQ(initialOf(""), "");
    EXPECT_EQ(initialOf("ada@example.com"), "A");
    // A family emoji of several code points is one character.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80"
                                             "\x8D\xF0\x9F\x91\xA7 and more");
    // The expected initial is everything before the space. Taking just the first code unit or code
    // point would split the emoji and fail here.
    EXPECT_EQ(initialOf(family), family.left(family.indexOf(' ')));

    protocol::SyncPlan plan;
    plan.id = "free";
    EXPECT_EQ(planExpiry(plan), std::nullopt);
    // An expiry that can't be read counts as no expiry, unlike `dateTimeText`, which hands
    // unreadable text back.
    plan.expires = "soon";
    EXPECT_EQ(planExpiry(plan), std::nullopt);
    plan.expires = "2026-01-31T12:00:00";
    EXPECT_EQ(planExpiry(plan), QStringLiteral("2026-01-31"));

    // A limit of 0 gives an empty bar that is never over, with no division by zero. Reaching the
    // limit already counts as over (3 of 3), and the fraction stops at 1 (7 of 3). Any use shows
    // at least 0.01, so 1 of 1000 is raised from 0.001, while 0 of 1000 stays 0.
    const struct {
        int64_t used, limit;
        double fraction;
        bool over;
    } meters[] = {{5, 0, 0, false}, {3, 3, 1, true}, {1, 1000, 0.01, false}, {0, 1000, 0, false},
        {500, 1000, 0.5, false}, {7, 3, 1, true}};
    for (const auto& m : meters) {
        const UsageMeter meter(QStringLiteral("x"), QString(), m.used, m.limit);
        EXPECT_DOUBLE_EQ(meter.fraction(), m.fraction) << m.used << "/" << m.limit;
        EXPECT_EQ(meter.over(), m.over) << m.used << "/" << m.limit;
    }
}

// The plan's three meters share the account centre's column: a meter too narrow for its label
// and value side by side puts the value under the label instead of cutting the label.
TEST(AccountTexts, AMeterTooNarrowForItsLabelAndValuePutsTheValueUnderIt)
{
    useLocalizations(AppLocalizationsEn());
    QWidget column;
    auto* rows = new QVBoxLayout(&column);
    rows->setContentsMargins(0, 0, 0, 0);
    auto* meters = new QHBoxLayout;
    meters->setSpacing(24);
    rows->addLayout(meters);
    // Takes up the spare height of the column. Otherwise the meters could be stretched towards 200
    // pixels, and the height check below would prove nothing.
    rows->addStretch();
    const struct {
        const char* label;
        const char* value;
    } cases[] = {{"Synced servers", "1 / 20"}, {"Cloud credentials", "0 / 20"},
        {"Cloud space", "850 B / 1.00 GB"}};
    std::vector<UsageMeter*> made;
    for (const auto& c : cases) {
        made.push_back(
            new UsageMeter(QString::fromUtf8(c.label), QString::fromUtf8(c.value), 1, 20));
        // Adding a meter to the layout makes it a child of `column`, which deletes it. The
        // pointers in `made` own nothing.
        meters->addWidget(made.back(), 1);
    }
    column.show();
    // Two gaps of 24 leave each of three equal shares (528 - 48) / 3 = 160 pixels at the first
    // width and 284 at the second.
    for (const int width : {528, 900}) {
        SCOPED_TRACE(width);
        column.resize(width, 200);
        // Lays the meters out at once, so the widths read below belong to this column width.
        rows->activate();
        for (UsageMeter* meter : made) {
            const QString label = meter->accessibleLabel();
            // Works out the one-line width from the real fonts, because text widths differ between
            // machines. The accessible label reads `label: value` and is split at its first `: `.
            // The sum restates the meter's own rule, so a change to its fonts or spacing must be
            // made here too.
            const int need = QFontMetrics(kitSmallBodyFont())
                                 .horizontalAdvance(label.section(QStringLiteral(": "), 0, 0))
                + 8
                + QFontMetrics(kitMonoFont(12))
                      .horizontalAdvance(label.section(QStringLiteral(": "), 1))
                + 2;
            // The comparison is strict: a text that fits exactly stays on one line.
            const bool under = need > meter->width();
            EXPECT_EQ(meter->valueUnderLabel(meter->width()), under) << label.toStdString();
            // Its row is as tall as the tallest meter; each gets at least the lines it paints.
            EXPECT_GE(meter->height(), under ? 48 : 30) << label.toStdString();
        }
    }
    // In the account centre's column the space meter is too narrow for both on one line.
    column.resize(528, 200);
    rows->activate();
    // The loop only checks that meter and formula agree, and would pass even if no meter were ever
    // too narrow. This pins one case that must wrap.
    EXPECT_TRUE(made.back()->valueUnderLabel(made.back()->width()));
}

TEST(AccountTexts, DeviceNamesAndGlyphs)
{
    useLocalizations(AppLocalizationsEn());
    const auto device = [](const char* name, const char* custom, const char* platform) {
        protocol::SyncDevice d;
        d.name = name;
        d.customName = custom;
        d.platform = platform;
        return d;
    };
    // The custom name wins, then the device's own name, then a fixed text when both are empty.
    EXPECT_EQ(deviceDisplayName(device("box", "Desk", "Linux 12")), "Desk");
    EXPECT_EQ(deviceDisplayName(device("box", "", "Linux 12")), "box");
    EXPECT_EQ(deviceDisplayName(device("", "", "")), "Unnamed device");

    // An `iPad` in the name outweighs the platform, so `iPad of Ada` on Linux gets the same glyph
    // as `iPadOS 17`. That match on the name is case-sensitive: `ipad lower case` falls through to
    // the default glyph.
    const struct {
        const char* name;
        const char* platform;
        char32_t glyph;
    } glyphs[] = {
        {"iPad of Ada", "Linux 12", 0xE17E},
        {"tab", "iPadOS 17", 0xE17E},
        {"phone", "IOS 17", 0xE163},
        {"phone", "Android 14", 0xE163},
        {"mac", "macOS 14.5", 0xE11D},
        {"box", "Linux 12", 0xE11D},
        {"box", "Linux", 0xE11D},
        {"ipad lower case", "", 0xE11D},
    };
    for (const auto& g : glyphs)
        EXPECT_EQ(deviceGlyph(device(g.name, "", g.platform)), g.glyph) << g.name << g.platform;
}

TEST(AccountTexts, NameChecksCountWhatTheUserSees)
{
    useLocalizations(AppLocalizationsEn());
    const QString emoji = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"); // Two code points.
    EXPECT_EQ(nicknameProblem(QString(30, u'a')), std::nullopt);
    EXPECT_TRUE(nicknameProblem(QString(31, u'a')).has_value());
    // Thirty of these are 60 code points, yet they pass the limit of 30, because a nickname is
    // counted in visible characters.
    EXPECT_EQ(nicknameProblem(emoji.repeated(30)), std::nullopt);
    // Spaces at both ends are dropped before counting, so these 34 characters count as 30.
    EXPECT_EQ(nicknameProblem(QStringLiteral("  ") + QString(30, u'a') + QStringLiteral("  ")),
        std::nullopt);

    const QString astral = QString::fromUtf8("\xF0\x9D\x84\x9E"); // One code point, two units.
    EXPECT_EQ(deviceNameProblem(QString(64, u'a')), std::nullopt);
    EXPECT_TRUE(deviceNameProblem(QString(65, u'a')).has_value());
    // Counted in UTF-16 units these 64 characters would be 128 and be refused, so the limit must
    // not be checked with `QString::size()`.
    EXPECT_EQ(deviceNameProblem(astral.repeated(64)), std::nullopt);
    EXPECT_TRUE(deviceNameProblem(astral.repeated(65)).has_value());
    // Control characters are refused, both the tab and U+0085 from the upper control range.
    // U+00A0, a no-break space just past that range, is allowed.
    EXPECT_TRUE(deviceNameProblem(QStringLiteral("a\tb")).has_value());
    EXPECT_TRUE(
        deviceNameProblem(QStringLiteral("a") + QChar(0x85) + QStringLiteral("b")).has_value());
    EXPECT_EQ(
        deviceNameProblem(QStringLiteral("a") + QChar(0xA0) + QStringLiteral("b")), std::nullopt);
    // An empty name is valid, since `deviceDisplayName` then falls back to the device's own name.
    EXPECT_EQ(deviceNameProblem(""), std::nullopt);
}

TEST(AccountPopup, TheCardStaysInsideTheWindow)
{
    const QSize card(248, 300);
    // Beside the anchor, x is 4 + 32 + 8 = 44, and aligned bottoms give y = 500 + 32 - 300 = 232.
    // In the second row y would be 100 + 32 - 300 = -168 and is held at 8. In the third x would be
    // 940 and is pulled back to 1000 - 248 = 752. An area narrower than the card would give -48,
    // so x stops at 0.
    const struct {
        const char* what;
        QRect anchor;
        QSize area;
        QPoint at;
    } cases[] = {
        {"beside, bottoms aligned", {4, 500, 32, 32}, {1000, 800}, {44, 232}},
        {"taller than the room above", {4, 100, 32, 32}, {1000, 800}, {44, 8}},
        {"shifted left at the right edge", {900, 500, 32, 32}, {1000, 800}, {752, 232}},
        {"narrower than the card", {4, 500, 32, 32}, {200, 800}, {0, 232}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeBeside(c.anchor, card, c.area), c.at) << c.what;
}

TEST(AccountPopup, TheCardKeepsItsContentWhenTheAccountChangesWhileOpen)
{
    QWidget window;
    window.resize(1000, 800);
    window.show();
    auto* anchor = new QWidget(&window);
    anchor->setGeometry(4, 700, 32, 32);
    anchor->show();
    SyncController sync(QStringLiteral("1.0"), QStringLiteral("ada-laptop"), nullptr);
    SyncPreview ready;
    ready.state = protocol::SyncState::ready;
    ready.email = QStringLiteral("ada@example.com");
    sync.showPreview(ready);
    auto* popup = new AccountPopup(anchor, &sync, nullptr);
    popup->open();
    // Lets the pending layout work run first; a height read earlier might not be the final one.
    settle();
    QWidget* card = popup->card();
    const int opened = card->height();
    EXPECT_GT(opened, 100);

    // A sync asked for in the card ends without the master password: the card gains the hint
    // (and the alert about it opens above the card).
    SyncPreview waiting = ready;
    // A copy of `ready` with only the state changed, so the card's growth can come only from what
    // the new state adds.
    waiting.state = protocol::SyncState::needsSetup;
    sync.showPreview(waiting);
    settle();
    EXPECT_GT(card->height(), opened);
    // Growing is not enough: the card must end at exactly the height its new content asks for.
    EXPECT_EQ(card->height(), card->sizeHint().height());
    // The content replaced goes away later; what shows is the new one.
    const auto shown = [card](const char* key) -> QWidget* {
        for (auto* w : card->findChildren<QWidget*>(QLatin1String(key)))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    EXPECT_NE(shown("account.email"), nullptr);
    QWidget* hint = shown("account.vaultHint");
    ASSERT_NE(hint, nullptr);
    // `isVisible()` stays true for a widget that its parent cuts off, so the hint's rectangle is
    // also checked to lie wholly inside the card.
    EXPECT_TRUE(card->rect().contains(QRect(hint->mapTo(card, QPoint(0, 0)), hint->size())));
    popup->reject();
    // The popup was given a pointer to `sync`, a local that is destroyed when the test returns, so
    // the popup has to go first.
    delete popup;
}

TEST(RecoveryCodeFile, MatchesTheGoldenFileInBothLanguages)
{
    // The whole text is compared with the golden files, so the time and the code are fixed. A
    // change to the wording needs both golden files updated.
    const QDateTime created(QDate(2025, 1, 7), QTime(9, 5, 41));
    const QString code = QStringLiteral("7K2M-9QXA-4RTB-C8ZP-1D5N-HWE3-6FGV-YJ0S");
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(recoveryFileText("ada@example.com", code, created), golden("recovery-code.en.txt"));
    EXPECT_EQ(recoveryFileName(), "Tarnwick recovery code.txt");
    // Without an address the account line stays in the file with an empty value and is not left
    // out.
    EXPECT_TRUE(recoveryFileText("", code, created).contains(QStringLiteral("\nAccount: \n")));
    useLocalizations(AppLocalizationsZh());
    EXPECT_EQ(recoveryFileText("ada@example.com", code, created), golden("recovery-code.zh.txt"));
    EXPECT_EQ(recoveryFileName(), "Tarnwick 恢复码.txt");
    useLocalizations(AppLocalizationsEn());
}

} // namespace tarnwick::test

// Choosing the language, the hook that tells the backend, and the inline text scheme.
#include "../theme/print_qstring.h"
#include "l10n/l10n_labels.h"
#include "terminal/session_status.h"
#include "l10n/localization.h"
#include "cloud/station_actions.h"
#include "profile/ask_bring_local.h"
#include "state/profile_summary.h"
#include "sync/sign_out.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Checks how a locale or a choice becomes English or Chinese, when the language hook is told, and
// what the texts say in both languages. The language in force and the hook are shared by the whole
// process, so SetUp puts both into a known state: Chinese in force and a hook that records into
// `calls`. A test then applies a language and compares either the recorded names or the resulting
// text. Texts are read from the language in force or straight from a localization object, and
// tests of the first kind must switch the language before asking for the text.
class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a hook, the switch to Chinese goes unrecorded whichever language the previous
        // test left behind. Setting the recording hook first could put a "zh" into `calls` before
        // the test begins.
        setLanguageHook({});
        useLocalizations(AppLocalizationsZh());
        setLanguageHook([this](const QString& name) { calls.push_back(name); });
    }
    // The recording hook holds `this`, and the fixture is destroyed after its test, so the hook
    // must not outlive it. This also takes out whatever hook a test installed itself.
    void TearDown() override { setLanguageHook({}); }

    // Names the hook was given, oldest first; still empty means nobody was told.
    std::vector<QString> calls;
};

TEST_F(LocalizationTest, ResolveLocale)
{
    struct Case {
        const char* locale;
        const char* expected;
    };
    // Script and territory make no difference to Chinese: zh_Hant_TW, zh_HK and zh_CN all give zh.
    // Other languages fall back to en, and so does the "C" locale.
    const Case cases[] = {
        {"fr_FR", "en"},
        {"zh_Hant_TW", "zh"},
        {"zh_HK", "zh"},
        {"zh_CN", "zh"},
        {"en_US", "en"},
        {"he_IL", "en"},
        {"C", "en"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            resolveLocale(QLocale(QString::fromLatin1(c.locale))), QString::fromLatin1(c.expected))
            << c.locale;
    // No locale at all is valid input and takes the same fallback.
    EXPECT_EQ(resolveLocale(std::nullopt), QStringLiteral("en"));
}

TEST_F(LocalizationTest, SystemFollowsThePlatformLocale)
{
    // French resolves to en, which differs from the Chinese set in SetUp, so the hook runs exactly
    // once.
    useLanguage(AppLanguage::system, QLocale(QStringLiteral("fr_FR")));
    EXPECT_EQ(currentLocalizations().localeName(), QStringLiteral("en"));
    EXPECT_EQ(calls, std::vector<QString> {QStringLiteral("en")});

    // Back to Chinese is a second change; `calls` now ends in "zh" after the earlier "en".
    useLanguage(AppLanguage::system, QLocale(QStringLiteral("zh_Hant_TW")));
    EXPECT_TRUE(currentLocalizations().isZh());
    EXPECT_EQ(calls.back(), QStringLiteral("zh"));
}

TEST_F(LocalizationTest, HookRunsOnlyWhenTheLanguageChanges)
{
    // Chinese is in force from the start: choosing it again tells nobody.
    useLanguage(AppLanguage::zh, QLocale(QStringLiteral("en_US")));
    EXPECT_TRUE(calls.empty());
    // The locale passed is deliberately the opposite of the choice: an explicit language must win
    // over it. The repeated call changes nothing, so the list stays at one "en".
    useLanguage(AppLanguage::en, QLocale(QStringLiteral("zh_CN")));
    useLanguage(AppLanguage::en, QLocale(QStringLiteral("zh_CN")));
    EXPECT_EQ(calls, std::vector<QString> {QStringLiteral("en")});
    useLanguage(AppLanguage::zh, QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(calls, (std::vector<QString> {QStringLiteral("en"), QStringLiteral("zh")}));
}

// Where a language is applied on purpose the hook runs even when it is the language in force,
// once; a change runs it once too.
TEST_F(LocalizationTest, HookRunsEveryTimeALanguageIsAppliedOnPurpose)
{
    // SetUp already put Chinese in force, so without HookRun::always this call would record
    // nothing.
    useLanguage(AppLanguage::zh, QLocale(QStringLiteral("en_US")), HookRun::always);
    EXPECT_EQ(calls, std::vector<QString> {QStringLiteral("zh")});
    // Here the language really changes, from zh to en, and still adds one entry, not two. The next
    // line applies English over English and adds the second "en".
    useLanguage(AppLanguage::system, QLocale(QStringLiteral("fr_FR")), HookRun::always);
    useLocalizations(AppLocalizationsEn(), HookRun::always);
    EXPECT_EQ(calls,
        (std::vector<QString> {QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("en")}));
}

// Unlike resolveLocale, which turns French into en, the lookup has no fallback and throws, so a
// raw locale name has to be resolved first. Two objects for the same language compare equal even
// when made separately.
TEST_F(LocalizationTest, LookupRefusesOtherLocales)
{
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("en")).localeName(), QStringLiteral("en"));
    EXPECT_TRUE(lookupAppLocalizations(QStringLiteral("zh")).isZh());
    EXPECT_THROW((void)lookupAppLocalizations(QStringLiteral("fr")), std::invalid_argument);
    EXPECT_TRUE(AppLocalizationsEn() == lookupAppLocalizations(QStringLiteral("en")));
}

TEST_F(LocalizationTest, InlineTextsAndPlurals)
{
    // tx picks by the language in force at the call: the second text under the Chinese from SetUp,
    // the first once English is applied.
    EXPECT_EQ(tx(u"Close", u"关闭"), QStringLiteral("关闭"));
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(tx(u"Close", u"关闭"), QStringLiteral("Close"));
    const AppLocalizationsEn en;
    const AppLocalizationsZh zh;
    // plural returns one of the given texts as it is and adds no number; "1 file" shows it only
    // because the singular contains it. In English just 1 takes the singular, so 0 gives "files".
    // Chinese has a single form, also for 1.
    EXPECT_EQ(en.plural(1, u"1 file", u"files", u"个文件"), QStringLiteral("1 file"));
    EXPECT_EQ(en.plural(0, u"file", u"files", u"个文件"), QStringLiteral("files"));
    EXPECT_EQ(en.plural(2, u"file", u"files", u"个文件"), QStringLiteral("files"));
    EXPECT_EQ(zh.plural(1, u"file", u"files", u"个文件"), QStringLiteral("个文件"));

    const QString c = QStringLiteral("Cursor");
    const QString s = QStringLiteral("web-1");
    EXPECT_EQ(en.mcpNotifyBody(c, s), QStringLiteral("Cursor wants to run a command on web-1"));
    EXPECT_EQ(zh.mcpNotifyBody(c, s), QStringLiteral("Cursor 请求在 web-1 上执行一条命令"));
    EXPECT_EQ(en.mcpNotifyTransferBody(c, s),
        QStringLiteral("Cursor wants to move a file between this device and web-1"));
    EXPECT_EQ(
        zh.mcpNotifyTransferBody(c, s), QStringLiteral("Cursor 请求在本机和 web-1 之间传输文件"));
    EXPECT_EQ(en.beaconAddWhereServer(s), QStringLiteral("Install on web-1 for me"));
    EXPECT_EQ(zh.beaconAddWhereServer(s), QStringLiteral("一键安装到 web-1"));
    EXPECT_EQ(en.beaconUpdateWhereServer(s), QStringLiteral("Update on web-1 for me"));
    EXPECT_EQ(zh.beaconUpdateWhereServer(s), QStringLiteral("一键更新 web-1"));
}

TEST_F(LocalizationTest, BackendHookSurvivesABackendThatCannotTakeTheLanguage)
{
    // No backend is open in this test: the call fails and the language still changes.
    installCoreLanguageHook();
    // SetUp left Chinese in force, so this is a real change and does run the installed hook.
    EXPECT_NO_THROW(useLocalizations(AppLocalizationsEn()));
    EXPECT_EQ(currentLocalizations().localeName(), QStringLiteral("en"));
}

TEST_F(LocalizationTest, LatencyLabel)
{
    // Anything below one millisecond shares a label: 0.9 is not rounded up to "1 ms", while
    // exactly 1 is.
    EXPECT_EQ(L10nLabels::latency(0), QStringLiteral("<1 ms"));
    EXPECT_EQ(L10nLabels::latency(0.9), QStringLiteral("<1 ms"));
    EXPECT_EQ(L10nLabels::latency(1), QStringLiteral("1 ms"));
    EXPECT_EQ(L10nLabels::latency(42), QStringLiteral("42 ms"));
}

TEST_F(LocalizationTest, SessionStatusWordsInBothLanguages)
{
    struct Case {
        SessionStatus status;
        const char16_t* en;
        const char16_t* zh;
    };
    const Case cases[] = {
        {SessionStatus::connecting, u"Connecting", u"连接中"},
        {SessionStatus::connected, u"Connected", u"已连接"},
        {SessionStatus::reconnecting, u"Reconnecting", u"重连中"},
        {SessionStatus::ended, u"Ended", u"已结束"},
        {SessionStatus::failed, u"Connection failed", u"连接失败"},
    };
    // Each status is asked for again after each switch, which shows that the label follows the
    // language in force and isn't kept from the first call.
    for (const Case& c : cases) {
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(sessionStatusLabel(c.status), QString::fromUtf16(c.en));
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(sessionStatusLabel(c.status), QString::fromUtf16(c.zh));
    }
}

// Messages that name a count: one thing takes the singular, two kinds or two of one the plural.
TEST_F(LocalizationTest, CountsOfOneTakeTheSingular)
{
    const QString account = QStringLiteral("ana@example.com");
    // Only the counts named here may appear in the message; the fields left out keep their
    // defaults and add no words.
    const ProfileSummary oneFile {.files = 1};
    const ProfileSummary twoFiles {.files = 2};
    // Each kind is singular by itself ("1 server, 1 note"), but together they need "aren't",
    // "them" and "they".
    const ProfileSummary serverAndNote {.servers = 1, .notes = 1};
    // `kept` selects the other opening of bringLocalMessage, which says the data may come from a
    // deleted account.
    const ProfileSummary oneNoteKept {.notes = 1, .kept = true};
    // The count is of servers while the subject is their rules, so the English verb is plural even
    // for 1.
    const ProfileSummary rulesForOne {.forwards = 1};
    const QStringList one {QStringLiteral("a.txt")};
    const QStringList two {QStringLiteral("a.txt"), QStringLiteral("b.txt")};
    struct Case {
        // A function, not a finished string: the wording depends on the language in force when it
        // is called, and each row is called once per language.
        std::function<QString()> text;
        const char16_t* en;
        const char16_t* zh;
    };
    // The last argument of missingContentMessage decides whether the sentence about downloading
    // again after signing in appears. File names are joined with ", " in English and "、" in
    // Chinese.
    const Case cases[] = {
        {[&] { return unsyncedMessage(oneFile); },
            u"1 file isn't in the cloud yet, so this account's data stays on this device.",
            u"1 个文件还没有上传到云端。这个账号在本机的数据会先保留,不会删除。"},
        {[&] { return unsyncedMessage(twoFiles); },
            u"2 files aren't in the cloud yet, so this account's data stays on this device.",
            u"2 个文件还没有上传到云端。这个账号在本机的数据会先保留,不会删除。"},
        {[&] { return unsyncedMessage(serverAndNote); },
            u"1 server, 1 note aren't in the cloud yet, so this account's data stays on this "
            u"device.",
            u"1 台服务器、1 篇笔记还没有上传到云端。这个账号在本机的数据会先保留,不会删除。"},
        {[&] { return unsyncedMessage(rulesForOne); },
            u"forwarding rules for 1 server aren't in the cloud yet, so this account's data "
            u"stays on this device.",
            u"1 台服务器的转发规则还没有上传到云端。这个账号在本机的数据会先保留,不会删除。"},
        {[&] { return missingContentMessage(one, one, true); },
            u"The contents of this file are not on this device: a.txt\n"
            u"Anything that was synced to the cloud can be downloaded again after you sign in.\n"
            u"The contents of this file were only in the cloud of an account that has been "
            u"deleted, and went with it: a.txt",
            u"这个文件的内容不在本机:a.txt\n同步过云端的,登录后可以下载回来。\n"
            u"这个文件的内容只在一个已删除账号的云端,已随账号一起删除:a.txt"},
        {[&] { return missingContentMessage(two, two, false); },
            u"The contents of these are not on this device: a.txt, b.txt\n"
            u"The contents of these were only in the cloud of an account that has been deleted, "
            u"and went with it: a.txt, b.txt",
            u"这些项的内容不在本机:a.txt、b.txt\n"
            u"这些项的内容只在一个已删除账号的云端,已随账号一起删除:a.txt、b.txt"},
        {[&] { return bringLocalMessage(account, ProfileSummary {.servers = 1}); },
            u"You added 1 server on this device while signed out. Merge it into ana@example.com "
            u"to sync it to the cloud, or keep it under signed out, where you'll see it again "
            u"after you sign out.",
            u"本机在未登录时添加了1 台服务器。合并后会归入 ana@example.com "
            u"这个账号并同步到云端;不合并则保留在未登录状态下,退出登录后仍能看到。"},
        {[&] { return bringLocalMessage(account, serverAndNote); },
            u"You added 1 server, 1 note on this device while signed out. Merge them into "
            u"ana@example.com to sync them to the cloud, or keep them under signed out, where "
            u"you'll see them again after you sign out.",
            u"本机在未登录时添加了1 台服务器、1 篇笔记。合并后会归入 ana@example.com "
            u"这个账号并同步到云端;不合并则保留在未登录状态下,退出登录后仍能看到。"},
        {[&] { return bringLocalMessage(account, oneNoteKept); },
            u"This device holds 1 note that is in no account: kept from a deleted account or "
            u"added while signed out. Merge it into ana@example.com to sync it to the cloud, or "
            u"keep it under signed out, where you'll see it again after you sign out.",
            u"本机有1 篇笔记不属于任何账号(来自已删除的账号,或是未登录时添加的)。合并后会归入 "
            u"ana@example.com "
            u"这个账号并同步到云端;不合并则保留在未登录状态下,退出登录后仍能看到。"},
        {[&] { return mergeKeptMessage(ProfileSummary {.notes = 1}); },
            u"The deleted account left 1 note on this device. Merge it into what you have here "
            u"while signed out to keep using it. If you choose Later, you'll be asked again the "
            u"next time the app opens signed out.",
            u"已删除的账号在本机留下了1 篇笔记。合并到本机未登录时的数据里,就能继续使用。"
            u"选“以后再说”的话,下次以未登录状态打开时会再问。"},
        {[&] { return mergeKeptMessage(twoFiles); },
            u"The deleted account left 2 files on this device. Merge them into what you have "
            u"here while signed out to keep using them. If you choose Later, you'll be asked "
            u"again the next time the app opens signed out.",
            u"已删除的账号在本机留下了2 个文件。合并到本机未登录时的数据里,就能继续使用。"
            u"选“以后再说”的话,下次以未登录状态打开时会再问。"},
    };
    // The language must be switched before c.text() runs, or the row would be compared with the
    // wrong translation.
    for (const Case& c : cases) {
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(c.text(), QString::fromUtf16(c.en));
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(c.text(), QString::fromUtf16(c.zh));
    }
}

} // namespace
} // namespace tarnwick

// Choosing the language, the hook that tells the backend, and the inline text scheme.
#include "../theme/print_qstring.h"
#include "l10n/l10n_labels.h"
#include "terminal/session_status.h"
#include "l10n/localization.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setLanguageHook({});
        useLocalizations(AppLocalizationsZh());
        setLanguageHook([this](const QString& name) { calls.push_back(name); });
    }
    void TearDown() override { setLanguageHook({}); }

    std::vector<QString> calls;
};

TEST_F(LocalizationTest, ResolveLocale)
{
    struct Case {
        const char* locale;
        const char* expected;
    };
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
    EXPECT_EQ(resolveLocale(std::nullopt), QStringLiteral("en"));
}

TEST_F(LocalizationTest, SystemFollowsThePlatformLocale)
{
    useLanguage(AppLanguage::system, QLocale(QStringLiteral("fr_FR")));
    EXPECT_EQ(currentLocalizations().localeName(), QStringLiteral("en"));
    EXPECT_EQ(calls, std::vector<QString> {QStringLiteral("en")});

    useLanguage(AppLanguage::system, QLocale(QStringLiteral("zh_Hant_TW")));
    EXPECT_TRUE(currentLocalizations().isZh());
    EXPECT_EQ(calls.back(), QStringLiteral("zh"));
}

TEST_F(LocalizationTest, HookRunsOnlyWhenTheLanguageChanges)
{
    // Chinese is in force from the start: choosing it again tells nobody.
    useLanguage(AppLanguage::zh, QLocale(QStringLiteral("en_US")));
    EXPECT_TRUE(calls.empty());
    useLanguage(AppLanguage::en, QLocale(QStringLiteral("zh_CN")));
    useLanguage(AppLanguage::en, QLocale(QStringLiteral("zh_CN")));
    EXPECT_EQ(calls, std::vector<QString> {QStringLiteral("en")});
    useLanguage(AppLanguage::zh, QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(calls, (std::vector<QString> {QStringLiteral("en"), QStringLiteral("zh")}));
}

TEST_F(LocalizationTest, LookupRefusesOtherLocales)
{
    EXPECT_EQ(lookupAppLocalizations(QStringLiteral("en")).localeName(), QStringLiteral("en"));
    EXPECT_TRUE(lookupAppLocalizations(QStringLiteral("zh")).isZh());
    EXPECT_THROW((void)lookupAppLocalizations(QStringLiteral("fr")), std::invalid_argument);
    EXPECT_TRUE(AppLocalizationsEn() == lookupAppLocalizations(QStringLiteral("en")));
}

TEST_F(LocalizationTest, InlineTextsAndPlurals)
{
    EXPECT_EQ(tx(u"Close", u"关闭"), QStringLiteral("关闭"));
    useLocalizations(AppLocalizationsEn());
    EXPECT_EQ(tx(u"Close", u"关闭"), QStringLiteral("Close"));
    const AppLocalizationsEn en;
    const AppLocalizationsZh zh;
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
    EXPECT_NO_THROW(useLocalizations(AppLocalizationsEn()));
    EXPECT_EQ(currentLocalizations().localeName(), QStringLiteral("en"));
}

TEST_F(LocalizationTest, LatencyLabel)
{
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
    for (const Case& c : cases) {
        useLocalizations(AppLocalizationsEn());
        EXPECT_EQ(sessionStatusLabel(c.status), QString::fromUtf16(c.en));
        useLocalizations(AppLocalizationsZh());
        EXPECT_EQ(sessionStatusLabel(c.status), QString::fromUtf16(c.zh));
    }
}

} // namespace
} // namespace tarnwick

// Local terminals: the locale a shell gets, tab numbers, and a real shell through the backend
// that exits and starts again on Enter.
#include "l10n/localization.h"
#include "support/shell_fixture.h"
#include "terminal/local_terminals.h"
#include "terminal/terminal_model.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(LocaleEnvironment, OnlyWhenNothingIsSetAndOnlyWhatIsInstalled)
{
    using Env = QMap<QString, QString>;
    struct Case {
        Env environment;
        QLocale locale;
        QStringList installed;
        QString lang; // empty: no additions
    };
    const QLocale zhCN(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    const QLocale english(QLocale::English);
    const QStringList both {QStringLiteral("zh_CN.UTF-8"), QStringLiteral("en_US.UTF-8")};
    const Case cases[] {
        {{{"LANG", "C"}}, zhCN, both, {}},
        {{{"LC_CTYPE", "de_DE.UTF-8"}}, zhCN, both, {}},
        {{{"LC_ALL", ""}}, zhCN, both, QStringLiteral("zh_CN.UTF-8")}, // empty counts as unset
        {{}, zhCN, {QStringLiteral("en_US.UTF-8")}, QStringLiteral("en_US.UTF-8")},
        {{}, zhCN, {}, QStringLiteral("C.UTF-8")}, // no en_US here either
        {{}, QLocale(QLocale::German, QLocale::Germany), both, QStringLiteral("en_US.UTF-8")},
    };
    for (const Case& c : cases) {
        const auto installed = [&](const QString& name) { return c.installed.contains(name); };
        const auto added = localeEnvironment(c.environment, installed, c.locale);
        if (c.lang.isEmpty()) {
            EXPECT_TRUE(added.isEmpty()) << c.locale.name().toStdString();
        } else {
            EXPECT_EQ(added.value(QStringLiteral("LANG")), c.lang) << c.locale.name().toStdString();
            EXPECT_EQ(added.size(), 1);
        }
    }
    // C.UTF-8 is always there on this platform; a made-up name is not.
    EXPECT_TRUE(localeUsable(QStringLiteral("C.UTF-8")));
    EXPECT_FALSE(localeUsable(QStringLiteral("xx_NOPE.UTF-8")));
}

// What a shell gets on this computer when nothing is set: a locale the C library can load, so
// UTF-8 works in the shell. Locales live in the C library's archive here, not as folders of
// that name under /usr/share/locale (which holds message catalogues such as "zh_CN"), and
// en_US.UTF-8 is often not generated at all (C.UTF-8 always is).
TEST(LocaleEnvironment, WhatThisComputerGivesAShellCanBeLoaded)
{
    std::vector<std::pair<QByteArray, QByteArray>> saved;
    for (const char* key : {"LANG", "LC_ALL", "LC_CTYPE"}) {
        if (qEnvironmentVariableIsSet(key))
            saved.emplace_back(key, qgetenv(key));
        qunsetenv(key);
    }
    const auto added = platformShellEnvironment();
    for (const auto& [key, value] : saved)
        qputenv(key.constData(), value);
    ASSERT_EQ(added.size(), 1);
    const QString lang = added.value(QStringLiteral("LANG"));
    EXPECT_TRUE(lang.endsWith(QStringLiteral(".UTF-8"))) << lang.toStdString();
    EXPECT_TRUE(localeUsable(lang)) << lang.toStdString();
}

TEST(LocalTerminals, NumbersReuseTheLowestFreeOne)
{
    useLocalizations(AppLocalizationsEn());
    LocalTerminals terminals;
    terminals.startShells = false;
    auto* one = terminals.open();
    auto* two = terminals.open();
    terminals.open();
    EXPECT_EQ(one->title(), QStringLiteral("Local"));
    terminals.close(two);
    auto* again = terminals.open();
    EXPECT_EQ(again->number(), 2);
    EXPECT_EQ(again->title(), QStringLiteral("Local 2"));
}

TEST(LocalTerminals, AShellThatExitsStartsAgainOnEnter)
{
    useLocalizations(AppLocalizationsEn());
    test::ShellFixture f; // the backend
    LocalTerminals terminals;
    terminals.homeOf = [] { return QStringLiteral("/"); };
    LocalTerminalSession* session = terminals.open();
    ASSERT_TRUE(
        test::spinUntil([&] { return session->status() == LocalTerminalStatus::running; }, 20000));
    session->sendInput(QStringLiteral("echo here-$((40+2)); pwd; exit 3\r"));
    ASSERT_TRUE(
        test::spinUntil([&] { return session->status() == LocalTerminalStatus::ended; }, 20000));
    const QString text = session->terminal().rowsAsText().join(u'\n');
    EXPECT_TRUE(text.contains(QStringLiteral("here-42"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("* The shell exited, exit code 3")));
    EXPECT_TRUE(text.contains(QStringLiteral("* Press Enter to start a new shell")));

    session->sendInput(QStringLiteral("\r"));
    ASSERT_TRUE(
        test::spinUntil([&] { return session->status() == LocalTerminalStatus::running; }, 20000));
    EXPECT_EQ(session->number(), 1);
    terminals.dispose();
}

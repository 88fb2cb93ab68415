// The server editor's rules: the port that follows the type, jump chains, which secrets a save
// sends, which tab takes the focus, and the name and comment of a generated key.
#include "l10n/localization.h"
#include "servers/key_card.h"
#include "servers/server_form.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::AuthMethod;

// Only a port equal to the old type's default is swapped, 22 for 3389 or back, with spaces around
// it ignored. Anything else, blank and non-numeric text included, comes back as typed, so a custom
// port such as 2222 survives the switch.
TEST(ServerRules, PortFollowsTheTypeOnlyFromTheDefaults)
{
    struct Case {
        const char* port;
        bool desktop;
        const char* expected;
    };
    const Case cases[] = {
        {"22", true, "3389"},
        {"3389", false, "22"},
        {" 22 ", true, "3389"},
        {"2222", true, "2222"},
        {"3389", true, "3389"},
        {"22", false, "22"},
        {"", true, ""},
        {"abc", false, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(portAfterTypeSwitch(QString::fromLatin1(c.port), c.desktop),
            QString::fromLatin1(c.expected))
            << c.port << (c.desktop ? " to desktop" : " to ssh");
}

TEST(ServerRules, JumpChainsRefuseLoopsTheEditedServerAndLongChains)
{
    useLocalizations(AppLocalizationsEn());
    // 2 -> 3 -> 4 -> 5; 6 <-> 7; 8 -> 1 (reached through the edited server 1).
    const JumpMap jumps {{2, 3}, {3, 4}, {4, 5}, {6, 7}, {7, 6}, {8, 1}};
    // The chain starts with the chosen server and follows the map until a server has no entry: 3,
    // then 4, then 5.
    EXPECT_EQ(jumpHops(3, 1, jumps), (std::vector<int64_t> {3, 4, 5}));
    EXPECT_EQ(jumpHops(5, 1, jumps), (std::vector<int64_t> {5}));
    // 6 leads to 7 and back to 6, so there is no finite chain and the result is empty.
    EXPECT_FALSE(jumpHops(6, 1, jumps));
    // 8 leads to 1, the server being edited, which would then be reached through itself.
    EXPECT_FALSE(jumpHops(8, 1, jumps));
    EXPECT_FALSE(jumpHops(1, 1, jumps));
    // A new server has no id: only loops are refused.
    EXPECT_EQ(jumpHops(8, std::nullopt, jumps), (std::vector<int64_t> {8, 1}));

    struct Case {
        std::optional<int64_t> chosen;
        const char* error; // null: accepted
    };
    // All rows edit server 1. Choosing 2 gives the hops 2, 3, 4, 5, one over the limit, while 3
    // gives exactly three. The pure loop from 6 gets the same text as a chain that runs through
    // the edited server.
    const Case cases[] = {
        {std::nullopt, "Required"}, {3, nullptr}, // three hosts in a row is the most
        {2, "At most 3 jump hosts in a row"},
        {8, "This jump host is itself reached through this server and cannot be chosen"},
        {6, "This jump host is itself reached through this server and cannot be chosen"},
        {99, nullptr}, // a deleted server passes
    };
    for (const auto& c : cases) {
        const auto error = jumpError(c.chosen, 1, jumps);
        // The text after << is evaluated only when the check fails, so error is read in the else
        // branch only if it holds a value. In the output -1 stands for no choice.
        if (c.error)
            EXPECT_EQ(error, QString::fromLatin1(c.error)) << c.chosen.value_or(-1);
        else
            EXPECT_FALSE(error) << c.chosen.value_or(-1) << " " << error->toStdString();
    }
}

TEST(ServerRules, SecretsKeptOrReplaced)
{
    using S = std::optional<std::string>;
    struct Case {
        const char* what;
        ServerSecretInput input;
        // An unset value means nothing is sent and the stored secret stays. An empty string is
        // sent and replaces what is stored, so the two must not be mixed up.
        S password, key, passphrase;
    };
    // The input values are, in order: sign-in method, whether an existing server is edited,
    // password, whether a new key was given, key text, passphrase, and whether the passphrase row
    // is shown. An empty passphrase is sent with a new key but means "keep" for a stored one. Text
    // left in a field of another method, like the "x" in the key rows, is ignored.
    const Case cases[] = {
        {"new server, empty password is sent", {AuthMethod::password, false, ""}, "", {}, {}},
        {"edited, empty password keeps", {AuthMethod::password, true, ""}, {}, {}, {}},
        {"edited, typed password replaces", {AuthMethod::password, true, "pw"}, "pw", {}, {}},
        {"ask every time removes the password", {AuthMethod::interactive, true, "ignored"}, "", {},
            {}},
        {"credential sends nothing", {AuthMethod::credential, true, "x"}, {}, {}, {}},
        {"new key with empty passphrase", {AuthMethod::key, true, "x", true, "KEY", "", true}, {},
            "KEY", ""},
        {"new key with passphrase", {AuthMethod::key, false, "", true, "KEY", "pp", true}, {},
            "KEY", "pp"},
        {"stored key, empty passphrase keeps", {AuthMethod::key, true, "", false, "", "", true}, {},
            {}, {}},
        {"stored key, typed passphrase replaces",
            {AuthMethod::key, true, "", false, "", "pp", true}, {}, {}, "pp"},
        {"stored key without passphrase row", {AuthMethod::key, true, "", false, "", "pp", false},
            {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto out = serverSecrets(c.input);
        EXPECT_EQ(out.password, c.password) << c.what;
        EXPECT_EQ(out.privateKey, c.key) << c.what;
        EXPECT_EQ(out.passphrase, c.passphrase) << c.what;
    }
}

TEST(ServerRules, AFailedSaveShowsTheTabWithTheProblem)
{
    struct Case {
        ServerFormProblems problems;
        int tab;
    };
    // The second tab is chosen only when the advanced problem stands alone. Together with a
    // problem on the first tab, the first tab wins.
    const Case cases[] = {
        {{.advanced = true}, 1},
        {{.portInvalid = true}, 0},
        {{.hostBlank = true, .advanced = true}, 0},
        {{.credentialMissing = true}, 0},
        {{.keyMissing = true}, 0},
        {{.passphraseMissing = true, .advanced = true}, 0},
        {{.usernameBlank = true}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(anyProblem(c.problems));
        EXPECT_EQ(tabForProblems(c.problems), c.tab);
    }
    EXPECT_FALSE(anyProblem({}));
}

TEST(ServerRules, GeneratedKeysAreNamedAfterTheDevice)
{
    // One ".local" is cut from the end, in lower case only. If nothing is left, the app's name is
    // used instead.
    EXPECT_EQ(keyDeviceName("studio.local"), "studio");
    EXPECT_EQ(keyDeviceName("studio.local.local"), "studio.local");
    EXPECT_EQ(keyDeviceName("studio.LOCAL"), "studio.LOCAL");
    EXPECT_EQ(keyDeviceName(".local"), "Tarnwick");
    EXPECT_EQ(keyDeviceName(""), "Tarnwick");
    EXPECT_EQ(keyComment("studio.local", QDate(2025, 3, 7)), QStringLiteral("studio · 2025-03-07"));
}

TEST(ServerRules, KeyTitlesCutLongFingerprints)
{
    useLocalizations(AppLocalizationsEn());
    protocol::KeyInfo info;
    // A fingerprint of 15 characters is shown whole. With one more letter, the title keeps the
    // first 15 and adds an ellipsis.
    info.fingerprint = "SHA256:abcdefgh"; // 15 characters
    EXPECT_EQ(keyTitle(protocol::KeyLabel {"id_ed25519", protocol::KeySource::file, 0}, info),
        QStringLiteral("id_ed25519 · SHA256:abcdefgh"));
    info.fingerprint = "SHA256:abcdefghi";
    EXPECT_EQ(keyTitle(std::nullopt, info), QStringLiteral("Private key file · SHA256:abcdefgh…"));
    // An empty label name falls back to a text for the key's source, and without key info the
    // fingerprint part is left out along with its separator.
    EXPECT_EQ(keyTitle(protocol::KeyLabel {"", protocol::KeySource::generated, 0}, std::nullopt),
        QStringLiteral("Key generated in the app"));
    info.keyType = "ssh-ed25519";
    info.encrypted = false;
    EXPECT_EQ(keyDetails(protocol::KeyLabel {"", protocol::KeySource::paste, 0}, info),
        QStringLiteral("ssh-ed25519 · Pasted · No passphrase"));
}

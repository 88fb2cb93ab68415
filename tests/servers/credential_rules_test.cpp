// The credentials vault's rules: which secrets an edit keeps, the key checks, the page's filter
// and the columns that fit.
#include "credentials/credential_form.h"
#include "credentials/credential_picker.h"
#include "credentials/credentials_page.h"
#include "l10n/localization.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using protocol::CredentialKind;
using protocol::CredentialPlace;

namespace {
const QString kKey
    = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----");
}

TEST(CredentialRules, EmptyFieldsKeepOnlyWhileEditingTheSameKind)
{
    using S = std::optional<std::string>;
    struct Case {
        const char* what;
        CredentialFormInput input;
        S password, key, passphrase;
    };
    const Case cases[] = {
        {"new password credential sends an empty password", {CredentialKind::password, false}, "",
            {}, {}},
        {"edited, empty password keeps", {CredentialKind::password, true}, {}, {}, {}},
        {"edited, typed password replaces", {CredentialKind::password, true, "pw"}, "pw", {}, {}},
        {"edited key, empty fields keep both", {CredentialKind::key, true}, {}, {}, {}},
        {"key text is trimmed", {CredentialKind::key, true, "", "\n  " + kKey + "  \n", ""}, {},
            kKey.toStdString(), {}},
        {"new key sends an empty passphrase", {CredentialKind::key, false, "", kKey, ""}, {},
            kKey.toStdString(), ""},
        {"passphrase is sent as typed", {CredentialKind::key, true, "", "", " pp "}, {}, {},
            " pp "},
    };
    for (const auto& c : cases) {
        const auto out = credentialSecrets(c.input);
        EXPECT_EQ(out.password, c.password) << c.what;
        EXPECT_EQ(out.privateKey, c.key) << c.what;
        EXPECT_EQ(out.passphrase, c.passphrase) << c.what;
    }
}

TEST(CredentialRules, KeyAndPassphraseChecks)
{
    useLocalizations(AppLocalizationsEn());
    EXPECT_FALSE(credentialKeyError(kKey, false));
    EXPECT_FALSE(credentialKeyError("  PuTTY-User-Key-File-3: ssh-ed25519", false));
    EXPECT_FALSE(credentialKeyError("", true));
    EXPECT_EQ(credentialKeyError("   ", false), "Paste the key or choose a key file");
    EXPECT_EQ(credentialKeyError("ssh-ed25519 AAAA me@host", true),
        "This does not look like a key: the private half is needed (not the .pub public key)");
    EXPECT_EQ(passphraseError(true, ""), "Enter the passphrase for this key");
    EXPECT_EQ(passphraseError(false, "x"),
        "This key has no passphrase. Leave it empty or choose another key");
    EXPECT_FALSE(passphraseError(true, " "));
    EXPECT_FALSE(passphraseError(false, ""));
}

TEST(CredentialRules, PageFilterAndPickerLabel)
{
    useLocalizations(AppLocalizationsEn());
    protocol::SavedCredential c;
    c.name = "Deploy Key";
    c.username = "Root";
    c.kind = CredentialKind::key;
    c.place = CredentialPlace::cloud;
    EXPECT_TRUE(credentialPasses(c, PlaceFilter::all, std::nullopt, "  ploy "));
    EXPECT_TRUE(credentialPasses(c, PlaceFilter::cloud, CredentialKind::key, "roo"));
    EXPECT_FALSE(credentialPasses(c, PlaceFilter::local, std::nullopt, ""));
    EXPECT_FALSE(credentialPasses(c, PlaceFilter::all, CredentialKind::password, ""));
    EXPECT_FALSE(credentialPasses(c, PlaceFilter::all, std::nullopt, "cloud"));
    EXPECT_EQ(CredentialPicker::label(c), "Deploy Key · Root · Cloud");
    c.username.clear();
    c.place = CredentialPlace::local;
    EXPECT_EQ(CredentialPicker::label(c), "Deploy Key · This device");
}

TEST(CredentialRules, ColumnsAppearAsTheListWidens)
{
    struct Case {
        int width;
        CredentialColumns columns;
    };
    const Case cases[] = {
        {481, {}},
        {482, {true}},
        {577, {true}},
        {578, {true, true}},
        {674, {true, true, true}},
        {825, {true, true, true}},
        {826, {true, true, true, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CredentialColumns::fit(c.width), c.columns) << c.width;
}

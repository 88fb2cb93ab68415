/*
 * Checks which items readUpdateFeed keeps and which kept one newestUpdate offers for a given
 * build. Items are signed with key pairs made in the test, wrapped into a document by feedOf and
 * read back with the public key. A bad item is dropped and counted in feed.rejected, while a
 * document that is no feed throws std::runtime_error.
 */
#include "update_feed.h"
#include "update_test_support.h"

#include <gtest/gtest.h>

using namespace tarnwick::host;
using tarnwick::test::feedOf;
using tarnwick::test::signedItem;
using tarnwick::test::SigningKey;

TEST(UpdateFeed, KeepsOnlyItemsWhoseSignatureHolds)
{
    const SigningKey key;
    const SigningKey stranger;
    struct Case {
        const char* name;
        QJsonObject item;
        bool kept;
    };
    // Signs a good item first and then overwrites one field, so the signature no longer matches.
    // The replacement digest of 64 b's is itself well formed, which leaves the signature as the
    // reason for its refusal.
    auto tampered = [&](const char* field, const QString& value) {
        QJsonObject o = signedItem(key, "1.0.0", "1.0.0");
        o[field] = value;
        return o;
    };
    const Case cases[] = {
        {"signed", signedItem(key, "1.0.0", "1.0.0"), true},
        {"signed by another key", signedItem(stranger, "1.0.0", "1.0.0"), false},
        {"address changed after signing", tampered("url", "https://evil.example/t.tar.gz"), false},
        {"build changed after signing", tampered("build", "9.0.0"), false},
        {"digest changed after signing", tampered("sha256", QString(64, u'b')), false},
        {"signature not base64", tampered("signature", "***"), false},
        {"no signature", tampered("signature", ""), false},
        {"plain http download",
            signedItem(key, "1.0.0", "1.0.0", "http://downloads.example/t.tar.gz"), false},
        {"digest not lower-case hex",
            signedItem(key, "1.0.0", "1.0.0", "https://d.example/t", QString(64, u'A')), false},
        {"line break in a field", signedItem(key, "1.0.0\nurl=https://x", "1.0.0"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateFeed feed = readUpdateFeed(feedOf({c.item}), key.publicKey);
        EXPECT_EQ(feed.items.size(), c.kept ? 1 : 0);
        // One item goes in, so it must turn up either in items or in the rejected count.
        EXPECT_EQ(feed.rejected, c.kept ? 0 : 1);
    }
    // The notes are not signed and carried as they are.
    EXPECT_EQ(readUpdateFeed(feedOf({signedItem(key, "1.0.0", "1.0.0")}), key.publicKey)
                  .items.first()
                  .notes,
        "Fixes.");
}

TEST(UpdateFeed, ADocumentThatIsNoFeedIsAnError)
{
    const SigningKey key;
    for (const char* document : {"", "not json", "[]", "{}", R"({"items": 3})"}) {
        SCOPED_TRACE(document);
        EXPECT_THROW((void)readUpdateFeed(document, key.publicKey), std::runtime_error);
    }
    // An empty key accepts nothing, whatever the feed.
    EXPECT_TRUE(readUpdateFeed(feedOf({signedItem(key, "1", "1")}), {}).items.isEmpty());
}

TEST(UpdateFeed, TheNewestBuildAboveOursIsOffered)
{
    const SigningKey key;
    const UpdateFeed feed = readUpdateFeed(
        feedOf({signedItem(key, "0.1", "0.1.0"), signedItem(key, "0.10", "0.10.0"),
            signedItem(key, "0.2", "0.2.0"), signedItem(key, "beta", "0.11.0-beta"),
            signedItem(key, "name", "tarnwick")}),
        key.publicKey);
    // All five pass the signature check, the beta and the wordy build included, so leaving those
    // two out is newestUpdate's doing.
    ASSERT_EQ(feed.items.size(), 5);
    EXPECT_EQ(newestUpdate(feed, "0.2.0")->version, "0.10"); // numeric, not text order
    EXPECT_EQ(newestUpdate(feed, "0.1.0")->version, "0.10");
    // An equal build is not an update, and neither 0.11.0-beta nor tarnwick is offered in its
    // place.
    EXPECT_FALSE(newestUpdate(feed, "0.10.0").has_value());
}

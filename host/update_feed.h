// The update feed: a JSON document over HTTPS whose items each carry an Ed25519 signature,
// made with the publisher's secret key over the item's signed text (`signedText`). An item
// counts only when its signature holds against the public key built into the program and its
// download address is https.
//
//   {"items": [{"version": "1.2.0", "build": "1.2.0", "url": "https://…/tarnwick-1.2.0.tar.gz",
//               "sha256": "<hex of the download>", "notes": "…", "signature": "<base64>"}]}
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::host {

struct UpdateItem {
    QString version; // shown to users
    QString build; // compared with the program's own build, as dotted numbers
    QString url; // the download, https
    QString sha256; // lower-case hex of the download's SHA-256
    QString notes; // release notes, plain text
};

struct UpdateFeed {
    QList<UpdateItem> items; // the items whose signatures hold
    int rejected = 0; // items dropped for a bad signature or a bad field
};

// The text an item's signature covers: every field that decides what is offered and fetched.
[[nodiscard]] QByteArray signedText(const UpdateItem& item);

// Reads a feed and keeps the items signed with `publicKey` (32 bytes). Throws
// std::runtime_error with a user-readable reason when the document is not a feed at all.
[[nodiscard]] UpdateFeed readUpdateFeed(const QByteArray& document, const QByteArray& publicKey);

// The newest item whose build is above `currentBuild`, or nothing.
[[nodiscard]] std::optional<UpdateItem> newestUpdate(
    const UpdateFeed& feed, const QString& currentBuild);

// A detached Ed25519 signature of `message` (for publishing tools and tests).
[[nodiscard]] QByteArray signUpdateText(const QByteArray& message, const QByteArray& secretKey);

} // namespace tarnwick::host

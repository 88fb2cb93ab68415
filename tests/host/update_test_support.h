// Signed update feeds and a loopback HTTPS server with a certificate made for the test (its own
// CA and a 127.0.0.1 certificate, from support/test_certificates.h).
#pragma once

#include "support/http_listen.h"
#include "support/test_certificates.h"
#include "update_feed.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslCertificate>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarnwick::test {

// A fresh libsodium signing pair for each instance, so two instances stand for two unrelated
// signers.
struct SigningKey {
    QByteArray publicKey;
    QByteArray secretKey;

    // Both arrays get their full length first because crypto_sign_keypair writes straight into
    // their storage.
    SigningKey()
        : publicKey(crypto_sign_PUBLICKEYBYTES, '\0')
        , secretKey(crypto_sign_SECRETKEYBYTES, '\0')
    {
        // sodium_init returns 1 when the library is already set up, so only a negative result is a
        // failure and making several keys is fine.
        if (sodium_init() < 0)
            throw std::runtime_error("sodium");
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
            reinterpret_cast<unsigned char*>(secretKey.data()));
    }
};

// 64 lower-case hex digits, the length of a SHA-256 digest. It only has the right form and is not
// computed from a download, so a test that checks a file's content must pass its own.
inline const QString kSha = QString(64, u'a');

// One feed item signed with `key`.
inline QJsonObject signedItem(const SigningKey& key, const QString& version, const QString& build,
    const QString& url = "https://downloads.example/tarnwick.tar.gz", const QString& sha256 = kSha)
{
    // The notes stay empty here and are added to the JSON below, since the signature does not
    // cover them.
    const tarnwick::host::UpdateItem item {version, build, url, sha256, {}};
    const QByteArray signature
        = tarnwick::host::signUpdateText(tarnwick::host::signedText(item), key.secretKey);
    return QJsonObject {{"version", version}, {"build", build}, {"url", url}, {"sha256", sha256},
        {"notes", "Fixes."}, {"signature", QString::fromLatin1(signature.toBase64())}};
}

inline QByteArray feedOf(const QJsonArray& items)
{
    return QJsonDocument(QJsonObject {{"items", items}}).toJson();
}

// An HTTPS server on 127.0.0.1 serving one feed at /feed.json, with a certificate for 127.0.0.1
// signed by a CA made on the spot (certificate() is that CA: what a client trusts).
class FeedServer {
public:
    FeedServer()
    {
        const TestCertificates certificates = makeTestCertificates("127.0.0.1");
        m_cert = readCertificate(certificates.certPem);
        m_key = readPrivateKey(certificates.keyPem);
        m_certificate = QSslCertificate(QByteArray::fromStdString(certificates.caPem));

        m_server = std::make_unique<httplib::SSLServer>(m_cert, m_key);
        // Handlers run on the server's threads while a test may be replacing the feed, hence the
        // lock.
        m_server->Get("/feed.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            res.set_content(m_feed, "application/json");
        });
        // The pattern admits no slash, so a file name is a single path segment; matches[1] is that
        // name, the key into m_files.
        m_server->Get(R"(/files/([A-Za-z0-9._-]+))",
            [this](const httplib::Request& req, httplib::Response& res) {
                std::lock_guard lock(m_mutex);
                const auto it = m_files.find(req.matches[1]);
                if (it == m_files.end()) {
                    res.status = 404;
                    return;
                }
                res.set_content(it->second, "application/octet-stream");
            });
        // The system picks a free port, so tests can run side by side. Binding happens before the
        // listening thread starts, so url() and fileUrl() hold the real port once the constructor
        // returns.
        m_port = m_server->bind_to_any_port("127.0.0.1");
        m_thread = listenInBackground(*m_server);
    }

    ~FeedServer()
    {
        // The handlers use this object's members, so the listening thread has to end before
        // anything is released. The certificate and key are raw OpenSSL pointers that this class
        // must free itself.
        m_server->stop();
        m_thread.join();
        X509_free(m_cert);
        EVP_PKEY_free(m_key);
    }

    void setFeed(const QByteArray& feed)
    {
        // May be called while the server runs; the next request gets the new feed. Until the first
        // call the body is empty.
        std::lock_guard lock(m_mutex);
        m_feed = feed.toStdString();
    }

    // Serves `content` at fileUrl(name).
    void setFile(const std::string& name, const QByteArray& content)
    {
        std::lock_guard lock(m_mutex);
        m_files[name] = content.toStdString();
    }
    // The name goes into the address unescaped, so it should keep to the characters the route
    // accepts. It need not have been set: a missing file answers 404.
    [[nodiscard]] QString fileUrl(const std::string& name) const
    {
        return QStringLiteral("https://127.0.0.1:%1/files/%2")
            .arg(m_port)
            .arg(QString::fromStdString(name));
    }

    [[nodiscard]] QString url() const
    {
        return QStringLiteral("https://127.0.0.1:%1/feed.json").arg(m_port);
    }
    [[nodiscard]] const QSslCertificate& certificate() const { return m_certificate; }

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
    QSslCertificate m_certificate;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    // Guards m_feed and m_files, which the test's thread writes and the server's threads read.
    std::mutex m_mutex;
    std::string m_feed;
    std::map<std::string, std::string> m_files;
    int m_port = 0;
};

} // namespace tarnwick::test

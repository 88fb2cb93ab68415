// Certificates made on the spot for the client's TLS tests: a CA, and leaves it signs for the
// names given (subject alternative names such as "IP:127.0.0.1" or "DNS:other.example").
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace tarnwick::test {

// Makes short-lived P-256 certificates in memory with OpenSSL, each object owning a certificate
// and its private key. The private constructor fills in an unsigned certificate that names itself
// as issuer; the two factories then add extensions and sign, in that order, because the signature
// covers everything set before it. A leaf uses the CA's name and key only while it is being made,
// so the CA need not outlive it.
class Certificate {
public:
    // A self-signed CA.
    static Certificate authority(const std::string& name)
    {
        Certificate ca(name);
        ca.extend(ca,
            {{NID_basic_constraints, "critical,CA:TRUE"},
                {NID_key_usage, "critical,keyCertSign,cRLSign"}});
        ca.signWith(ca);
        return ca;
    }
    // A server certificate for `altNames`, signed by `ca`.
    static Certificate leaf(const Certificate& ca, const std::string& altNames)
    {
        Certificate leaf("tarnwick test server");
        // Replaces the leaf's own name, set by the constructor; a verifier finds the CA by
        // matching this against the CA's subject.
        X509_set_issuer_name(leaf.m_cert, X509_get_subject_name(ca.m_cert));
        leaf.extend(ca,
            {{NID_subject_alt_name, altNames.c_str()}, {NID_basic_constraints, "critical,CA:FALSE"},
                {NID_ext_key_usage, "serverAuth"}});
        leaf.signWith(ca);
        return leaf;
    }

    // Emptying the source leaves one owner, so the key and certificate are freed once.
    Certificate(Certificate&& other) noexcept
        : m_key(std::exchange(other.m_key, nullptr))
        , m_cert(std::exchange(other.m_cert, nullptr))
    {
    }
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;
    ~Certificate()
    {
        // Both calls accept null, which is what a moved-from object holds.
        X509_free(m_cert);
        EVP_PKEY_free(m_key);
    }

    // Lent, not handed over: the pointers last as long as this object, and the caller must not
    // free them.
    [[nodiscard]] X509* x509() const { return m_cert; }
    [[nodiscard]] EVP_PKEY* key() const { return m_key; }
    [[nodiscard]] std::string pem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, m_cert);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // The data belongs to the BIO and has no terminating zero, so it is copied by size before
        // the BIO is freed.
        std::string out(data, static_cast<size_t>(size));
        BIO_free(bio);
        return out;
    }

private:
    explicit Certificate(const std::string& name)
        : m_key(EVP_EC_gen("P-256"))
        , m_cert(X509_new())
    {
        if (!m_key || !m_cert)
            throw std::runtime_error("could not make a test certificate");
        static long serial = 1;
        // The field counts from zero, so 2 means version 3, the one that allows extensions.
        X509_set_version(m_cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(m_cert), serial++);
        // Starting an hour back keeps a new certificate from being seen as not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(m_cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(m_cert), 24 * 3600);
        X509_set_pubkey(m_cert, m_key);
        X509_NAME* subject = X509_get_subject_name(m_cert);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
            reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
        X509_set_issuer_name(m_cert, subject);
    }

    void extend(const Certificate& issuer, std::initializer_list<std::pair<int, const char*>> list)
    {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer.m_cert, m_cert, nullptr, nullptr, 0);
        for (const auto& [nid, value] : list) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            if (!ext)
                throw std::runtime_error("could not make a certificate extension");
            // The certificate takes its own copy, so the extension is freed right after; -1
            // appends it.
            X509_add_ext(m_cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }

    void signWith(const Certificate& issuer)
    {
        // X509_sign returns the signature's size, so success is any positive number, not just 1.
        if (X509_sign(m_cert, issuer.m_key, EVP_sha256()) <= 0)
            throw std::runtime_error("could not sign a test certificate");
    }

    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
};

} // namespace tarnwick::test

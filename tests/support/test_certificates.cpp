/*
 * Builds a throwaway certificate chain with OpenSSL: a self-signed CA and a server certificate
 * that it signs, both returned as PEM text with the server's key. Each certificate goes through
 * the same steps in a fixed order: basic fields, issuer name, extensions, then the signature,
 * which covers all that came before. The CA's key is dropped at the end, so nothing more can be
 * signed with it. Two readers turn PEM text back into OpenSSL objects.
 */
#include "support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tarnwick::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

// Leaves the issuer, extensions and signature to the caller, so the result is not usable yet.
Certificate makeCertificate(EVP_PKEY* key, const std::string& commonName)
{
    Certificate cert(X509_new(), X509_free);
    check(cert != nullptr, "X509_new");
    // The field counts from zero: 2 means X.509 version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear, the serial is a positive number that fits in eight bytes when
    // encoded.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Starting an hour back lets a client whose clock runs slightly behind accept the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>("Tarnwick tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

void addExtensions(
    X509* cert, X509* issuer, std::initializer_list<std::pair<int, std::string>> extensions)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys behind "hash" and "keyid": the subject's own key, and the
    // identifier already stored in the issuer.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
        check(ext != nullptr, "extension");
        X509_add_ext(cert, ext, -1);
        // X509_add_ext stored a copy, so this one is still ours to free.
        X509_EXTENSION_free(ext);
    }
}

std::string pemOf(X509* cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the text is copied before the BIO is freed.
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
}

std::string pemOf(EVP_PKEY* key)
{
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and can be read without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
}

} // namespace

TestCertificates makeTestCertificates(const std::string& ip)
{
    Key caKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Key leafKey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(caKey && leafKey, "key");

    Certificate ca = makeCertificate(caKey.get(), "Tarnwick test CA");
    X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
    addExtensions(ca.get(), ca.get(),
        {{NID_basic_constraints, "critical,CA:TRUE"},
            {NID_key_usage, "critical,keyCertSign,cRLSign"}, {NID_subject_key_identifier, "hash"}});
    // X509_sign returns the signature's size, or 0 when it fails.
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign CA");

    Certificate leaf = makeCertificate(leafKey.get(), ip);
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get()));
    // The authority key identifier is taken from the CA's subject key identifier, so the CA must
    // have its extensions by now.
    addExtensions(leaf.get(), ca.get(),
        {{NID_basic_constraints, "critical,CA:FALSE"}, {NID_key_usage, "critical,digitalSignature"},
            {NID_ext_key_usage, "serverAuth"}, {NID_subject_alt_name, "IP:" + ip},
            {NID_subject_key_identifier, "hash"}, {NID_authority_key_identifier, "keyid:always"}});
    check(X509_sign(leaf.get(), caKey.get(), EVP_sha256()) > 0, "sign leaf");

    return {pemOf(ca.get()), pemOf(leaf.get()), pemOf(leafKey.get())};
}

x509_st* readCertificate(const std::string& pem)
{
    // The BIO reads straight from pem without copying it, so it must not outlive the string.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    check(cert != nullptr, "read certificate");
    return cert;
}

evp_pkey_st* readPrivateKey(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    check(key != nullptr, "read key");
    return key;
}

} // namespace tarnwick::test

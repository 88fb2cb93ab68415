// Certificates made on the spot for loopback HTTPS servers in tests: a certificate authority
// of the test's own and a server certificate for an IP address signed by it, valid for a day.
// Trust the CA (e.g. TARNWICK_SERVICE_CA_FILE) and serve the leaf.
#pragma once

#include <string>

struct x509_st;
struct evp_pkey_st;

namespace tarnwick::test {

struct TestCertificates {
    std::string caPem; // The CA's certificate: what a client trusts.
    std::string certPem; // The server's certificate, for `ip`, signed by the CA.
    std::string keyPem; // The server's private key.
};

// A new CA and a server certificate for `ip` (a subject alternative name IP:`ip`).
TestCertificates makeTestCertificates(const std::string& ip = "127.0.0.1");

// OpenSSL objects of PEM texts, for servers built in the test's process
// (httplib::SSLServer(X509*, EVP_PKEY*)); free them with X509_free / EVP_PKEY_free.
x509_st* readCertificate(const std::string& pem);
evp_pkey_st* readPrivateKey(const std::string& pem);

} // namespace tarnwick::test

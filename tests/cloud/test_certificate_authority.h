/*
 * Builds the keys and certificates in memory with OpenSSL, then hands them to Qt as PEM text. Each
 * certificate gets its subject, key and dates first, then its issuer and extensions, and is signed
 * last, because the signature covers all of these. The authority is finished before the server
 * certificate, which takes its issuer name and key identifier from it. The authority's private key
 * is freed on return, so callers can't sign more certificates with it.
 */
#pragma once

// A certificate authority made for one test: a self-signed CA and a server certificate for
// 127.0.0.1 that it signed, both on P-256 keys, valid from an hour ago for a day.

#include <QSslCertificate>
#include <QSslKey>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

struct TestTlsMaterial
{
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey serverKey;
};

namespace test_tls_detail {

struct KeyFree
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertificateFree
{
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
struct BioFree
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The value uses OpenSSL's configuration syntax, where a leading "critical," sets the critical
// flag. A null extension leaves the subject unchanged.
inline void addExtension(X509 *issuer, X509 *subject, int nid, const char *value)
{
    X509V3_CTX context;
    // "hash" reads the subject's public key and "keyid" reads the issuer's key identifier, so both
    // certificates must be in the context.
    X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension) {
        // Adds a copy at the end (-1), so the original is still freed here.
        X509_add_ext(subject, extension, -1);
        X509_EXTENSION_free(extension);
    }
}

inline Certificate makeCertificate(EVP_PKEY *key, long serial, const char *commonName)
{
    Certificate certificate(X509_new());
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    // The certificate takes its own reference; the caller still owns the key.
    X509_set_pubkey(certificate.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    return certificate;
}

inline QByteArray pemOf(X509 *certificate)
{
    Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, so the bytes are copied before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

inline QByteArray pemOf(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher leaves the key unencrypted, so QSslKey needs no passphrase.
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(size));
}

} // namespace test_tls_detail

inline TestTlsMaterial makeTestTlsMaterial()
{
    using namespace test_tls_detail;
    const Key authorityKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));

    const Certificate authority = makeCertificate(authorityKey.get(), 1, "Test authority");
    X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
    addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must precede the server's "keyid" extension, which copies this identifier.
    addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
    X509_sign(authority.get(), authorityKey.get(), EVP_sha256());

    const Certificate server = makeCertificate(serverKey.get(), 2, "127.0.0.1");
    X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
    addExtension(authority.get(), server.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(authority.get(), server.get(), NID_key_usage, "critical,digitalSignature");
    addExtension(authority.get(), server.get(), NID_ext_key_usage, "serverAuth");
    addExtension(authority.get(), server.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:cloud.zorvel.test,DNS:zorvel-test.supabase.co");
    addExtension(authority.get(), server.get(), NID_authority_key_identifier, "keyid");
    // Signed with the authority's key, not the server's own, which is what chains it to the
    // authority.
    X509_sign(server.get(), authorityKey.get(), EVP_sha256());

    return TestTlsMaterial { QSslCertificate(pemOf(authority.get())), QSslCertificate(pemOf(server.get())),
        QSslKey(pemOf(serverKey.get()), QSsl::Ec) };
}

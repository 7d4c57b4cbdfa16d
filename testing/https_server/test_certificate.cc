// Certificate generation with OpenSSL 3's EVP and X509 interfaces.

#include "testing/https_server/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace ombrel::testing {
namespace {

void CertificateCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "MakeTestCertificate: %s failed\n", what);
  std::abort();
}

void AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  CertificateCheck(extension != nullptr, "X509V3_EXT_conf_nid");
  CertificateCheck(X509_add_ext(certificate, extension, -1) == 1, "X509_add_ext");
  X509_EXTENSION_free(extension);
}

void WritePem(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "w");
  CertificateCheck(file != nullptr, "fopen");
  CertificateCheck(write(file) == 1, "PEM_write");
  CertificateCheck(std::fclose(file) == 0, "fclose");
}

}  // namespace

TestCertificatePaths MakeTestCertificate(const std::string& directory) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  CertificateCheck(key != nullptr, "EVP_EC_gen");
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), &X509_free);
  X509* cert = certificate.get();
  CertificateCheck(X509_set_version(cert, 2) == 1, "X509_set_version");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  CertificateCheck(X509_set_issuer_name(cert, name) == 1, "X509_set_issuer_name");
  CertificateCheck(X509_set_pubkey(cert, key.get()) == 1, "X509_set_pubkey");
  AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, NID_subject_key_identifier, "hash");
  AddExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  CertificateCheck(X509_sign(cert, key.get(), EVP_sha256()) > 0, "X509_sign");

  TestCertificatePaths paths{directory + "/cert.pem", directory + "/key.pem"};
  WritePem(paths.certificate_path, [&](FILE* file) { return PEM_write_X509(file, cert); });
  WritePem(paths.private_key_path, [&](FILE* file) {
    return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return paths;
}

}  // namespace ombrel::testing

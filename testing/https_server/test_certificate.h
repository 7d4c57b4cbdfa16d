// A self-signed TLS certificate made for one test run, so that loopback HTTPS servers can be
// trusted by their clients through a trusted-roots file instead of switching verification off.
//
// The certificate names 127.0.0.1 and localhost, is valid from a day before to a day after its
// creation and is its own issuer (a CA certificate, so that it can serve as the client's only
// trusted root).

#ifndef TESTING_HTTPS_SERVER_TEST_CERTIFICATE_H_
#define TESTING_HTTPS_SERVER_TEST_CERTIFICATE_H_

#include <string>

namespace ombrel::testing {

struct TestCertificatePaths {
  std::string certificate_path;  // PEM certificate; also the client's trusted-roots file
  std::string private_key_path;  // PEM private key
};

// Makes a fresh P-256 key and certificate and writes them as "cert.pem" and "key.pem" into
// `directory`, which must exist. Aborts the process on an OpenSSL or file failure: a test cannot
// go on without them.
TestCertificatePaths MakeTestCertificate(const std::string& directory);

}  // namespace ombrel::testing

#endif  // TESTING_HTTPS_SERVER_TEST_CERTIFICATE_H_

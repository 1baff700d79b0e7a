#pragma once
// A self-signed certificate made at test time (P-256 key, CN=localhost,
// subjectAltName DNS:localhost and IP:127.0.0.1, valid for a day).

#include <string>

namespace vorn::testing {

struct TestCertificate {
  std::string certPem;
  std::string keyPem;
};

// Made once per process.
const TestCertificate& SelfSignedLocalhost();

}  // namespace vorn::testing

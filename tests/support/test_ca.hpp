#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace test_support {

// A certificate authority made at test time (EC P-256 keys), with one server
// certificate for "localhost" and 127.0.0.1 signed by it. Made once per test
// process and shared; its PEM files live in a temporary folder until the process ends.
//
//   const test_support::TestCa& ca = test_support::test_ca();
//   client_options.ca_file = ca.ca_file;                 // what a client trusts (--ca FILE)
//   boost::asio::ssl::context tls = ca.server_context();  // what a server presents
//
// Nothing else signs with the CA, so a client that trusts only ca.pem accepts
// exactly the test servers.
class TestCa {
 public:
  std::filesystem::path ca_file;           // ca.pem: the CA certificate
  std::filesystem::path server_cert_file;  // server.pem: the server certificate
  std::filesystem::path server_key_file;   // server-key.pem: its private key (PKCS#8, mode 0600)
  std::string ca_pem;
  std::string server_cert_pem;
  std::string server_key_pem;

  // A TLS 1.2+ server context presenting the server certificate.
  boost::asio::ssl::context server_context() const;
  // A client context that trusts only the CA and checks the peer's certificate.
  // (The caller still sets the host name to check, e.g. with asio::ssl::host_name_verification.)
  boost::asio::ssl::context client_context() const;
};

// The process's test CA; made on first use (thread-safe), immutable afterwards.
const TestCa& test_ca();

}  // namespace test_support

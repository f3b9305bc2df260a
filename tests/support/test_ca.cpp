/*
 * Builds a throwaway certificate authority and a server certificate signed by it, and hands them
 * out as PEM text, PEM files and ready TLS contexts. The first request for the shared object
 * generates both keys, then the self-signed CA certificate, and only then the server's, which
 * takes its issuer name and key identifier from the CA. The files go into a temporary folder kept
 * beside the result, so the paths stay valid as long as the object does. A failed OpenSSL step
 * becomes an exception that names the step.
 */
#include "tests/support/test_ca.hpp"

#include <sys/stat.h>

#include <memory>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/programming_error.hpp"
#include "tests/support/temp_dir.hpp"

namespace test_support {
namespace {

// These deleters let unique_ptr own the OpenSSL objects, so a check that throws midway still
// releases them.
struct PkeyFree { void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); } };
struct X509Free { void operator()(X509* cert) const { X509_free(cert); } };
struct BioFree { void operator()(BIO* bio) const { BIO_free(bio); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void fail(std::string_view step) {
  std::string text = "the test CA is made: ";
  text += step;
  // Takes the oldest error from this thread's OpenSSL queue; 0 means the queue is empty, and the
  // message then ends with the step's name.
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  throw platform::ProgrammingError(text);
}

void check(bool ok, std::string_view step) {
  if (!ok) fail(step);
}

Pkey make_key() {
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key");
  return key;
}

// The value is in OpenSSL's configuration syntax. The context supplies the certificates from which
// computed values such as "hash" and "keyid" are taken, so those parts of subject and issuer must
// be set before the call.
void add_extension(X509* subject, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, value);
  // X509_add_ext stores a copy, so this extension is freed whether or not it was added, and the
  // check waits until after that because it may throw.
  bool added = X509_add_ext(subject, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  check(added, value);
}

// A null issuer makes a CA certificate that names itself as issuer, and the caller then passes the
// subject's own key as issuer_key. With an issuer the result is a server certificate that cannot
// sign others.
Cert make_cert(EVP_PKEY* subject_key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // At most 127 bits remain, so the encoded number needs no leading zero byte: a first byte of
  // 0xf3 becomes 0x73.
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(number);
  // Wide validity: tests may run on machines whose clock is far off.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L * 2) != nullptr, "not before");
  // The offsets are seconds from now, 86400 to a day: valid from two days back to 3650 days ahead.
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 3650) != nullptr, "not after");
  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Orvane tests"), -1, -1, 0) == 1,
        "subject");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                   -1, -1, 0) == 1,
        "subject");
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  check(X509_set_pubkey(cert.get(), subject_key) == 1, "public key");
  // The hash is computed from the subject's public key, so this must come after X509_set_pubkey.
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Copies the CA's subject key identifier; "always" makes the step fail if the CA has none, so
    // the CA certificate must be complete by now.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients compare the host they dialled with these entries, so a test may use either the name
    // or the address.
    add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // The signature covers the fields set above, so it comes last. X509_sign returns the signature's
  // size, hence the test for a positive value rather than for 1.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signature");
  return cert;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating NUL, so the text is
  // copied by length while the BIO still lives.
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return bio_text(bio.get());
}

struct MadeCa {
  TempDir folder;
  TestCa ca;
};

// The caller owns the result. Until the release at the end, an exception destroys the half-made
// object and with it the folder.
MadeCa* make_ca() {
  auto made = std::make_unique<MadeCa>();
  Pkey ca_key = make_key();
  Cert ca_cert = make_cert(ca_key.get(), "Orvane Test CA", nullptr, ca_key.get());
  Pkey server_key = make_key();
  Cert server_cert = make_cert(server_key.get(), "localhost", ca_cert.get(), ca_key.get());

  TestCa& ca = made->ca;
  ca.ca_pem = cert_pem(ca_cert.get());
  ca.server_cert_pem = cert_pem(server_cert.get());
  ca.server_key_pem = key_pem(server_key.get());
  ca.ca_file = made->folder.write("ca.pem", ca.ca_pem);
  ca.server_cert_file = made->folder.write("server.pem", ca.server_cert_pem);
  ca.server_key_file = made->folder.write("server-key.pem", ca.server_key_pem);
  ::chmod(ca.server_key_file.c_str(), 0600);
  return made.release();
}

}  // namespace

boost::asio::ssl::context TestCa::server_context() const {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_server);
  context.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv2 |
                      boost::asio::ssl::context::no_sslv3 | boost::asio::ssl::context::no_tlsv1 |
                      boost::asio::ssl::context::no_tlsv1_1);
  boost::system::error_code error;
  context.use_certificate_chain(boost::asio::buffer(server_cert_pem), error);
  // The certificate is loaded first, so OpenSSL can reject a key that does not match it. Skipping
  // this step after an error keeps the first message for the exception.
  if (!error) context.use_private_key(boost::asio::buffer(server_key_pem), boost::asio::ssl::context::pem, error);
  if (error) throw platform::ProgrammingError("the test server's TLS context builds: " + error.message());
  return context;
}

boost::asio::ssl::context TestCa::client_context() const {
  boost::asio::ssl::context context(boost::asio::ssl::context::tls_client);
  boost::system::error_code error;
  context.add_certificate_authority(boost::asio::buffer(ca_pem), error);
  if (error) throw platform::ProgrammingError("the test client's TLS context builds: " + error.message());
  // A new context does not verify its peer, so without this the authority added above would not
  // affect the handshake.
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

// Concurrent first calls wait for a single construction; if that throws, the next call tries
// again.
const TestCa& test_ca() {
  // Made once and never changed; the folder goes when the process ends.
  static const std::unique_ptr<MadeCa> made(make_ca());
  return made->ca;
}

}  // namespace test_support

// The server's application instance certificate (self-signed RSA 2048, SHA-256), made at the
// first start and kept in a folder (the key readable by its owner only), and what user-name
// tokens need of it: RSA-OAEP decryption of the password secret. Random bytes for nonces and
// session tokens come from OpenSSL too.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/encoding/ua_types.h"

namespace tarvik::opcua {

class TUaCertificate {
  public:
    ~TUaCertificate();
    TUaCertificate(const TUaCertificate&) = delete;
    TUaCertificate& operator=(const TUaCertificate&) = delete;

    // Loads `folder`/opc_ua_server_cert.der and opc_ua_server_key.pem; when they are missing or
    // do not match, makes a new pair for `applicationUri` and stores it there. A folder that
    // cannot be written leaves the pair in memory only (`error` says why). nullptr when no key
    // could be made at all.
    static std::unique_ptr<TUaCertificate> LoadOrCreate(const std::filesystem::path& folder,
                                                        const std::string& applicationUri,
                                                        std::string& error);

    const TBytes& Der() const { return der_; }
    // Decrypts an RSA-OAEP (SHA-1) ciphertext made of whole key-sized blocks; nullopt when it
    // does not decrypt.
    std::optional<TBytes> DecryptOaep(const TBytes& cipher) const;
    // Encrypts for this certificate's key, as a client does (for tests).
    std::optional<TBytes> EncryptOaep(const TBytes& plain) const;

    static constexpr const char* kCertFile = "opc_ua_server_cert.der";
    static constexpr const char* kKeyFile = "opc_ua_server_key.pem";

  private:
    TUaCertificate() = default;
    void* key_ = nullptr;  // EVP_PKEY
    TBytes der_;
};

// The asymmetric encryption algorithms of user-name tokens besides kRsaOaepUri.
inline constexpr const char* kRsa15Uri = "http://www.w3.org/2001/04/xmlenc#rsa-1_5";
inline constexpr const char* kRsaOaepSha256Uri = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";
// Encrypts for the public key of a DER certificate with one of the algorithms above; nullopt
// when the certificate does not read or the algorithm is none of them.
std::optional<TBytes> UaEncryptForCertificate(const TBytes& der, const TBytes& plain, const std::string& algorithmUri);
// The algorithm with which a user token of this security policy is encrypted; empty for None.
std::string UaTokenEncryptionUri(const std::string& securityPolicyUri);
// Cryptographically random bytes.
TBytes UaRandomBytes(std::size_t n);

}  // namespace tarvik::opcua

#include "extlibs/opcua/server/ua_crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tarvik::opcua {

namespace {

constexpr int kKeyBits = 2048;
constexpr long kValiditySeconds = 20L * 365 * 24 * 3600;

EVP_PKEY* Key(void* k) {
    return static_cast<EVP_PKEY*>(k);
}

std::string Hostname() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

bool AddExtension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A self-signed certificate for `key` naming the application URI (as OPC UA asks).
TBytes MakeCertificate(EVP_PKEY* key, const std::string& applicationUri) {
    X509* cert = X509_new();
    if (!cert) return {};
    TBytes der;
    X509_set_version(cert, 2);
    const TBytes serial = UaRandomBytes(8);
    BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Tarvik VEZUR OPC UA server"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Tarvik"), -1,
                               -1, 0);
    X509_set_issuer_name(cert, name);
    const bool ok =
        AddExtension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
        AddExtension(cert, NID_key_usage,
                     "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment") &&
        AddExtension(cert, NID_ext_key_usage, "serverAuth,clientAuth") &&
        AddExtension(cert, NID_subject_alt_name,
                     "URI:" + applicationUri + ",DNS:" + Hostname() + ",DNS:localhost,IP:127.0.0.1") &&
        X509_sign(cert, key, EVP_sha256()) > 0;
    if (ok) {
        const int n = i2d_X509(cert, nullptr);
        if (n > 0) {
            der.resize(static_cast<std::size_t>(n));
            unsigned char* p = der.data();
            i2d_X509(cert, &p);
        }
    }
    X509_free(cert);
    return der;
}

bool CertificateMatches(const TBytes& der, EVP_PKEY* key) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return false;
    EVP_PKEY* pub = X509_get0_pubkey(cert);
    const bool ok = pub && EVP_PKEY_eq(pub, key) == 1 && X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
    X509_free(cert);
    return ok;
}

}  // namespace

TBytes UaRandomBytes(std::size_t n) {
    TBytes b(n);
    if (n > 0 && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
    return b;
}

TUaCertificate::~TUaCertificate() {
    EVP_PKEY_free(Key(key_));
}

std::unique_ptr<TUaCertificate> TUaCertificate::LoadOrCreate(const std::filesystem::path& folder,
                                                             const std::string& applicationUri,
                                                             std::string& error) {
    std::unique_ptr<TUaCertificate> c(new TUaCertificate());
    const auto certPath = folder / kCertFile;
    const auto keyPath = folder / kKeyFile;
    if (FILE* f = std::fopen(keyPath.c_str(), "rb")) {
        c->key_ = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        std::ifstream in(certPath, std::ios::binary);
        c->der_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (c->key_ && CertificateMatches(c->der_, Key(c->key_))) return c;
        EVP_PKEY_free(Key(c->key_));
        c->key_ = nullptr;
        c->der_.clear();
    }
    c->key_ = EVP_RSA_gen(kKeyBits);
    if (!c->key_) {
        error = "RSA key generation failed";
        return nullptr;
    }
    c->der_ = MakeCertificate(Key(c->key_), applicationUri);
    if (c->der_.empty()) {
        error = "certificate could not be made";
        return nullptr;
    }
    // The key file is created readable by its owner only, before anything is written into it.
    std::error_code ec;
    std::filesystem::remove(keyPath, ec);
    const int fd = ::open(keyPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    FILE* kf = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!kf) {
        if (fd >= 0) ::close(fd);
        error = "key not stored: " + keyPath.string();
        return c;
    }
    const bool keyOk = PEM_write_PrivateKey(kf, Key(c->key_), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(kf);
    std::ofstream out(certPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(c->der_.data()), static_cast<std::streamsize>(c->der_.size()));
    if (!keyOk || !out) error = "certificate not stored in " + folder.string();
    return c;
}

std::optional<TBytes> TUaCertificate::DecryptOaep(const TBytes& cipher) const {
    const int block = EVP_PKEY_get_size(Key(key_));
    if (block <= 0 || cipher.empty() || cipher.size() % static_cast<std::size_t>(block) != 0)
        return std::nullopt;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key(key_), nullptr);
    if (!ctx) return std::nullopt;
    std::optional<TBytes> result;
    if (EVP_PKEY_decrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) == 1) {
        TBytes plain;
        bool ok = true;
        for (std::size_t at = 0; ok && at < cipher.size(); at += static_cast<std::size_t>(block)) {
            TBytes out(static_cast<std::size_t>(block));
            std::size_t n = out.size();
            ok = EVP_PKEY_decrypt(ctx, out.data(), &n, cipher.data() + at, static_cast<std::size_t>(block)) ==
                 1;
            if (ok) plain.insert(plain.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (ok) result = std::move(plain);
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

namespace {

// Encrypts `plain` for `key` in blocks as large as the padding allows: RSA-OAEP (with SHA-1 or
// SHA-256) or PKCS#1 v1.5.
std::optional<TBytes> EncryptBlocks(EVP_PKEY* key, const TBytes& plain, int padding, const EVP_MD* oaepMd) {
    const int block = EVP_PKEY_get_size(key);
    const int overhead = padding == RSA_PKCS1_PADDING ? 11 : 2 * EVP_MD_get_size(oaepMd) + 2;
    if (block <= overhead) return std::nullopt;
    const std::size_t chunk = static_cast<std::size_t>(block - overhead);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    if (!ctx) return std::nullopt;
    std::optional<TBytes> result;
    bool ready = EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1;
    if (ready && padding == RSA_PKCS1_OAEP_PADDING) ready = EVP_PKEY_CTX_set_rsa_oaep_md(ctx, oaepMd) == 1;
    if (ready) {
        TBytes cipher;
        bool ok = true;
        for (std::size_t at = 0; ok && at < plain.size(); at += chunk) {
            const std::size_t len = std::min(chunk, plain.size() - at);
            TBytes out(static_cast<std::size_t>(block));
            std::size_t n = out.size();
            ok = EVP_PKEY_encrypt(ctx, out.data(), &n, plain.data() + at, len) == 1;
            if (ok) cipher.insert(cipher.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        }
        if (ok) result = std::move(cipher);
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

}  // namespace

std::optional<TBytes> TUaCertificate::EncryptOaep(const TBytes& plain) const {
    return EncryptBlocks(Key(key_), plain, RSA_PKCS1_OAEP_PADDING, EVP_sha1());
}

std::optional<TBytes> UaEncryptForCertificate(const TBytes& der, const TBytes& plain, const std::string& algorithmUri) {
    int padding = RSA_PKCS1_OAEP_PADDING;
    const EVP_MD* md = EVP_sha1();
    if (algorithmUri == kRsa15Uri) padding = RSA_PKCS1_PADDING;
    else if (algorithmUri == kRsaOaepSha256Uri) md = EVP_sha256();
    else if (algorithmUri != kRsaOaepUri) return std::nullopt;
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return std::nullopt;
    EVP_PKEY* key = X509_get_pubkey(cert);
    std::optional<TBytes> result;
    if (key) result = EncryptBlocks(key, plain, padding, md);
    EVP_PKEY_free(key);
    X509_free(cert);
    return result;
}

std::string UaTokenEncryptionUri(const std::string& securityPolicyUri) {
    const std::string base = "http://opcfoundation.org/UA/SecurityPolicy#";
    if (securityPolicyUri.empty() || securityPolicyUri == base + "None") return {};
    if (securityPolicyUri == base + "Basic128Rsa15") return kRsa15Uri;
    if (securityPolicyUri == base + "Aes256_Sha256_RsaPss") return kRsaOaepSha256Uri;
    return kRsaOaepUri;  // Basic256, Basic256Sha256, Aes128_Sha256_RsaOaep
}

}  // namespace tarvik::opcua

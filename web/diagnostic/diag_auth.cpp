#include "web/diagnostic/diag_auth.h"

#include "core/project/project_settings.h"
#include "web/operators/web_login.h"

namespace tarvik::web {
bool SameSecret(std::string_view given, std::string_view secret) {
    unsigned diff = given.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const char s = secret.empty() ? '\0' : secret[i % secret.size()];
        diff |= static_cast<unsigned char>(given[i] ^ s);
    }
    return diff == 0;
}

bool Diag_authorized(std::string_view authorization, const std::string& remoteAddr) {
    const std::string& secret = core::ProjectSettings().Config_upload_password;
    if (secret.empty()) return IsLoopbackAddress(remoteAddr);
    std::string name, password;
    if (!BasicCredentials(authorization, name, password)) return false;
    return SameSecret(password, secret) && name.empty();
}

}  // namespace tarvik::web

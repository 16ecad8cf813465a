#include "core/notify/curl_tools.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tarvik::core {

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t CurlReadUpload(char* buffer, std::size_t size, std::size_t count, void* upload) {
    auto* up = static_cast<TCurlUpload*>(upload);
    const std::size_t n = std::min(size * count, up->data.size() - up->pos);
    std::copy_n(up->data.data() + up->pos, n, buffer);
    up->pos += n;
    return n;
}

bool PlainHost(const std::string& host) {
    if (host.empty()) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

}  // namespace tarvik::core

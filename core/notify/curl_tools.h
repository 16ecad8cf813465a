// What the libcurl users of the server share: the library's one global set-up, the upload of a
// text from memory, and the check of a host name before it goes into a URL.
#pragma once

#include <cstddef>
#include <string>

namespace tarvik::core {

// curl_global_init, once per process, before the first easy handle.
void InitCurlOnce();

// A text uploaded from memory: CURLOPT_READFUNCTION = CurlReadUpload, CURLOPT_READDATA = &upload.
struct TCurlUpload {
    const std::string& data;
    std::size_t pos = 0;
};
std::size_t CurlReadUpload(char* buffer, std::size_t size, std::size_t count, void* upload);

// A host name as a URL may carry it: letters, digits, ".", "-", and an IPv6 address in brackets.
bool PlainHost(const std::string& host);

}  // namespace tarvik::core

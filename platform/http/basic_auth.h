// The Basic credentials of an Authorization header, for every server that asks for a login.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::plat::http {

// The user name and password of a Basic Authorization header (the scheme name in any case,
// strict Base64); false when it is none.
bool BasicCredentials(std::string_view authorization, std::string& name, std::string& password);

}  // namespace tarvik::plat::http

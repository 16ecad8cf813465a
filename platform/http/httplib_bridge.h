// The request and response records of cpp-httplib, which the routers of the web servers take,
// made from the server's requests and turned into its answers.
#pragma once

#include <httplib.h>

#include <functional>

#include "platform/http/http_server.h"

namespace tarvik::plat::http {

// The record as cpp-httplib's server fills it: method, target, the decoded path, the query's
// parameters (and those of a form body), the headers, the body and the client's address.
httplib::Request ToHttplibRequest(THttpRequest&& request);
// The answer of a response record: status (200 when not set), headers, and the body or the
// content provider, which is then read piece by piece while the answer is sent.
THttpAnswer ToHttpAnswer(httplib::Response&& response);

using THttplibRouter = std::function<void(const httplib::Request& request, httplib::Response& response)>;
// A handler of the server that answers through `router`.
std::function<void(THttpRequest&, THttpAnswer&)> HttplibHandler(THttplibRouter router);

}  // namespace tarvik::plat::http

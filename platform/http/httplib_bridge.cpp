#include "platform/http/httplib_bridge.h"

#include <memory>
#include <string>
#include <utility>

namespace tarvik::plat::http {

namespace {

// A content provider with its releaser, which is told at the end whether the whole body went.
struct TProvider {
    httplib::ContentProvider provider;
    httplib::ContentProviderResourceReleaser releaser;
    bool success = false;
    ~TProvider() {
        if (releaser) releaser(success);
    }
};

}  // namespace

httplib::Request ToHttplibRequest(THttpRequest&& request) {
    httplib::Request r;
    r.method = std::move(request.method);
    r.target = std::move(request.target);
    r.version = request.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    r.remote_addr = std::move(request.remote_addr);
    r.remote_port = request.remote_port;
    for (auto& [name, value] : request.headers) r.headers.emplace(std::move(name), std::move(value));
    const auto q = r.target.find('?');
    r.path = httplib::detail::decode_url(r.target.substr(0, q), false);
    if (q != std::string::npos) httplib::detail::parse_query_text(r.target.substr(q + 1), r.params);
    r.body = std::move(request.body);
    if (r.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded"))
        httplib::detail::parse_query_text(r.body, r.params);
    return r;
}

THttpAnswer ToHttpAnswer(httplib::Response&& response) {
    THttpAnswer a;
    a.status = response.status < 0 ? 200 : response.status;
    for (auto& [name, value] : response.headers) a.headers.emplace_back(name, value);
    if (response.content_provider_) {
        auto held = std::make_shared<TProvider>();
        held->provider = std::move(response.content_provider_);
        held->releaser = std::move(response.content_provider_resource_releaser_);
        response.content_provider_ = nullptr;
        response.content_provider_resource_releaser_ = nullptr;
        a.stream_length = response.content_length_;
        a.stream = [held, total = a.stream_length](std::size_t offset, std::size_t length, std::string& out) {
            httplib::DataSink sink;
            sink.write = [&out](const char* data, std::size_t n) {
                out.append(data, n);
                return true;
            };
            sink.is_writable = [] { return true; };
            sink.done = [] {};
            const bool ok = held->provider(offset, length, sink);
            if (ok && offset + out.size() >= total) held->success = true;
            return ok;
        };
        return a;
    }
    if (!response.body.empty() && !response.has_header("Content-Type"))
        a.SetHeader("Content-Type", "text/plain");
    a.body = std::move(response.body);
    return a;
}

std::function<void(THttpRequest&, THttpAnswer&)> HttplibHandler(THttplibRouter router) {
    return [router = std::move(router)](THttpRequest& request, THttpAnswer& answer) {
        const httplib::Request rq = ToHttplibRequest(std::move(request));
        httplib::Response rs;
        router(rq, rs);
        answer = ToHttpAnswer(std::move(rs));
    };
}

}  // namespace tarvik::plat::http

// Replies of the diagnostic HTTP server, through a stub router, on a real server on loopback.
#include <httplib.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "core/service/tests/service_fixture.h"
#include "tests/peers/loopback_http.h"

namespace tarvik::core::testing {
namespace {

struct StubRouter : TWebService {
    std::map<std::string, TDiagAnswer> answers;  // by document; others get an empty content
    std::mutex mutex;
    std::vector<TDiagRequest> seen;

    TDiagAnswer Web_classic_request(const TDiagRequest& request) override {
        std::lock_guard lock(mutex);
        seen.push_back(request);
        if (request.document == "/fail") throw std::runtime_error("router failed");
        auto it = answers.find(request.document);
        return it == answers.end() ? TDiagAnswer{"", "", "text/html"} : it->second;
    }
};

class ServiceDiagTest : public ServiceFixture {
  protected:
    ServiceDiagTest() {
        SetServices({nullptr, &router_, nullptr, nullptr});
        server_.Start();
    }
    httplib::Result Get(const std::string& path) { return peers::LoopbackClient(server_.Port()).Get(path); }
    void WriteFile(const std::string& name, const std::string& bytes) {
        std::ofstream(home_ / name, std::ios::binary) << bytes;
    }

    StubRouter router_;
    plat::TMainLoop loop_;
    TRecordingCalls calls_;
    Ttarvikscada service_{loop_, calls_};
    peers::TLoopbackServer server_{service_.IdHTTPServer1()};
};

TEST_F(ServiceDiagTest, RouterAnswersBecomeRepliesByTheRules) {
    const std::string png("\x89PNG\r\n\x1a\n\0\x01", 10);
    WriteFile("pic.png", png);
    WriteFile("pic.jpg", "jpeg bytes");
    WriteFile("pic.gif", "GIF89a");
    // A file beside the home folder, which the router must not reach.
    const std::string outsideName = home_.filename().string() + "_outside.png";
    const auto outside = home_.parent_path() / outsideName;
    std::ofstream(outside, std::ios::binary) << "secret";
    std::filesystem::create_directories(home_ / "sub");
    router_.answers = {
        {"/page", {"<p>Привет</p>", "no-cache", "text/html"}},
        {"/json", {"{\"a\":\"б\"}", "", "application/json"}},
        {"/plain", {"text", "", "text/html; charset=utf-8"}},
        {"/png", {"pic.png", "", "image/png"}},
        {"/jpg", {(home_ / "pic.jpg").string(), "", "image/jpeg"}},
        {"/gif", {"pic.gif", "max-age=60", "image/gif"}},
        {"/nofile", {"missing.png", "", "image/png"}},
        // Only files inside the home folder are served.
        {"/up", {"../" + outsideName, "", "image/png"}},
        {"/upabs", {outside.string(), "", "image/png"}},
        {"/sneak", {"sub/../../" + outsideName, "", "image/png"}},
        {"/etc", {"/etc/passwd", "", "image/gif"}},
        {"/home", {".", "", "image/png"}},
        {"/inside", {"sub/../pic.png", "", "image/png"}},
    };

    struct Case {
        const char* path;
        int status;
        const char* type;
        std::string body;
        const char* cache;
    };
    const Case cases[] = {
        {"/nothing", 404, "text/html; charset=windows-1251", "", ""},
        {"/page", 200, "text/html; charset=windows-1251", "<p>\xcf\xf0\xe8\xe2\xe5\xf2</p>", "no-cache"},
        {"/json", 200, "application/json", "{\"a\":\"б\"}", ""},
        {"/plain", 200, "text/html; charset=utf-8", "text", ""},
        {"/png", 200, "image/png", png, ""},
        {"/jpg", 200, "image/jpeg", "jpeg bytes", ""},
        {"/gif", 200, "image/gif", "GIF89a", "max-age=60"},
        {"/nofile", 404, "image/png", "", ""},
        {"/up", 404, "image/png", "", ""},
        {"/upabs", 404, "image/png", "", ""},
        {"/sneak", 404, "image/png", "", ""},
        {"/etc", 404, "image/gif", "", ""},
        {"/home", 404, "image/png", "", ""},
        {"/inside", 200, "image/png", png, ""},
        {"/fail", 500, "text/plain", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Cache-Control"), c.cache);
    }
    std::filesystem::remove(outside);
}

TEST_F(ServiceDiagTest, RouterGetsCommandDocumentQueryAndPeer) {
    // The query reaches the router as it was sent, "%XX" not decoded: the router decodes it
    // (forms of pages served in windows-1251 send their values in that code page).
    auto res = Get("/log.php?save_obmen_101=1&x=%D0%B4&y=%E4%E0&%E8%EC%FF=z&w=%80");
    ASSERT_TRUE(res);
    ASSERT_EQ(router_.seen.size(), 1u);
    const TDiagRequest& seen = router_.seen[0];
    EXPECT_EQ(seen.command, "GET");
    EXPECT_EQ(seen.document, "/log.php");
    EXPECT_EQ(seen.query, "save_obmen_101=1&x=%D0%B4&y=%E4%E0&%E8%EC%FF=z&w=%80");
    EXPECT_EQ(seen.remote_addr, "127.0.0.1");
}

}  // namespace
}  // namespace tarvik::core::testing

// What the tests of the meter drivers share: the plug-in's exports they call, byte strings, a
// recording callback, configuration builders and a fixture that starts polling in a temporary folder and
// reads values and thread logs back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "links/plugin_api.h"
#include "platform/rtl/text.h"
#include "plg/frame/frame.h"
#include "plg/poll/exchange.h"
#include "tests/peers/wait.h"

extern "C" {
std::int32_t _Initdll(const char16_t*);
std::int32_t _LoadConfigFromStr(const char16_t*);
std::int32_t _PrapareTagsBeforeStartPolling();
std::int32_t _GetNameTagByNumber(std::int32_t, std::int32_t*, char16_t**, char16_t**, std::int32_t*);
std::int32_t _RegisterCallbackNewValuePlg(tarvik::plg_api::TCallbackNewValuePlg);
std::int32_t _StartPolling(const char16_t*);
std::int32_t _StopPolling();
std::int32_t _StartSaveLog(const char16_t*);
std::int32_t _GetValByNumber(std::int32_t, std::int32_t*, double*, std::int32_t*, double*, std::uint16_t*,
                             std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*,
                             std::uint16_t*);
}

namespace tarvik::plg {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline TBytes Bytes(std::initializer_list<int> bytes) {
    TBytes s;
    for (const int b : bytes) s.push_back(static_cast<std::uint8_t>(b));
    return s;
}

struct TReport {
    std::int32_t nom_t;
    double fval;
    std::int32_t quality;
};
inline std::mutex reports_mutex;
inline std::vector<TReport> reports;

inline void Record(std::int32_t nom_t, std::int32_t, double fval, std::int32_t quality, double, std::uint32_t,
                   std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    std::lock_guard lock(reports_mutex);
    reports.push_back({nom_t, fval, quality});
}

inline std::string Param(const std::string& name, const std::string& value) {
    return R"({"Name":")" + name + R"(","Value":")" + value + R"("})";
}

inline std::string SerialPort(const std::string& path) {
    return Param("Com_port", path);
}

inline std::string TcpPort(int port) {
    return Param("Over_tcp", "True") + "," + Param("IP_address", "127.0.0.1") + "," +
           Param("tcp_port", std::to_string(port));
}

// A meter device of `driver` with its name, address, port settings, tag numbers and more settings.
inline std::string MeterDevice(const std::string& driver, const std::string& name, std::uint32_t address,
                               const std::string& port, const std::vector<int>& numbers,
                               const std::string& extra = "") {
    std::string tags;
    for (const int n : numbers)
        tags += (tags.empty() ? "" : ",") + std::string(R"({"Number":")") + std::to_string(n) + "\"}";
    return R"({"Driver_Name":")" + driver + R"(","Params":[)" + Param("Name_dev", name) + "," +
           Param("Address", std::to_string(address)) + "," + port + (extra.empty() ? "" : "," + extra) +
           R"(],"tags":[)" + tags + "]}";
}

inline std::string Config(const std::vector<std::string>& devices) {
    std::string out = R"({"devices":[)";
    for (std::size_t i = 0; i < devices.size(); ++i) out += (i ? "," : "") + devices[i];
    return out + R"(],"Conf":{}})";
}

class TPollDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tarvik_plg_poll_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "log_anyplug");
        PlgModule().Reset();
        std::lock_guard lock(reports_mutex);
        reports.clear();
    }
    void TearDown() override {
        _StopPolling();
        PlgModule().Reset();
        if (!HasFailure()) fs::remove_all(folder_);
    }

    void Start(const std::string& config) {
        const std::u16string folder = rtl::Utf8ToUtf16(folder_.string() + "/");
        _Initdll(folder.c_str());
        _LoadConfigFromStr(rtl::Utf8ToUtf16(config).c_str());
        _RegisterCallbackNewValuePlg(&Record);
        ASSERT_EQ(_StartPolling(folder.c_str()), 0);
    }
    void StartLog() { _StartSaveLog(rtl::Utf8ToUtf16((folder_ / "log_anyplug").string() + "/").c_str()); }

    struct TValue {
        double fval = 0;
        std::int32_t quality = -1;
    };
    static TValue Value(std::int32_t nom_t) {
        TValue v;
        std::int32_t ival = 0;
        double ts = 0;
        std::uint16_t w[7];
        _GetValByNumber(nom_t, &ival, &v.fval, &v.quality, &ts, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5],
                        &w[6]);
        return v;
    }
    static bool WaitValue(std::int32_t nom_t, double fval, std::int32_t quality) {
        return peers::WaitUntil(
            [&] {
                const TValue v = Value(nom_t);
                return v.quality == quality && std::abs(v.fval - fval) < 1e-6;
            },
            20s);
    }
    // Thread n's log in the log folder of _StartSaveLog, or with the short log in the host folder.
    std::string Log(int thread, bool shortLog = false) const {
        std::ifstream in(
            (shortLog ? folder_ : folder_ / "log_anyplug") / ("Thread" + std::to_string(thread) + ".txt"),
            std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::size_t Occurrences(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    fs::path folder_;
};

}  // namespace tarvik::plg

#include "iec61850/iec61850_bridge.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <random>

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/thread.h"

namespace tarvik::iec61850 {

namespace {

// The folder of the running program (where the package installs the library beside it).
std::filesystem::path ProgramDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

template <class F>
bool Bind(plat::TDynLib& lib, const char* name, F& f) {
    f = lib.Get<F>(name);
    return f != nullptr;
}

}  // namespace

std::optional<std::int64_t> DateTimeToUnixMs(rtl::TDateTime t) {
    if (t <= 1.0) return 0;
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    if (y < 1970) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;  // the offset of that time, daylight saving included
    errno = 0;
    const std::time_t secs = std::mktime(&tm);
    if (secs < 0) return std::nullopt;  // -1: not convertible; below 0: before 1970 in UTC
    return static_cast<std::int64_t>(secs) * 1000 + ms;
}

extern "C" void Iec61850WriteCallback(std::int32_t n, std::int32_t v) {
    try {
        const core::TStore& store = core::Store();
        if (n < 1 || n > store.Total) return;
        const core::Tx2& tag = store.Tags[n];
        if (!tag.diskr_perem) return;
        core::SetNewValueToPerem(tag.perem.Get(), v != 0 ? "1" : "0");
    } catch (...) {
        // Nothing may escape into the library's thread.
    }
}

// The bridge's own thread: the first pushes, then the server run until it stops.
class TIec61850Bridge::Tiec61850_thread_c final : public plat::TThread {
  public:
    explicit Tiec61850_thread_c(TIec61850Bridge& bridge) : bridge_(bridge) {}
    ~Tiec61850_thread_c() override {
        Terminate();
        WaitFor();
    }
    bool Pause(int ms) { return Sleep(ms); }

  protected:
    void Execute() override { bridge_.ThreadRun(); }

  private:
    TIec61850Bridge& bridge_;
};

TIec61850Bridge::TIec61850Bridge() = default;

TIec61850Bridge::~TIec61850Bridge() {
    StopIec61850Server();
}

bool TIec61850Bridge::LoadIec61850Library(const std::string& exeDir) {
    core::TProjectSettings& ps = core::ProjectSettings();
    std::unique_lock lock(libMutex_);
    bound_ = false;
    bool loaded = false;
    for (const std::filesystem::path& dir : {std::filesystem::path(exeDir), ProgramDir()}) {
        std::error_code ec;
        const std::filesystem::path file = dir / kIec61850LibraryName;
        if (!dir.empty() && std::filesystem::is_regular_file(file, ec) && lib_.Load(file)) {
            loaded = true;
            break;
        }
    }
    if (!loaded) loaded = lib_.Load(kIec61850LibraryName);
    const bool bound =
        loaded && Bind(lib_, "iec_61850_create_devs_array", ep_.create_devs_array) &&
        Bind(lib_, "iec_61850_create_nodes_array", ep_.create_nodes_array) &&
        Bind(lib_, "iec_61850_create_datas_array", ep_.create_datas_array) &&
        Bind(lib_, "iec_61850_set_name_to_device", ep_.set_name_to_device) &&
        Bind(lib_, "iec_61850_set_name_to_node", ep_.set_name_to_node) &&
        Bind(lib_, "iec_61850_set_name_to_data", ep_.set_name_to_data) &&
        Bind(lib_, "iec_61850_create_and_start_ied_model", ep_.create_and_start_ied_model) &&
        Bind(lib_, "iec_61850_set_new_value_to_data_with_time", ep_.set_new_value_to_data_with_time) &&
        Bind(lib_, "iec_61850_stop_server", ep_.stop_server) &&
        Bind(lib_, "iec_61850_set_new_value_to_data", ep_.set_new_value_to_data);
    if (!bound) {
        ep_ = {};
        lib_.Unload();
        ps.Iec61850_enabled = false;
        return false;
    }
    bound_ = true;
    return true;
}

void TIec61850Bridge::PassIec61850Model() {
    std::shared_lock lock(libMutex_);
    if (!bound_) return;
    const auto& devs = model_.Iec61850_Logical_devices;
    ep_.create_devs_array(static_cast<std::int32_t>(devs.size()));
    for (std::size_t d = 0; d < devs.size(); ++d) {
        const auto di = static_cast<std::int32_t>(d);
        ep_.create_nodes_array(di, static_cast<std::int32_t>(devs[d].Iec61850_Logical_nodes.size()));
        for (std::size_t n = 0; n < devs[d].Iec61850_Logical_nodes.size(); ++n)
            ep_.create_datas_array(
                di, static_cast<std::int32_t>(n),
                static_cast<std::int32_t>(devs[d].Iec61850_Logical_nodes[n].Iec61850_datas.size()));
    }
    for (std::size_t d = 0; d < devs.size(); ++d) {
        const auto di = static_cast<std::int32_t>(d);
        const TIecName devName = MakeIecName(devs[d].Name);
        ep_.set_name_to_device(di, 0, devName.length, devName.buffer.data(), extlibs::kIecNameBufferSize);
        for (std::size_t n = 0; n < devs[d].Iec61850_Logical_nodes.size(); ++n) {
            const auto ni = static_cast<std::int32_t>(n);
            const TIec61850_Logical_nodes& node = devs[d].Iec61850_Logical_nodes[n];
            const TIecName nodeName = MakeIecName(node.Name);
            ep_.set_name_to_node(di, ni, 0, nodeName.length, nodeName.buffer.data(),
                                 extlibs::kIecNameBufferSize);
            for (std::size_t k = 0; k < node.Iec61850_datas.size(); ++k) {
                const TIec61850_datas& data = node.Iec61850_datas[k];
                const TIecName dataName = MakeIecName(data.Name);
                ep_.set_name_to_data(di, ni, static_cast<std::int32_t>(k), data.Diskr_analog, data.Nom_tx, 0,
                                     dataName.length, dataName.buffer.data(), extlibs::kIecNameBufferSize);
            }
        }
    }
}

void TIec61850Bridge::PushInitialValues() {
    const core::TStore& store = core::Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        const core::Tx2& tag = store.Tags[n];
        if (!tag.iec61850_tag_is) continue;
        const core::TTagValue v = tag.GetValue();
        const bool noValue = v.Text.empty() || v.Text == "??" || v.Text == "???";
        const std::optional<std::int64_t> ms =
            DateTimeToUnixMs(v.Source_timestamp1 < 1 ? rtl::Now() : v.Source_timestamp1);
        iec_61850_set_new_value_to_data_with_time(
            tag.iec61850_L_DEV, tag.iec61850_L_NODE, tag.iec61850_L_DATA,
            static_cast<float>(rtl::StrToFloatDef(v.Text, 0)), v.Text == "1", noValue ? 2 : 0, ms ? *ms : -1);
    }
}

void TIec61850Bridge::iec_61850_set_new_value_to_data_with_time(std::int32_t lDev, std::int32_t lNode,
                                                                std::int32_t lData, float value, bool state,
                                                                std::int32_t quality, std::int64_t unixMs) {
    std::shared_lock lock(libMutex_);
    if (!bound_) return;
    if (unixMs < 0) {
        // A time without a count since 1970 is no date to report: the value goes as bad, now.
        quality = 2;
        unixMs = DateTimeToUnixMs(rtl::Now()).value_or(0);
    }
    ep_.set_new_value_to_data_with_time(lDev, lNode, lData, value, state, quality, unixMs);
}

std::int32_t TIec61850Bridge::RunIec61850Server() {
    std::shared_lock lock(libMutex_);
    if (!bound_) return 1;
    const core::TProjectSettings& ps = core::ProjectSettings();
    const TIecName name = MakeIecName(ps.Iec61850_ied_name);
    const auto run = ep_.create_and_start_ied_model;
    return run(&Iec61850WriteCallback, ps.Iec61850_port, ps.Iec61850_mag, ps.Iec61850_report_clients, 0, 0,
               name.length, name.buffer.data(), extlibs::kIecNameBufferSize);
}

void TIec61850Bridge::Unload() {
    std::unique_lock lock(libMutex_);
    bound_ = false;
    ep_ = {};
    lib_.Unload();
}

void TIec61850Bridge::ThreadRun() {
    PushInitialValues();
    const std::int32_t result = RunIec61850Server();
    Unload();
    if (result != 0) {
        // Several servers started together do not write at once.
        std::mt19937 random(static_cast<std::uint32_t>(::getpid()) ^
                            static_cast<std::uint32_t>(std::time(nullptr)));
        if (thread_ && !thread_->Pause(static_cast<int>(random() % 7000))) {
            // Cut short by the stop: the line is still written.
        }
        plat::AppendLogLine("log_service.txt", "Can not run iec61850 mms server ");
    }
    running_ = false;
}

void TIec61850Bridge::StartIec61850Server(const std::string& exeDir) {
    if (!core::ProjectSettings().Iec61850_enabled) return;
    if (thread_) return;  // no restart while the service runs
    if (!LoadIec61850Library(exeDir)) return;
    BuildIec61850Model(model_);
    PassIec61850Model();
    thread_ = std::make_unique<Tiec61850_thread_c>(*this);
    running_ = true;
    thread_->Start();
}

void TIec61850Bridge::StopIec61850Server() {
    {
        std::shared_lock lock(libMutex_);
        if (bound_ && ep_.stop_server) ep_.stop_server(0);
    }
    if (thread_) {
        thread_->Terminate();
        thread_->WaitFor();
    }
}

void TIec61850Bridge::WaitThread() {
    if (thread_) thread_->WaitFor();
}

}  // namespace tarvik::iec61850

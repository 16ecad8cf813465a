// The IEC 61850 server bridge: loads the outside server library digsubst133.so by name, binds
// its ten entry points by name, hands it the model built from the tags' IEC 61850 names and the
// server settings, runs the server on a thread of its own, pushes tag values with their times,
// and turns the library's commands into writes of the command path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "core/service/services.h"
#include "core/values/value_consumers.h"
#include "extlibs/digsubst133/digsubst133.h"
#include "iec61850/u_iec61850.h"
#include "platform/dynlib.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec61850 {

constexpr const char* kIec61850LibraryName = "digsubst133.so";

// Milliseconds since 1970 UTC of a local date-time, converted with the zone offset of that very
// time (daylight saving included). 0 for 1.0 or less; none when the time has no such count
// (before 1970, or not convertible): the caller reports the value as bad.
std::optional<std::int64_t> DateTimeToUnixMs(rtl::TDateTime t);

// The library's way to send a command: a discrete tag 1..Total gets "1" (value not 0) or "0"
// through the command path; anything else is ignored.
extern "C" void Iec61850WriteCallback(std::int32_t n, std::int32_t v);

class TIec61850Bridge final : public core::TIec61850Server, public core::TIec61850Out {
  public:
    TIec61850Bridge();
    ~TIec61850Bridge() override;
    TIec61850Bridge(const TIec61850Bridge&) = delete;
    TIec61850Bridge& operator=(const TIec61850Bridge&) = delete;

    // Start-all: only when the project enables the server. The library is looked for in exeDir,
    // then beside the running program, then on the library path.
    void StartIec61850Server(const std::string& exeDir) override;
    // Stop-all: stops the server and joins the bridge thread.
    void StopIec61850Server() override;
    // The change handler's value push; a time that could not be converted (negative) is pushed
    // with quality 2 at the current time. Ignored while no server runs.
    void iec_61850_set_new_value_to_data_with_time(std::int32_t lDev, std::int32_t lNode, std::int32_t lData,
                                                   float value, bool state, std::int32_t quality,
                                                   std::int64_t unixMs) override;

    // Steps of the start (public for tests).
    bool LoadIec61850Library(const std::string& exeDir);
    void PassIec61850Model();
    // The first pass of the thread: every value point once.
    void PushInitialValues();
    // Blocks while the server runs; its result (non-zero: it could not start).
    std::int32_t RunIec61850Server();
    const TIec61850Model& Model() const { return model_; }
    bool Running() const { return running_.load(); }
    // Waits until the bridge thread has ended (it ends when the server stops or fails).
    void WaitThread();

  private:
    class Tiec61850_thread_c;
    struct TEntryPoints {
        extlibs::Tiec_61850_create_devs_array create_devs_array = nullptr;
        extlibs::Tiec_61850_create_nodes_array create_nodes_array = nullptr;
        extlibs::Tiec_61850_create_datas_array create_datas_array = nullptr;
        extlibs::Tiec_61850_set_name_to_device set_name_to_device = nullptr;
        extlibs::Tiec_61850_set_name_to_node set_name_to_node = nullptr;
        extlibs::Tiec_61850_set_name_to_data set_name_to_data = nullptr;
        extlibs::Tiec_61850_create_and_start_ied_model create_and_start_ied_model = nullptr;
        extlibs::Tiec_61850_set_new_value_to_data_with_time set_new_value_to_data_with_time = nullptr;
        extlibs::Tiec_61850_stop_server stop_server = nullptr;
        extlibs::Tiec_61850_set_new_value_to_data set_new_value_to_data = nullptr;
    };
    void Unload();
    void ThreadRun();

    TIec61850Model model_;
    plat::TDynLib lib_;
    TEntryPoints ep_;
    // Pushes from any thread hold it shared; the unload holds it alone.
    std::shared_mutex libMutex_;
    std::atomic<bool> bound_{false};
    std::atomic<bool> running_{false};  // the thread was started and has not ended
    std::unique_ptr<Tiec61850_thread_c> thread_;
};

}  // namespace tarvik::iec61850

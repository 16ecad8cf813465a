// The engine of the IEC 101 plug-in: the start-up that groups the stations into poll threads, one
// per serial port or TCP endpoint (at most 40 threads of at most 60 stations), fills each
// thread's signal list from the frame's station model and starts the threads; the link state and
// the signals of each station for the frame's value pass; commands to a station's link.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/iec/frame/iec_frame.h"
#include "plugins/iec/iec101plug/poll_thread.h"

namespace tarvik::iec101plug {

constexpr std::int32_t kMaxPollThreads = 40, kMaxStationsPerThread = 60;
constexpr std::int32_t kMaxArmSignals101 = 10000;  // TS and TIT of all stations

// One signal as the web pages show it.
struct TIec101PageSignal {
    std::string Name;
    bool Tit = false;
    std::int32_t Asdu = 0, Obj = 0;
    std::int32_t IntValue = 0;
    double Value = 0;
    double EngValue = 0;       // PER: the rounded value scaled to the engineering range
    std::int32_t Quality = 255;  // the quality octet; 255 while nothing was received
    rtl::TDateTime Time = 0;
};

// One station as the web pages show it.
struct TIec101PageStation {
    std::string Name;
    iec_master::TIecLinkSettings Link;
    bool Connected = false;
    std::int32_t TitCount = 0, TsCount = 0, Popr = 0;
    bool Per = false, Tim = false;
    std::vector<TIec101PageSignal> Signals;
};

class TIec101Engine : public iec_master::TIecStationEngine {
  public:
    explicit TIec101Engine(TIec101Shared& shared) : shared_(shared) {}
    ~TIec101Engine() override;

    // Stations that do not fit (a 41st port, a 61st station on a port) are not polled, with a
    // line in `log` each.
    void Start(const iec_master::TIecConfigText& config, const std::vector<iec_master::TIecSignalPlace>& places,
               const std::function<void(const std::string&)>& log) override;
    void Stop() override;
    bool Connected(std::int32_t station) const override;
    const iec::TTagSignal* Signal(std::int32_t k) const override;
    void Telecontrol(std::int32_t k, bool on) override;

    // The stations and their signals now, for the web pages (any thread); empty while stopped.
    std::vector<TIec101PageStation> PageSnapshot() const;

    std::int32_t ThreadCount() const { return static_cast<std::int32_t>(threads_.size()); }
    TIec101PollThread& Thread(std::int32_t i) { return *threads_.at(static_cast<std::size_t>(i - 1)); }

  private:
    struct TWhere {
        std::int32_t thread = 0, slot = 0;  // 0: not polled
    };
    struct TSignalAt {
        std::int32_t thread = 0, slot = 0, index = -1;
    };
    TIec101Shared& shared_;
    mutable std::mutex lock_;  // Start and Stop against PageSnapshot
    std::vector<iec_master::T_KP> config_;  // the stations as started, without signals' values
    std::vector<std::unique_ptr<TIec101PollThread>> threads_;
    std::vector<TWhere> stations_;    // station n at n - 1
    std::vector<TSignalAt> signals_;  // place k at k
    std::vector<iec_master::TIecSignalPlace> places_;
};

}  // namespace tarvik::iec101plug

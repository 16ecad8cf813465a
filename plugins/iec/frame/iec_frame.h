// The frame of the IEC master plug-ins: the module state behind the exports, the station table
// with its configuration text, the flat tag table that the plug-in interface numbers, the station
// model that the start builds for the connections (records, stations and the received-signal
// list), the value pass that moves received values to the tag table and the host, the work tick,
// and telecontrol. The IEC 104 build runs its stations over the connections of TStationConnections.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iec/config/arm_signals.h"
#include "iec/signals/tag_signal.h"
#include "links/plugin_api.h"
#include "platform/rtl/datetime.h"
#include "plg/frame/opc_ua_publishing.h"
#include "plugins/iec/clients104.h"
#include "plugins/iec/frame/config_text.h"
#include "plugins/iec/station_connections.h"

namespace tarvik::iec_master {

// Data types of the tag table.
constexpr std::int16_t kIecTypeSingle = 0;  // "Connected" and single-point TS
constexpr std::int16_t kIecTypeDouble = 5;  // double-point TS
constexpr std::int16_t kIecTypeTit = 10;    // measured value
// Qualities of the tag table.
constexpr std::int32_t kIecQualityGood = 192, kIecQualityNotTopical = 20, kIecQualitySubstituted = 216,
                       kIecQualityBlocked = 28, kIecQualityBad = 0;
constexpr std::int32_t kIecStationIdBase = 1000;  // station i is known to the model as 1000 + i

// What differs between the IEC builds.
struct TIecFrameVariant {
    std::int32_t maxTags = 59999;  // tag numbers 1..maxTags have a slot
    TIecTextVariant text = kIec104Text;
    const char* comment = "МЭК 60870-5-104 (Приём данных)";
    const char* errorLog = "error_iec104.txt";
    const char* exchangeLog = "log_104.txt";
    const char* opcUaLibrary = "opc_ua4.so";
};

// One slot of the tag table.
struct TIndent {
    std::string Name;
    std::string Device;
    std::int32_t Quality = kIecQualityBad;
    rtl::TDateTime Time = 0;
    bool InWork = false;
    std::int32_t Station = 0;  // 1-based
    std::int16_t DataType = 0;
    std::int32_t Signal = 0;  // index in the received-signal list
};

// A signal of the received-signal list, as the value pass needs it.
struct TIecSignalPlace {
    std::int32_t station = 0;  // 1-based
    std::int32_t tag = 0;      // tag number; 0 past the table
    bool tit = false;
    bool doublePoint = false;
    bool integerReading = false;  // TIT of value kind 1
    std::int32_t commandKind = 0;  // TS: see iec::TTUKind
    const iec::TArmRec* rec = nullptr;
};

// The quality of the tag table for a quality descriptor octet: IV 0, NT 20, SB 216, BL 28, else 192.
std::int32_t IecQualityOfFlags(std::int32_t flags);
// The time of a received value: `now` unless `tim`; with it, the received stamp moved by `popr`
// hours when that lies within 30 hours of now.
rtl::TDateTime IecValueTime(bool tim, std::int32_t popr, rtl::TDateTime received, rtl::TDateTime now);

// The stations' engine of a build that runs its own transport instead of the IEC 104 connections
// (the IEC 101 poll threads): started and stopped by the frame, read by its value pass.
class TIecStationEngine {
  public:
    virtual ~TIecStationEngine() = default;
    // Starts the stations of `config`; `places` is the received-signal list of the station model
    // (place k is signal k of iec::IecTagSignals()). `log` takes lines of the error log.
    virtual void Start(const TIecConfigText& config, const std::vector<TIecSignalPlace>& places,
                       const std::function<void(const std::string&)>& log) = 0;
    virtual void Stop() = 0;
    // The link of station n (from 1) is established.
    virtual bool Connected(std::int32_t station) const = 0;
    // The signal that receives place k; nullptr when its station is not polled.
    virtual const iec::TTagSignal* Signal(std::int32_t k) const = 0;
    // A command for place k: on, else off.
    virtual void Telecontrol(std::int32_t k, bool on) = 0;
};

class TIecFrame {
  public:
    explicit TIecFrame(TIecFrameVariant variant = {});
    ~TIecFrame();
    TIecFrame(const TIecFrame&) = delete;
    TIecFrame& operator=(const TIecFrame&) = delete;

    const TIecFrameVariant& Variant() const { return variant_; }
    // The build's own engine; without one the stations run over the IEC 104 connections.
    void SetEngine(std::unique_ptr<TIecStationEngine> engine) { engine_ = std::move(engine); }
    TIecStationEngine* Engine() const { return engine_.get(); }
    // The IEC 101 build's configuration, its receive time-out included.
    TIecConfigText& MutableConfig() { return config_; }

    // Module state.
    std::atomic<bool> initialised{false};
    // The start of the module's life (`_Initdll`): initialised, noted in the exchange log when on.
    void Init();
    std::atomic<plg_api::TCallbackNewValuePlg> callback{nullptr};
    void SetBasePath(const std::string& path);
    std::string BaseFolder() const;  // with its trailing "/", "" for the current folder
    void SetExchangeLog(bool on);
    bool ExchangeLog() const { return exchangeLog_; }
    bool Started() const { return started_; }

    // The configuration text. A text that ends the reading early is logged with its line
    // number; the stations read before stay.
    void LoadConfig(const std::string& text);
    std::string SaveConfig() const;
    const TIecConfigText& Config() const { return config_; }

    // Devices and tags as the interface numbers them (stations and tags from 1).
    std::int32_t DevicesCount() const;
    bool DeviceName(std::int32_t n, std::string& name, std::string& address) const;
    std::int32_t TagsCountInDev(std::int32_t n) const;
    // Name, data type and access of tag m of station n; false (nothing set) outside them.
    bool TagProp(std::int32_t n, std::int32_t m, std::string& name, std::int32_t& type, std::int32_t& access) const;
    std::int32_t BuildTagTable();
    std::int32_t TagsCountThrough() const;
    bool NameTagByNumber(std::int32_t n, std::int32_t& type, std::string& name, std::string& device,
                         std::int32_t& station) const;

    void StartPolling();
    void StopPolling();
    // One work tick without its pause: the schedule and, every third tick, the service pass.
    void WorkTick();
    // The value pass: new values of the received-signal list to the tag table and the callback.
    void ProcessValues();
    // The value pass of an engine: every signal on every pass, the callback on a change of value
    // or quality only; a signal that has received nothing stays bad.
    void ProcessEngineValues();
    // Value, quality and time of tag n while started; false otherwise.
    bool ValByNumber(std::int32_t n, double& value, std::int32_t& quality, rtl::TDateTime& time) const;
    // A host write: telecontrol for a single-point TS (1 ON when ival > 0, else 2 OFF).
    void WriteToTag(std::int32_t n, std::int32_t ival);
    // Command 1 ON or 2 OFF for signal k of the received-signal list, on its station's own
    // connection; nothing without telecontrol addresses, a connection, or while stopped.
    void SendTelecontrol(std::int32_t k, std::int32_t command);

    // For the tests and the bench: the station records of the connections, and the places.
    std::vector<std::unique_ptr<TIecStation104>>& Stations104() { return stations104_; }
    const std::vector<TIecSignalPlace>& Places() const { return places_; }
    TStationConnections* Connections() const { return connections_.get(); }
    // The OPC UA publication runs (with "OPC_UA_use" on, once started).
    bool Publishing() const { return publishing_; }
    // A client's write of variable `node` of the publication (the tag number).
    void OpcUaWrite(std::int32_t node, std::int32_t valueInt, double valueF);
    // Where the publication's library is looked for (default: the folder of the plug-in).
    void SetOpcUaFolder(const std::string& folder) { opcUaFolder_ = folder; }
    // Builds the station model without connections (the bench's value pass).
    void BuildStationModel();
    void ReleaseStationModel();

  private:
    void Log(const std::string& file, const std::string& line) const;
    void SetTag(std::int32_t t, double value, std::int32_t quality, rtl::TDateTime time, bool report);
    void Schedule();
    void StartPublishing();
    void PublishLifebit(rtl::TDateTime now);  // the publication's second counter
    void Publish(std::int32_t t, std::int16_t type, double value, std::int32_t flags, rtl::TDateTime source,
                 rtl::TDateTime server);

    TIecFrameVariant variant_;
    mutable std::mutex pathMutex_;
    std::string basePath_;
    std::atomic<bool> exchangeLog_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> work_{false};

    TIecConfigText config_;
    std::vector<TIndent> slots_;
    std::vector<double> values_;
    std::int32_t lastTagCount_ = 0;
    bool counted_ = false;  // the totals below are of a station model
    std::int32_t totalTs_ = 0, totalTit_ = 0, totalTu_ = 0;
    std::int32_t lifebit_ = 0;
    // Per station (from 0): first tag (Connected) and first TS and TIT tag numbers.
    struct TTagStart {
        std::int32_t connected = 0, ts = 0, tit = 0;
        std::int32_t firstSignal = 0, endSignal = 0;  // its range of the received-signal list
    };
    std::vector<TTagStart> starts_;
    std::vector<TIecSignalPlace> places_;
    std::int32_t tick_ = 0;

    std::vector<std::unique_ptr<TIecStation104>> stations104_;
    std::unique_ptr<TClients104> clients_;
    std::unique_ptr<TStationConnections> connections_;
    std::unique_ptr<TIecStationEngine> engine_;
    plg::TOpcUaPublishing opcua_;
    std::atomic<bool> publishing_{false};
    std::string opcUaFolder_;
};

}  // namespace tarvik::iec_master

/*
 * Numbers the tags of the configured stations, builds the signal list that the stations fill, and
 * moves received values to the tag table, the host callback and, while it runs, the OPC UA
 * publication. BuildTagTable lays out the numbers first, BuildStationModel turns them into records
 * and places, and StartPolling then starts the engine or the IEC 104 connections. After that
 * WorkTick drives the requests and value passes, while host and OPC UA writes travel the other way
 * through SendTelecontrol. The shared index is starts_, slots_ and places_: place k describes
 * signal k and carries the tag number its value goes to.
 */
#include "plugins/iec/frame/iec_frame.h"

#include <algorithm>
#include <cmath>

#include "iec/config/stations.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"
#include "platform/dynlib.h"
#include "platform/logfile.h"
#include "plg/frame/frame.h"

namespace tarvik::iec_master {

namespace {

constexpr std::int32_t kTsFlags = 8272;
constexpr std::int32_t kTitFlags = 8280;
constexpr double kOneMinute = 60 * rtl::kOneSecond;

// The one set of category lists the station model refers to (they never change).
const iec::TTagCategoryList& Classes() {
    static const iec::TTagCategoryList classes(1);
    return classes;
}


}  // namespace

// The tests run from the highest bit down and the first one set decides, so a descriptor with
// several bits gets the gravest quality: 0xC0 gives 0, 0x60 gives 20. Bits below 0x10 are ignored
// here, so 0x01 still gives 192.
std::int32_t IecQualityOfFlags(std::int32_t flags) {
    if (flags & 0x80) return kIecQualityBad;
    if (flags & 0x40) return kIecQualityNotTopical;
    if (flags & 0x20) return kIecQualitySubstituted;
    if (flags & 0x10) return kIecQualityBlocked;
    return kIecQualityGood;
}

rtl::TDateTime IecValueTime(bool tim, std::int32_t popr, rtl::TDateTime received, rtl::TDateTime now) {
    if (!tim) return now;
    // A source clock three hours behind is corrected with popr = 3: a stamp of 09:00 becomes
    // 12:00. The `received > 0` test rejects a stamp that was not set, and both 30-hour limits are
    // exclusive, so a value exactly 30 hours off takes `now`.
    const rtl::TDateTime s = received + popr * rtl::kOneHour;
    return received > 0 && s > now - 30 * rtl::kOneHour && s < now + 30 * rtl::kOneHour ? s : now;
}

// Both tables get their full size here and are not resized later, so `1 <= n <= maxTags` is the
// whole bounds check for a tag number. Tags count from 1 and index 0 stays unused; with maxTags =
// 59999 there are 60001 slots.
TIecFrame::TIecFrame(TIecFrameVariant variant)
    : variant_(variant),
      slots_(static_cast<std::size_t>(variant.maxTags) + 2),
      values_(static_cast<std::size_t>(variant.maxTags) + 3, 0.0) {}

TIecFrame::~TIecFrame() {
    StopPolling();
}

void TIecFrame::Init() {
    if (exchangeLog_) {
        // The path is copied in its own scope so that the lock is released before Log runs. Log
        // calls BaseFolder, which takes the same non-recursive mutex, and would block on it
        // forever if it were still held.
        std::string base;
        {
            std::lock_guard guard(pathMutex_);
            base = basePath_;
        }
        Log(variant_.exchangeLog, "Create " + base + "  iec104.cfg");
    }
    initialised = true;
}

void TIecFrame::SetBasePath(const std::string& path) {
    std::lock_guard guard(pathMutex_);
    basePath_ = path;
}

std::string TIecFrame::BaseFolder() const {
    std::lock_guard guard(pathMutex_);
    const auto slash = basePath_.find_last_of('/');
    // The part after the last slash is dropped: "/opt/plg/iec.so" gives "/opt/plg/", and so does
    // "/opt/plg/" itself, but "/opt/plg" gives "/opt/". File names are appended directly to the
    // result, which is why the slash is kept.
    return slash == std::string::npos ? std::string() : basePath_.substr(0, slash + 1);
}

void TIecFrame::SetExchangeLog(bool on) {
    exchangeLog_ = on;
    // Connections that already run are told at once; later ones get the stored flag in
    // StartPolling.
    if (connections_) connections_->SetExchangeLog(on);
}

void TIecFrame::Log(const std::string& file, const std::string& line) const {
    plat::AppendLogLine(BaseFolder() + file, line);
}

void TIecFrame::LoadConfig(const std::string& text) {
    if (!initialised) return;
    const std::string error = IecParseConfigText(text, config_, variant_.text);
    if (!error.empty()) Log(variant_.errorLog, "Ошибка конфигурации, " + error);
    // The totals belong to the previous station table until BuildTagTable runs again. Until then
    // TagsCountThrough leaves them out and returns only the number of stations.
    counted_ = false;
}

std::string TIecFrame::SaveConfig() const {
    return initialised ? IecBuildConfigText(config_, variant_.text) : std::string();
}

std::int32_t TIecFrame::DevicesCount() const {
    return initialised ? static_cast<std::int32_t>(config_.Stations.size()) : 0;
}

bool TIecFrame::DeviceName(std::int32_t n, std::string& name, std::string& address) const {
    if (n < 1 || n > DevicesCount()) return false;
    const T_KP& kp = config_.Stations[static_cast<std::size_t>(n - 1)];
    name = kp.Name;
    if (variant_.text.iec101) {
        // A station of the IEC 101 build is reached through its serial port or its TCP endpoint.
        address = kp.Link.PortText;
        // Only connection kind 1 adds the port, giving "text:port"; for the others PortText is the
        // complete address.
        if (kp.Link.ConnKind == 1) address += ":" + std::to_string(kp.Link.TcpPort);
    } else {
        address = kp.Address + ":" + std::to_string(kp.Port);
    }
    return true;
}

std::int32_t TIecFrame::TagsCountInDev(std::int32_t n) const {
    if (n < 1 || n > DevicesCount()) return 0;
    const T_KP& kp = config_.Stations[static_cast<std::size_t>(n - 1)];
    // The extra one is the station's Connected tag, which exists even for a station without
    // signals.
    return static_cast<std::int32_t>(kp.Ts.size() + kp.Ti.size()) + 1;
}

bool TIecFrame::TagProp(std::int32_t n, std::int32_t m, std::string& name, std::int32_t& type,
                        std::int32_t& access) const {
    // Tag numbers inside a station follow the order of BuildTagTable: Connected, then TS, then
    // TIT. With 2 TS and 1 TIT, m = 1 is Connected, m = 2 and 3 are Ts[0] and Ts[1], m = 4 is
    // Ti[0], and m = 5 returns false with the outputs untouched.
    if (n < 1 || n > DevicesCount() || m < 1) return false;
    const T_KP& kp = config_.Stations[static_cast<std::size_t>(n - 1)];
    const auto ts = static_cast<std::int32_t>(kp.Ts.size());
    const auto ti = static_cast<std::int32_t>(kp.Ti.size());
    if (m == 1) {
        name = "Connected", type = kIecTypeSingle, access = 1;
    } else if (m <= ts + 1) {
        const T_TS& s = kp.Ts[static_cast<std::size_t>(m - 2)];
        name = s.Name, type = s.DoublePoint != 0 ? kIecTypeDouble : kIecTypeSingle;
        access = s.Telecontrol() ? 3 : 1;
    } else if (m <= ts + ti + 1) {
        name = kp.Ti[static_cast<std::size_t>(m - ts - 2)].Name, type = kIecTypeTit, access = 1;
    } else {
        return false;
    }
    return true;
}

// Gives out tag numbers (from 1) and signal indexes (from 0) in one walk over the stations. With 2
// TS and 1 TIT in the first station, its Connected tag is 1, its TS are 2 and 3, its TIT is 4 and
// its signals are 0 to 2; the second station begins at tag 5 and signal 3. The returned total
// includes tags that found no slot.
std::int32_t TIecFrame::BuildTagTable() {
    if (!initialised) return 0;
    // The totals from the station table itself, so the host sees every tag before the first start.
    totalTs_ = totalTit_ = totalTu_ = 0;
    for (const T_KP& kp : config_.Stations) {
        totalTs_ += static_cast<std::int32_t>(kp.Ts.size());
        totalTit_ += static_cast<std::int32_t>(kp.Ti.size());
        for (const T_TS& s : kp.Ts) totalTu_ += s.Telecontrol() ? 1 : 0;
    }
    counted_ = true;
    std::fill(slots_.begin(), slots_.end(), TIndent{});
    starts_.assign(config_.Stations.size(), {});
    const std::int32_t max = variant_.maxTags;
    std::int32_t n = 0, s = 0;
    // Counting goes on past maxTags while the writing stops: a null slot skips the assignment, but
    // n and s still advance. The starts of later stations therefore stay consistent with the full
    // numbering.
    auto slot = [&](std::int32_t t) -> TIndent* { return t <= max ? &slots_[static_cast<std::size_t>(t)] : nullptr; };
    for (std::size_t i = 0; i < config_.Stations.size(); ++i) {
        const T_KP& kp = config_.Stations[i];
        const auto station = static_cast<std::int32_t>(i) + 1;
        TTagStart& st = starts_[i];
        st.connected = ++n;
        st.firstSignal = s;
        // Connected has no signal of its own, so s is stored without being advanced and equals the
        // index of the station's first signal. Code that goes from a tag to its signal has to
        // exclude this tag first, as the write paths do.
        if (TIndent* x = slot(n)) *x = {"Connected", kp.Name, kIecQualityBad, 0, false, station, kIecTypeSingle, s};
        st.ts = n + 1;
        for (const T_TS& ts : kp.Ts) {
            if (TIndent* x = slot(++n))
                *x = {ts.Name, kp.Name, kIecQualityBad, 0, false, station,
                      ts.DoublePoint == 1 ? kIecTypeDouble : kIecTypeSingle, s};
            ++s;
        }
        st.tit = n + 1;
        for (const T_TI& ti : kp.Ti) {
            if (TIndent* x = slot(++n)) *x = {ti.Name, kp.Name, kIecQualityBad, 0, false, station, kIecTypeTit, s};
            ++s;
        }
        st.endSignal = s;
    }
    // The publication's second counter takes a number beyond all tags, leaving one number free: 5
    // tags give 7. StartPublishing subtracts the same 2 to get back to the last tag, so the two
    // places must change together.
    lifebit_ = n + 2;
    // StartPolling rebuilds the table on each start, so the overflow is logged only when the tag
    // count differs from that of the previous build.
    if (n > max && n != lastTagCount_)
        Log(variant_.errorLog, "Тегов " + std::to_string(n) + ", более " + std::to_string(max) + ": " +
                                   std::to_string(n - max) + " без места в таблице, их значения не передаются");
    lastTagCount_ = n;
    return static_cast<std::int32_t>(config_.Stations.size()) + totalTs_ + totalTit_;
}

std::int32_t TIecFrame::TagsCountThrough() const {
    if (!initialised) return 0;
    // Before the totals are valid the Connected tags can still be counted, one for each station.
    return static_cast<std::int32_t>(config_.Stations.size()) + (counted_ ? totalTs_ + totalTit_ : 0);
}

bool TIecFrame::NameTagByNumber(std::int32_t n, std::int32_t& type, std::string& name, std::string& device,
                                std::int32_t& station) const {
    // The check is against the table size, not the number of tags in use. A number after the last
    // tag succeeds too and yields the defaults of an empty slot: no name and station 0.
    if (n < 1 || n > variant_.maxTags) return false;
    const TIndent& x = slots_[static_cast<std::size_t>(n)];
    type = x.DataType, name = x.Name, device = x.Device, station = x.Station;
    return true;
}

void TIecFrame::BuildStationModel() {
    iec::TIecConfig& model = iec::IecConfig();
    iec::TTagSignalList& signals = iec::IecTagSignals();
    signals.Clear();
    model.IecArmSignals.Clear();
    model.IecArmSignals.SetCapacity(iec::kMaxArmSignalsMaster);
    model.IecKpList.Clear();
    model.IecKpList.SetCapacity(iec::kKpListSizeMaster);
    places_.clear();
    stations104_.clear();
    const iec::TTagCategory* tsClass = Classes().GetPtc(iec::TagCategName::tcn_TS);
    const iec::TTagCategory* titClass = Classes().GetPtc(iec::TagCategName::tcn_TIT);
    for (std::size_t i = 0; i < config_.Stations.size(); ++i) {
        const T_KP& kp = config_.Stations[i];
        const auto station = static_cast<std::int32_t>(i) + 1;
        const std::int32_t id = kIecStationIdBase + station;
        const iec::TPrmn& prm = config_.Prm[i];
        // The station as its connection names it: received ASDUs find their signals by it.
        auto s104 = std::make_unique<TIecStation104>();
        s104->Name = kp.Name;
        s104->Address = kp.Address;
        s104->Port = kp.Port > 0 ? kp.Port : prm.Port;
        s104->IP2 = kp.IP2;
        s104->PORT2 = kp.PORT2;
        s104->Passive = kp.PASSIV;
        s104->SendStartDt = kp.send_start_DT;
        s104->ClockSyncPeriod = kp.CLOCK_SYNC_103;
        s104->Popr = kp.POPR;
        // The name and port given to the model differ by direction. A passive station keeps its
        // whole address, or gets a made-up name such as "IP3" for station 3 when it has none,
        // while an active one is cut to the model's text limit.
        std::string host = kp.PASSIV ? kp.Address : kp.Address.substr(0, iec::kMaxPrmnText);
        if (kp.PASSIV && host.empty()) host = "IP" + std::to_string(station);
        // A passive station takes the port of its Prm entry even when that is 0. An active one
        // falls back to the connection's port: with prm.Port = 0 and kp.Port = 2404 the result is
        // 2404.
        const std::int32_t port = kp.PASSIV || prm.Port != 0 ? prm.Port : s104->Port;
        // Stored before the model's list can refuse the station, so stations104_[i] remains
        // station i + 1 even when `continue` skips its signals. Schedule and ProcessValues rely on
        // that index.
        stations104_.push_back(std::move(s104));
        auto entry = std::make_unique<iec::TKpEthernet>(id, id, iec::KpTypeAddr::kpta_KP, kp.Name, host, port);
        entry->prPresent = true;  // its substation is its own (sstID = ID)
        if (!model.IecKpList.Add(std::move(entry)).empty()) continue;
        // Creates the arm record and the received signal that points to it by index; Count() - 1
        // is the record just added, so nothing may be added between the two. A null result means
        // no record and no signal, and the caller then skips the place as well, which keeps place
        // k and signal k paired.
        auto add = [&](bool tit, const std::string& name, std::int32_t asdu, std::int32_t obj, std::int32_t ctrlAsdu,
                       std::int32_t ctrlObj, std::unique_ptr<iec::TTitBound> bound) -> iec::TArmRec* {
            iec::TArmRec* rec = model.IecArmSignals.AddRec(id, tit ? iec::SignalType::stTIT : iec::SignalType::stTS,
                                                           iec::Unquote(name), tit ? kTitFlags : kTsFlags);
            if (!rec) return nullptr;
            rec->SetParam(id, "", asdu, obj, ctrlAsdu, ctrlObj, std::move(bound));
            iec::TTagSignal tag;
            tag.Init(name, asdu, obj, tit ? titClass : tsClass, model.IecArmSignals.Count() - 1);
            tag.SetStation(host, port);
            // Signals of equal addresses are kept apart here by their place, not refused.
            signals.AddTagUnchecked(tag);
            return rec;
        };
        const TTagStart& st = starts_[i];
        for (std::size_t j = 0; j < kp.Ts.size(); ++j) {
            const T_TS& ts = kp.Ts[j];
            iec::TArmRec* rec = add(false, ts.Name, ts.SigAsdu, ts.SigObj, ts.CtrlAsdu, ts.CtrlObj, nullptr);
            if (!rec) continue;
            rec->SetIEC_Type_TS(ts.DoublePoint == 1 ? 2 : 1);
            const std::int32_t t = st.ts + static_cast<std::int32_t>(j);
            // A signal whose tag lies past the table keeps its place with tag 0. Leaving it out
            // would shift the places after it against the signal list.
            places_.push_back({station, t <= variant_.maxTags ? t : 0, false, ts.DoublePoint == 1, false, ts.CommandKind, rec});
        }
        for (std::size_t j = 0; j < kp.Ti.size(); ++j) {
            const T_TI& ti = kp.Ti[j];
            // The raw and engineering limits feed RawToEng, which the value passes call for
            // stations with PER set.
            auto bound = std::make_unique<iec::TTitBound>(true, ti.RawMin, ti.RawMax, ti.EngMin, ti.EngMax, ti.EngMin,
                                                          ti.EngMax, ti.EngMin, ti.EngMax);
            iec::TArmRec* rec = add(true, ti.Name, ti.SigAsdu, ti.SigObj, 0, 0, std::move(bound));
            if (!rec) continue;
            const std::int32_t t = st.tit + static_cast<std::int32_t>(j);
            places_.push_back({station, t <= variant_.maxTags ? t : 0, true, false, ti.ValueKind == 1, 0, rec});
        }
    }
}

// The places hold plain pointers to the arm records, so they are dropped together with the records
// and must not be used after this call.
void TIecFrame::ReleaseStationModel() {
    iec::IecTagSignals().Clear();
    iec::IecConfig().IecArmSignals.Clear();
    iec::IecConfig().IecKpList.Clear();
    places_.clear();
}

// Order matters: the tag table gives the numbers, the model turns them into places, and the
// transport and the publication read those places. A second call while started does nothing.
void TIecFrame::StartPolling() {
    if (!initialised || started_) return;
    BuildTagTable();
    BuildStationModel();
    // Signals past the model's limits got no record: the places then no longer follow the
    // station ranges, so the ranges are taken from the places themselves.
    std::int32_t k = 0;
    // Places lie in station order, so one running index finds each range. If stations 1, 2 and 3
    // have 3, 0 and 2 places, the ranges are 0 to 3, 3 to 3 and 3 to 5, with the end excluded; an
    // empty range makes the value pass skip the loop.
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        starts_[i].firstSignal = k;
        while (k < static_cast<std::int32_t>(places_.size()) &&
               places_[static_cast<std::size_t>(k)].station == static_cast<std::int32_t>(i) + 1)
            ++k;
        starts_[i].endSignal = k;
    }
    for (std::size_t i = 0; i < config_.Stations.size() && i < config_.Prm.size(); ++i) {
        config_.Prm[i].prWork1 = 1;
        // A station without a port takes the one of its Prm entry. This changes config_ itself, so
        // DeviceName shows the port in use from here on.
        if (config_.Stations[i].Port <= 0) config_.Stations[i].Port = config_.Prm[i].Port;
    }
    if (engine_) {
        engine_->Start(config_, places_, [this](const std::string& line) { Log(variant_.errorLog, line); });
    } else {
        // The connections are built on a reference to the clients, so the clients are created
        // first and, in StopPolling, released last.
        clients_ = std::make_unique<TClients104>();
        connections_ = std::make_unique<TStationConnections>(*clients_, BaseFolder());
        connections_->SetExchangeLog(exchangeLog_);
        connections_->Start(stations104_, config_.Prm);
    }
    if (exchangeLog_) Log(variant_.exchangeLog, "nTS = " + std::to_string(totalTs_));
    StartPublishing();
    for (TIndent& x : slots_) x.InWork = true;
    tick_ = 0;
    // The flags are raised after everything is built. An OPC UA write that arrives during the
    // start is dropped because started_ is still false, and WorkTick stays idle until work_ is
    // set.
    started_ = true;
    work_ = true;
}

void TIecFrame::StopPolling() {
    if (!started_) return;
    // Lowering the flags before the release makes new ticks, reads and writes return at their
    // first check. A second call, such as the destructor's after an explicit stop, ends at
    // started_.
    work_ = false;
    started_ = false;
    try {
        // The publication first: no client's write reaches the connections while they go.
        if (publishing_) opcua_.Stop();
        publishing_ = false;
        if (engine_) engine_->Stop();
        if (connections_) connections_->Stop();
        connections_.reset();
        if (clients_) clients_->Clear();
        clients_.reset();
        ReleaseStationModel();
    } catch (...) {
        // The stop completes whatever the release meets.
    }
}

void TIecFrame::StartPublishing() {
    if (!config_.OpcUa.use) return;
    std::vector<std::string> devices;
    for (const T_KP& kp : config_.Stations) devices.push_back(kp.Name);
    // The publication's own numbering: node = tag number, its types apart from the tag table's.
    std::vector<plg::TOpcUaPublishVariable> variables;
    // Only tags with a slot are published. With 5 tags lifebit_ is 7 and the last one is 5; with
    // more tags than slots the limit is maxTags.
    const std::int32_t last = std::min(lifebit_ - 2, variant_.maxTags);
    for (std::int32_t t = 1; t <= last; ++t) {
        const TIndent& x = slots_[static_cast<std::size_t>(t)];
        if (x.Station < 1) continue;
        const bool connected = t == starts_[static_cast<std::size_t>(x.Station - 1)].connected;
        bool writable = false;
        if (!connected && x.DataType != kIecTypeTit) {
            const TIecSignalPlace* place = nullptr;
            if (x.Signal >= 0 && x.Signal < static_cast<std::int32_t>(places_.size()))
                place = &places_[static_cast<std::size_t>(x.Signal)];
            // x.Signal was counted over the whole configuration, while places_ lacks the signals
            // that got no record. Comparing the tag makes sure the place belongs to this variable
            // before its telecontrol addresses decide whether clients may write it.
            writable = place && place->tag == t && place->rec->PrTU();
        }
        variables.push_back({x.Name, t, x.DataType, x.Station, writable});
    }
    const TIecOpcUaSettings& o = config_.OpcUa;
    const plg::TOpcUaPublishSettings settings{o.port, o.writable, o.byPassword, o.username, o.password};
    // Without a configured folder, the address of a function in this module serves to find the
    // folder the plug-in was loaded from.
    const std::filesystem::path folder =
        opcUaFolder_.empty() ? plat::ModuleFolderOf(reinterpret_cast<const void*>(&IecQualityOfFlags))
                             : std::filesystem::path(opcUaFolder_);
    std::string error;
    try {
        error = opcua_.Start(folder, variant_.opcUaLibrary, settings, devices, variables, lifebit_,
                             [this](std::int32_t node, std::int32_t i, bool, double d) { OpcUaWrite(node, i, d); });
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Polling goes on without the publication when it cannot start.
    if (!error.empty()) {
        Log(variant_.errorLog, "OPC UA не запущен: " + error);
        return;
    }
    // Set only after a successful start. The value passes, the second counter and StopPolling use
    // opcua_ only under this flag.
    publishing_ = true;
    if (exchangeLog_) Log(variant_.exchangeLog, "start OPC_UA");
}

void TIecFrame::Publish(std::int32_t t, std::int16_t type, double value, std::int32_t flags, rtl::TDateTime source,
                        rtl::TDateTime server) {
    // The publication knows only good and bad: a nonzero descriptor sends no value at all,
    // including substituted or blocked values, which the tag table keeps with qualities 216 and
    // 28. For a TIT the integer argument is 0 and the reading travels in the double.
    if (flags == 0)
        opcua_.SetValue(type, t, type == kIecTypeTit ? 0 : plg::RoundToInt32(value), value, source, server);
    else
        opcua_.SetBad(t, source, server);
}

void TIecFrame::OpcUaWrite(std::int32_t node, std::int32_t valueInt, double valueF) {
    if (!started_ || node < 1 || node > variant_.maxTags) return;
    const TIndent& x = slots_[static_cast<std::size_t>(node)];
    if (x.Station < 1 || node == starts_[static_cast<std::size_t>(x.Station - 1)].connected) return;
    if (x.DataType == kIecTypeSingle) {
        // The client's value may come in either argument, so a positive number in one of them
        // means ON (command 1) and anything else means OFF (command 2).
        SendTelecontrol(x.Signal, valueInt > 0 || valueF > 0 ? 1 : 2);
    } else if (x.DataType == kIecTypeDouble) {
        // A double-point variable uses its state codes: 2 is ON and 1 is OFF, the reverse of the
        // command numbers passed on. The integer wins unless it is 0, then the double is rounded:
        // 0 and 2.0 give ON. States 0 and 3 send nothing.
        const std::int32_t v = valueInt != 0 ? valueInt : plg::RoundToInt32(valueF);
        if (v == 2 || v == 1) SendTelecontrol(x.Signal, v == 2 ? 1 : 2);
    }
}

// Only raises request flags on the clients; WorkTick calls the connections' Tick afterwards.
// Periods are in minutes, and 0 or less turns a request off. A station without a slot is skipped
// with its reference times unchanged, so an overdue request is raised once the slot exists.
void TIecFrame::Schedule() {
    const rtl::TDateTime now = rtl::Now();
    for (std::size_t i = 0; i < stations104_.size() && i < config_.Stations.size(); ++i) {
        TClient104Slot* slot = connections_->SlotOf(static_cast<std::int32_t>(i) + 1);
        if (!slot) continue;
        const T_KP& kp = config_.Stations[i];
        TIecStation104& s = *stations104_[i];
        iec::T104Client& c = slot->Client();
        if (kp.CLOCK_SYNC_103 > 0 && now > kp.CLOCK_SYNC_103 * kOneMinute + s.ClockSyncRef) {
            c.FReqStartAction = true;
            // The reference is set 8 seconds ahead, which stretches the interval: with a period of
            // 10 minutes the next request comes after 10 minutes 8 seconds.
            s.ClockSyncRef = now + 8 * rtl::kOneSecond;
        }
        // This cycle waits until OprosRef holds a time; the code here moves it forward but does
        // not start it from 0.
        if (kp.OPROS > 0 && s.OprosRef > 0 && now > kp.OPROS * kOneMinute + s.OprosRef) {
            if (exchangeLog_ && kp.PASSIV && s.PassiveDisconnect)
                Log("Thread_srv_port_" + std::to_string(kp.Port) + ".txt", rtl::DateTimeToStr(now) + " Cicle 1 ");
            c.FReqOpros = true;
            s.OprosRef = now;
        }
        if (kp.OPROS_101 > 0 && now > kp.OPROS_101 * kOneMinute + s.Opros101Ref) {
            c.FReqOpros101 = true;
            s.Opros101Ref = now;
        }
    }
}

void TIecFrame::WorkTick() {
    if (!initialised || !work_) return;
    // The counter runs from 0 to 100, so the value pass falls on 0, 3, 6 and so on to 99, and then
    // on 0 again two ticks later. An engine's pass runs on every tick instead.
    if (++tick_ > 100) tick_ = 0;
    try {
        if (engine_) {
            ProcessEngineValues();
            return;
        }
        Schedule();
        if (tick_ % 3 == 0) ProcessValues();
        connections_->Tick();
    } catch (...) {
        // The next tick runs again.
    }
}

// Stores the value before telling the host, so a callback that reads the tag back sees the new
// one. t must be within 1..maxTags; the callers check this.
void TIecFrame::SetTag(std::int32_t t, double value, std::int32_t quality, rtl::TDateTime time, bool report) {
    TIndent& x = slots_[static_cast<std::size_t>(t)];
    values_[static_cast<std::size_t>(t)] = value;
    x.Quality = quality;
    x.Time = time;
    // The pointer is read once, so the null test and the call use the same callback even if
    // another thread replaces it in between.
    const plg_api::TCallbackNewValuePlg cb = callback;
    if (!report || cb == nullptr) return;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDateTime(time, year, month, day, hour, minute, second, msec);
    const auto u = [](int v) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(v)); };
    // The host callback counts tags from 0, hence t - 1: tag 1 is reported as 0.
    cb(t - 1, plg::RoundToInt32(value), value, quality, time, u(hour), u(minute), u(second), u(msec), u(year), u(month),
       u(day));
}

void TIecFrame::ProcessValues() {
    iec::TTagSignalList& signals = iec::IecTagSignals();
    const rtl::TDateTime now = rtl::Now();
    // One pass over the received-signal list: each station's signals lie together in it, so the
    // station's Connected tag is refreshed before them, in the order of the stations.
    for (std::size_t i = 0; i < starts_.size() && i < stations104_.size(); ++i) {
        const TTagStart& st = starts_[i];
        const T_KP& kp = config_.Stations[i];
        const double v = stations104_[i]->Connected ? 1 : 0;
        const std::int32_t c = st.connected;
        const bool hasC = c <= variant_.maxTags;
        // The quality test makes a disconnected station known at the start: its value is 0 like
        // the initial one, but the slot begins as bad, so the first pass still reports it.
        if (hasC && (values_[static_cast<std::size_t>(c)] != v || slots_[static_cast<std::size_t>(c)].Quality != kIecQualityGood)) {
            SetTag(c, v, kIecQualityGood, now, true);
            if (publishing_) Publish(c, kIecTypeSingle, v, 0, now, now);
        }
        for (std::int32_t k = st.firstSignal; k < st.endSignal; ++k) {
            iec::TTagSignal* ptg = signals.GetTag(k);
            // TakeNew comes before the test for tag 0, so a signal without a slot has its new mark
            // taken as well. Each newly received value is reported, even when it equals the
            // previous one.
            if (!ptg || !ptg->TakeNew()) continue;
            const TIecSignalPlace& place = places_[static_cast<std::size_t>(k)];
            if (place.tag == 0) continue;
            std::int32_t ival = 0, flags = 0;
            double fval = 0;
            rtl::TDateTime stamp = 0;
            ptg->GetArmValue(ival, flags, fval, stamp);
            double value = ival;
            if (place.tit) {
                // An integer reading loses its fraction before scaling, not after: 12.7 becomes 12
                // and only then goes through RawToEng.
                value = place.integerReading ? std::trunc(fval) : fval;
                if (kp.PER) value = place.rec->RawToEng(value);
            }
            const rtl::TDateTime time = IecValueTime(kp.TIM, kp.POPR, stamp, now);
            SetTag(place.tag, value, IecQualityOfFlags(flags), time, true);
            if (!publishing_) continue;
            if (place.tit) {
                Publish(place.tag, kIecTypeTit, value, flags, time, now);
            } else {
                Publish(place.tag, place.doublePoint ? kIecTypeDouble : kIecTypeSingle, value, flags, time, time);
                // Connected is published again with the time of each TS, in addition to the
                // change-driven publication above.
                if (hasC) Publish(c, kIecTypeSingle, v, 0, time, time);
            }
        }
    }
    PublishLifebit(now);
}

void TIecFrame::PublishLifebit(rtl::TDateTime now) {
    if (!publishing_ || lifebit_ <= 0) return;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
    rtl::DecodeDateTime(now, year, month, day, hour, minute, second, msec);
    // The value is the second of the current minute, 0 to 59, so a client sees it move while
    // passes run.
    opcua_.SetValue(kIecTypeDouble, lifebit_, second, second, now, now);
}

void TIecFrame::ProcessEngineValues() {
    const rtl::TDateTime now = rtl::Now();
    for (std::size_t i = 0; i < starts_.size(); ++i) {
        const TTagStart& st = starts_[i];
        const T_KP& kp = config_.Stations[i];
        const double v = engine_->Connected(static_cast<std::int32_t>(i) + 1) ? 1 : 0;
        const std::int32_t c = st.connected;
        const bool hasC = c <= variant_.maxTags;
        if (hasC) {
            // The same first-report rule as in ProcessValues, but here the publication gets
            // Connected on every pass, changed or not.
            if (values_[static_cast<std::size_t>(c)] != v || slots_[static_cast<std::size_t>(c)].Quality != kIecQualityGood)
                SetTag(c, v, kIecQualityGood, now, true);
            if (publishing_) Publish(c, kIecTypeSingle, v, 0, now, now);
        }
        for (std::int32_t k = st.firstSignal; k < st.endSignal; ++k) {
            const iec::TTagSignal* ptg = engine_->Signal(k);
            const TIecSignalPlace& place = places_[static_cast<std::size_t>(k)];
            if (!ptg || place.tag == 0 || !ptg->prReceive()) continue;
            std::int32_t ival = 0, flags = 0;
            double fval = 0;
            rtl::TDateTime stamp = 0;
            ptg->GetArmValue(ival, flags, fval, stamp);
            double value = ival;
            if (place.tit) {
                value = place.integerReading ? std::trunc(fval) : fval;
                if (kp.PER) value = place.rec->RawToEng(value);
            }
            const std::int32_t quality = IecQualityOfFlags(flags);
            const auto t = static_cast<std::size_t>(place.tag);
            const rtl::TDateTime time = IecValueTime(kp.TIM, kp.POPR, stamp, now);
            // Signals are read on every pass, so this comparison keeps repeats from the host. The
            // time in the table is therefore that of the last change in value or quality, while
            // the publication below gets the current time of each pass.
            if (values_[t] != value || slots_[t].Quality != quality) SetTag(place.tag, value, quality, time, true);
            if (publishing_)
                Publish(place.tag, place.tit ? kIecTypeTit : place.doublePoint ? kIecTypeDouble : kIecTypeSingle, value,
                        flags, time, now);
        }
    }
    PublishLifebit(now);
}

bool TIecFrame::ValByNumber(std::int32_t n, double& value, std::int32_t& quality, rtl::TDateTime& time) const {
    // A tag that has received nothing yet still returns true, with quality 0; callers must look at
    // the quality, not only at the result.
    if (!started_ || n < 1 || n > variant_.maxTags) return false;
    const TIndent& x = slots_[static_cast<std::size_t>(n)];
    value = values_[static_cast<std::size_t>(n)];
    quality = x.Quality;
    time = x.Time;
    return true;
}

void TIecFrame::WriteToTag(std::int32_t n, std::int32_t ival) {
    if (!started_ || n < 1 || n > variant_.maxTags) return;
    const TIndent& x = slots_[static_cast<std::size_t>(n)];
    if (x.Station < 1 || x.DataType != kIecTypeSingle) return;
    // The Connected tag carries the index of the station's next signal: it takes no command.
    if (n == starts_[static_cast<std::size_t>(x.Station - 1)].connected) return;
    SendTelecontrol(x.Signal, ival > 0 ? 1 : 2);
}

// All writes end here, from the host and from OPC UA clients. Command 1 means ON and any other
// number means OFF. With an engine the index is passed on as it is; for the IEC 104 connections it
// is checked against places_ first.
void TIecFrame::SendTelecontrol(std::int32_t k, std::int32_t command) {
    if (started_ && engine_) {
        engine_->Telecontrol(k, command == 1);
        return;
    }
    if (!started_ || !connections_ || k < 0 || k >= static_cast<std::int32_t>(places_.size())) return;
    const TIecSignalPlace& place = places_[static_cast<std::size_t>(k)];
    if (place.tit || !place.rec->PrTU()) return;
    // The station's own connection: two stations on one address keep their commands apart.
    TClient104Slot* slot = connections_->SlotOf(place.station);
    if (!slot) return;
    // The slot's lock is held while the command element is reset and refilled, so code that takes
    // the same lock cannot see it half written.
    std::lock_guard guard(slot->Lock());
    iec::T104Client& c = slot->Client();
    c.ElemTU.fl.Reset();
    c.ElemTU.Init(command == 1 ? iec::TTUCommand::tuCommand_On : iec::TTUCommand::tuCommand_Off,
                  place.rec->CtrlASDUAddr(), place.rec->CtrlObjAddr(), c.prm, true,
                  static_cast<iec::TTUKind>(std::clamp(place.commandKind, 0, 3)));
}

}  // namespace tarvik::iec_master

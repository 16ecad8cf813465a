/*
 * Turns a configuration into running poll threads and answers for them by station number and by
 * signal position. Start puts stations of one port on one thread, copies their signals into that
 * thread's list and then sets the threads going; Stop ends them and empties the tables. Two tables
 * lead from the frame's numbering to the threads: one from a station to its thread and slot, one
 * from a signal to its thread, slot and list index. Threads and slots count from 1, so 0 marks
 * what is not polled. PageSnapshot combines both tables with the stored configuration under the
 * lock.
 */
#include "plugins/iec/iec101plug/engine.h"

#include <cmath>
#include <stdexcept>

#include "iec/signals/tag_signal_list.h"

namespace tarvik::iec101plug {

TIec101Engine::~TIec101Engine() {
    Stop();
}

void TIec101Engine::Start(const iec_master::TIecConfigText& config,
                          const std::vector<iec_master::TIecSignalPlace>& places,
                          const std::function<void(const std::string&)>& log) {
    // Stop takes lock_ itself and the mutex is not recursive, so this call has to come before the
    // guard below. It also means that a configuration refused for its length leaves the engine
    // stopped and empty.
    Stop();
    // The signal definitions of this build hold kMaxArmSignals101: a longer configuration is not
    // polled at all, and the start of polling reports it.
    if (places.size() > static_cast<std::size_t>(kMaxArmSignals101)) {
        log("мала константа MAX_ARM_LIST");
        throw std::runtime_error("мала константа MAX_ARM_LIST");
    }
    std::lock_guard guard(lock_);
    config_ = config.Stations;
    // Every station starts as {0, 0}. One that is skipped by a `continue` below keeps that entry,
    // and Connected and the signal loop read it as not polled.
    stations_.assign(config.Stations.size(), {});
    for (std::size_t i = 0; i < config.Stations.size(); ++i) {
        const iec_master::T_KP& kp = config.Stations[i];
        const iec_master::TIecLinkSettings& link = kp.Link;
        // The thread of the same port text (byte for byte) and, for a TCP station, the same port;
        // the latest when several match.
        std::int32_t found = 0;
        for (std::size_t t = 0; t < threads_.size(); ++t)
            if (threads_[t]->PortName() == link.PortText && (link.ConnKind != 1 || threads_[t]->TcpPort() == link.TcpPort))
                found = static_cast<std::int32_t>(t) + 1;
        if (found == 0) {
            // Only a new port is refused here: with 40 threads running, a later station on a known
            // port still joins its thread.
            if (ThreadCount() >= kMaxPollThreads) {
                log("КП " + kp.Name + ": более " + std::to_string(kMaxPollThreads) + " портов опроса, КП не опрашивается");
                continue;
            }
            // ThreadCount() + 1 is taken before the insertion, so the thread's number equals its
            // position counted from 1, as Thread() expects.
            threads_.push_back(std::make_unique<TIec101PollThread>(ThreadCount() + 1, link.PortText, link.ConnKind,
                                                                   link.TcpPort, shared_));
            found = ThreadCount();
        }
        TIec101PollThread& thread = Thread(found);
        if (thread.StationCount() >= kMaxStationsPerThread) {
            log("КП " + kp.Name + ": на порту " + link.PortText + " более " + std::to_string(kMaxStationsPerThread) +
                " КП, КП не опрашивается");
            continue;
        }
        stations_[i] = {found, thread.AddStation(kp.Name, link)};
    }
    // Each thread's signals, in the order of the received-signal list; one that repeats name and
    // addresses of a signal of the thread is that signal.
    places_ = places;
    signals_.assign(places.size(), {});
    const iec::TTagSignalList& model = iec::IecTagSignals();
    for (std::size_t k = 0; k < places.size(); ++k) {
        const std::int32_t station = places[k].station;
        if (station < 1 || station > static_cast<std::int32_t>(stations_.size())) continue;
        const TWhere where = stations_[static_cast<std::size_t>(station - 1)];
        // Place k and model signal k must describe the same signal; nothing but the shared order
        // links the two lists.
        const iec::TTagSignal* source = model.GetTag(static_cast<std::int32_t>(k));
        if (where.thread == 0 || source == nullptr) continue;
        const std::int32_t kpAddress = config.Stations[static_cast<std::size_t>(station - 1)].Link.LinkAddress;
        iec::TTagSignalList& list = Thread(where.thread).Poller().Signals;
        iec::TTagSignal* same = nullptr;
        std::int32_t index = list.FindTag(kpAddress, source->AsduAddress(), source->ObjAddress(), same);
        // FindTag searches by the addresses alone, so the name is compared here. Two places with
        // equal name and addresses share one index, while the same addresses under another name
        // add a second entry.
        if (index < 0 || same == nullptr || same->Name() != source->Name()) {
            iec::TTagSignal s;
            s.Init(*source);
            s.SetStation("", 0);
            // The link address becomes the signal's KP address, the key under which FindTag looks
            // for it when a later place repeats it.
            s.SetKpAddress(kpAddress);
            list.AddTagUnchecked(s);
            index = list.Count() - 1;
        }
        signals_[k] = {where.thread, where.slot, index};
    }
    // The flags are sized from the final signal count, so this loop must follow the filling of the
    // lists. From Start on, the thread works with its list and flags, and nothing may be added any
    // more.
    for (auto& t : threads_) {
        t->Poller().ReadFlags.assign(static_cast<std::size_t>(t->Poller().Signals.Count()), 0);
        t->Start();
    }
}

// The lock is held while each thread is waited for, so a PageSnapshot called meanwhile blocks
// until all have ended and then finds empty tables.
void TIec101Engine::Stop() {
    std::lock_guard guard(lock_);
    for (auto& t : threads_) t->Stop();
    threads_.clear();
    stations_.clear();
    signals_.clear();
    places_.clear();
    config_.clear();
}

// Calls Connected and Signal with lock_ held; those two must not lock it themselves, or this would
// deadlock.
std::vector<TIec101PageStation> TIec101Engine::PageSnapshot() const {
    std::lock_guard guard(lock_);
    std::vector<TIec101PageStation> out;
    for (std::size_t i = 0; i < config_.size(); ++i) {
        const iec_master::T_KP& kp = config_[i];
        TIec101PageStation s;
        s.Name = kp.Name;
        s.Link = kp.Link;
        s.Connected = Connected(static_cast<std::int32_t>(i) + 1);
        // The counts come from the configuration and include signals that are not polled, so they
        // can exceed the number of entries in Signals.
        s.TitCount = static_cast<std::int32_t>(kp.Ti.size());
        s.TsCount = static_cast<std::int32_t>(kp.Ts.size());
        s.Popr = kp.POPR;
        s.Per = kp.PER;
        s.Tim = kp.TIM;
        out.push_back(std::move(s));
    }
    for (std::size_t k = 0; k < places_.size(); ++k) {
        const iec_master::TIecSignalPlace& place = places_[k];
        const iec::TTagSignal* ptg = Signal(static_cast<std::int32_t>(k));
        if (ptg == nullptr || place.station < 1 || place.station > static_cast<std::int32_t>(out.size())) continue;
        TIec101PageStation& st = out[static_cast<std::size_t>(place.station - 1)];
        TIec101PageSignal sig;
        sig.Name = ptg->Name();
        sig.Tit = place.tit;
        sig.Asdu = ptg->AsduAddress();
        sig.Obj = ptg->ObjAddress();
        std::int32_t flags = 0;
        ptg->GetArmValue(sig.IntValue, flags, sig.Value, sig.Time);
        sig.Quality = ptg->prReceive() ? (flags & 0xFF) : 255;
        // The raw value is rounded before scaling: 10.6 goes into RawToEng as 11. Without PER or
        // without a record the value is shown unscaled and unrounded.
        sig.EngValue = st.Per && place.rec ? place.rec->RawToEng(std::round(sig.Value)) : sig.Value;
        st.Signals.push_back(std::move(sig));
    }
    return out;
}

bool TIec101Engine::Connected(std::int32_t station) const {
    if (station < 1 || station > static_cast<std::int32_t>(stations_.size())) return false;
    const TWhere w = stations_[static_cast<std::size_t>(station - 1)];
    return w.thread > 0 && threads_[static_cast<std::size_t>(w.thread - 1)]->Connected(w.slot);
}

// The pointer leads into the poll thread's own list, which Stop destroys, so a caller must not
// keep it across Stop or Start.
const iec::TTagSignal* TIec101Engine::Signal(std::int32_t k) const {
    if (k < 0 || k >= static_cast<std::int32_t>(signals_.size())) return nullptr;
    const TSignalAt& s = signals_[static_cast<std::size_t>(k)];
    if (s.thread == 0) return nullptr;
    return threads_[static_cast<std::size_t>(s.thread - 1)]->Poller().Signals.GetTag(s.index);
}

void TIec101Engine::Telecontrol(std::int32_t k, bool on) {
    if (k < 0 || k >= static_cast<std::int32_t>(signals_.size())) return;
    const TSignalAt& s = signals_[static_cast<std::size_t>(k)];
    const iec_master::TIecSignalPlace& place = places_[static_cast<std::size_t>(k)];
    if (s.thread == 0 || place.tit || place.rec == nullptr || !place.rec->PrTU()) return;
    // The command goes to the control addresses of the record, not to the addresses under which
    // the signal is received.
    Thread(s.thread).Poller().StartTelecontrol(s.slot, place.rec->CtrlASDUAddr(), place.rec->CtrlObjAddr(), on,
                                               place.doublePoint ? 2 : 0);
}

}  // namespace tarvik::iec101plug

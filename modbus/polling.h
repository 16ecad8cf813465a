// Start and stop of polling: the device table becomes running poll threads, one per
// transmission path (serial port, TCP address and port, or listening port of converters in TCP
// client mode), each with its own device copies, with the listeners of the converters and the
// transparent channels.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "modbus/channels.h"
#include "modbus/client_mode.h"
#include "modbus/model.h"
#include "modbus/poll_thread.h"
#include "modbus/tcp_server.h"

namespace tarvik::modbus {

// Numbers the tags of the device table: a counter from 99, +2 per device (its Poz_Alarm), +1 per
// group, +1 per tag (its Nomer_IN_Values, recorded in Sootv_Tag_REG, which grows to hold it).
void NumberTags(TModbusTables& t);

// A listener of converters in TCP client mode as a reader on another thread sees it.
struct TClientModeListenerState {
    std::int32_t port = 0;
    std::vector<std::string> peers;  // "<ip>:<port>" of each connected converter
};

// One listener of converters in TCP client mode.
struct Tmb_serv_ch_indy_t {
    std::shared_ptr<TTcpServer> mb_serv_ch_indy_t;
    std::int32_t PortTCP_t = 0;
    std::shared_ptr<TClientModeLink> link;
};

class TPolling {
  public:
    explicit TPolling(TModbusTables& tables = MB()) : t_(tables), channels_(tables) {}
    ~TPolling() { Stop_Polling(); }
    TPolling(const TPolling&) = delete;
    TPolling& operator=(const TPolling&) = delete;

    // Waits for the threads of a previous run, numbers the tags, places every device on the
    // thread of its path, creates the listeners of the TCP-client-mode paths, links the
    // transparent channels to the threads by port name and starts them, then the threads. A device
    // that cannot be placed (its path already has kMaxDevicesInThread devices, or kMaxPollThreads
    // paths exist) is logged to log_service.txt and left out; the others are polled. Listeners
    // and channels that cannot listen are reported in `errors` (text, " port = ", port).
    // `deliver` receives every group read.
    void Start_Polling(std::string& errors, const TResultSink& deliver);
    // Drops the queued writes, ends every poll thread and waits for it, stops the channels and
    // the listeners, and frees the current-write slot: nothing of this run is served later.
    void Stop_Polling();
    // Frees the listeners of the converters in TCP client mode (the stop does it too).
    void Free_tcp_cl_mode_servers();

    bool Running() const { return running_; }
    std::int32_t Kol_Opros_threads() const { return static_cast<std::int32_t>(threads_.size()); }
    const TOpros_device& Thread(std::int32_t j) const { return *threads_.at(j - 1); }
    // The listeners of the converters and their connected peers; any thread.
    std::vector<TClientModeListenerState> ClientModeListeners() const;
    // Devices left out by the last start (indices in ModBus_dev).
    const std::vector<std::int32_t>& NotPlaced() const { return notPlaced_; }

  private:
    void CreateListener(TOpros_device& thread, std::int32_t port, std::string& errors);

    TModbusTables& t_;
    std::vector<std::unique_ptr<TOpros_device>> threads_;
    mutable std::mutex listenersLock_;  // guards Serv_ch_indy_ for readers on other threads
    std::vector<Tmb_serv_ch_indy_t> Serv_ch_indy_;
    TProzrChannels channels_;
    std::vector<std::int32_t> notPlaced_;
    bool running_ = false;
};

}  // namespace tarvik::modbus

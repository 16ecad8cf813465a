#include "modbus/channels.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace tarvik::modbus {
namespace {

constexpr std::int32_t kMaxTakenBytes = 249;    // of one pass, the rest is dropped
constexpr std::int32_t kQueueCapacity = 500;    // bytes 1..500 of each queue
constexpr std::int32_t kMaxRelayedBytes = 299;  // a longer queue or answer is not relayed
constexpr int kIdlePassMs = 100;
constexpr int kQuietPassMs = 40;
constexpr int kRelayPassMs = 2;

using Clock = std::chrono::steady_clock;

}  // namespace

void TProzrChannels::Start_Prozr_channels(std::string& errors) {
    Stop_Prozr_channels();
    servers_.resize(static_cast<std::size_t>(t_.Kol_List_Of_Sootv) + 1);
    for (std::int32_t c = 1; c <= t_.Kol_List_Of_Sootv; ++c) {
        TList_Of_Sootv& ch = t_.List_Of_Sootv[c];
        {
            std::lock_guard lock(*ch.crit_sect_ls);
            ch.kol_bytes_to_dev = 0;
        }
        {
            std::lock_guard lock(*ch.crit_sect_FROM_dev);
            ch.Kol_bytes_FROM_dev = 0;
        }
        auto server = std::make_unique<TTcpServer>();
        std::string error;
        if (server->Start(
                "0.0.0.0", ch.TCPPort_OUT, 1, [this](TTcpConnection& con) { Prozr_serv_Connect(con); },
                [this](TTcpConnection& con) { Prozr_serv_Execute(con); }, error)) {
            servers_[static_cast<std::size_t>(c)] = std::move(server);
        } else {
            errors += error + " port = " + std::to_string(ch.TCPPort_OUT);
        }
    }
}

void TProzrChannels::Stop_Prozr_channels() {
    for (auto& server : servers_)
        if (server) server->Stop();
    servers_.clear();
}

void TProzrChannels::Prozr_serv_Connect(TTcpConnection& con) const {
    con.Tag = 0;
    for (std::int32_t c = 1; c <= t_.Kol_List_Of_Sootv; ++c)
        if (t_.List_Of_Sootv[c].TCPPort_OUT == con.LocalPort()) con.Tag = c;
}

void TProzrChannels::Prozr_serv_Execute(TTcpConnection& con) {
    if (con.Tag <= 0 || con.Tag > t_.Kol_List_Of_Sootv) {
        con.Pause(kIdlePassMs);
        return;
    }
    TList_Of_Sootv& ch = t_.List_Of_Sootv[con.Tag];
    const TBytes bytes = con.TakePass();
    if (!con.Connected()) return;
    if (!bytes.empty()) {
        bool overflow = false;
        {
            std::lock_guard lock(*ch.crit_sect_ls);
            // A new Modbus TCP request replaces one that was not sent yet.
            if (ch.RTU_TCP == kModbusTcp) ch.kol_bytes_to_dev = 0;
            const auto take = std::min<std::int32_t>(static_cast<std::int32_t>(bytes.size()), kMaxTakenBytes);
            if (ch.kol_bytes_to_dev + take > kQueueCapacity) {
                overflow = true;
            } else {
                std::copy_n(bytes.begin(), take, ch.bytes_to_dev.begin() + ch.kol_bytes_to_dev + 1);
                ch.kol_bytes_to_dev += take;
            }
        }
        if (overflow) {
            con.Close();  // the queue to the device would outgrow its buffer
            return;
        }
    }
    TBytes answer;
    bool empty = false;
    {
        std::lock_guard lock(*ch.crit_sect_FROM_dev);
        const std::int32_t n = ch.Kol_bytes_FROM_dev;
        empty = n == 0;
        if (n >= 1 && n <= kMaxRelayedBytes)
            answer.assign(ch.bytes_FROM_dev.begin() + 1, ch.bytes_FROM_dev.begin() + 1 + n);
        // An answer too long to relay would block the queue for good: it is dropped.
        if (n > 0) ch.Kol_bytes_FROM_dev = 0;
    }
    if (!answer.empty() && con.Connected()) con.Write(answer);
    if (empty) con.Wait(kQuietPassMs);
}

void RelayProzrChannel(TList_Of_Sootv& ch, TMbLine& line, std::int32_t Timeout_Prozr,
                       const std::function<void()>& eachPass, const std::function<bool()>& terminated,
                       const std::function<void(const std::string&)>& log) {
    auto bytesWait = [&ch] {
        std::lock_guard lock(*ch.crit_sect_ls);
        return ch.kol_bytes_to_dev > 0;
    };
    if (!bytesWait()) return;
    auto lastFromClient = Clock::now();
    while (!(terminated && terminated())) {
        TBytes bytes;
        {
            std::lock_guard lock(*ch.crit_sect_ls);
            const std::int32_t n = ch.kol_bytes_to_dev;
            if (n >= 1 && n <= kMaxRelayedBytes) bytes.assign(ch.bytes_to_dev.begin() + 1, ch.bytes_to_dev.begin() + 1 + n);
            if (n > 0) ch.kol_bytes_to_dev = 0;  // a queue too long to send is dropped
        }
        if (!bytes.empty()) {
            lastFromClient = Clock::now();
            line.Now_Not_ModBus_TCP = true;
            if (log) log(" прозр. канал -> " + Hex_dump(bytes));
            line.Send(bytes);
            const TBytes answer = line.Receive();
            const auto n = static_cast<std::int32_t>(answer.size());
            if (n >= 1 && n <= kMaxRelayedBytes) {
                std::lock_guard lock(*ch.crit_sect_FROM_dev);
                const std::int32_t room = kQueueCapacity - ch.Kol_bytes_FROM_dev;
                const std::int32_t take = std::min(room, n);
                std::copy_n(answer.begin(), take, ch.bytes_FROM_dev.begin() + ch.Kol_bytes_FROM_dev + 1);
                ch.Kol_bytes_FROM_dev += take;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRelayPassMs));
        if (eachPass) eachPass();
        const bool quiet = Clock::now() - lastFromClient >= std::chrono::milliseconds(Timeout_Prozr);
        if (quiet && !bytesWait()) break;
    }
    line.Now_Not_ModBus_TCP = false;
}

}  // namespace tarvik::modbus

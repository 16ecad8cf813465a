#include "modbus/polling.h"

#include <algorithm>

#include "platform/logfile.h"

namespace tarvik::modbus {

void NumberTags(TModbusTables& t) {
    std::int32_t counter = 99;
    // The tables grow with the numbers, so a device list of any size is numbered whole.
    auto next = [&](std::int32_t step) {
        counter += step;
        if (counter >= static_cast<std::int32_t>(t.Sootv_Tag_REG.size())) {
            const auto size = std::max<std::size_t>(static_cast<std::size_t>(counter) + 1, 2 * t.Sootv_Tag_REG.size());
            t.Sootv_Tag_REG.resize(size);
            t.Indent.resize(size);
        }
        return counter;
    };
    for (std::int32_t i = 1; i <= t.Kol_ModBus_dev; ++i) {
        TModBus_dev& dev = t.ModBus_dev[i];
        dev.Poz_Alarm = next(2);
        for (std::int32_t j = 1; j <= dev.Kol_Groups_REG_MB; ++j) {
            TREG_MB& group = dev.Group_of_REG[j];
            next(1);
            group.Nachal_NOMER_REG = counter + 1;
            group.Konec_NOMER_REG = counter + group.Kol_TagS;
            for (std::int32_t k = 1; k <= group.Kol_TagS; ++k) {
                TTAG_REG& tag = group.TagS[k];
                tag.Nomer_IN_Values = next(1);
                t.Sootv_Tag_REG[counter] = {i, j, tag.Nomer_Regist, group.Type_OF_REG, tag.Type_4xxx, tag.Rasp_WORDS_r};
            }
        }
    }
}

namespace {

bool SamePath(const TOpros_device& thread, const TModBus_dev& dev) {
    if (dev.tcp_client_mode_c) return thread.RTU_TCP_tcp_cl_mode && thread.Port_Thread == dev.PortTCP;
    if (thread.RTU_TCP_tcp_cl_mode) return false;
    if (dev.RTU_TCP == kModbusRtu) return thread.RTU_TCP_Thread == kModbusRtu && thread.Port == dev.Port;
    return thread.RTU_TCP_Thread != kModbusRtu && thread.Port == dev.IP_adress && thread.Port_Thread == dev.PortTCP;
}

}  // namespace

void TPolling::CreateListener(TOpros_device& thread, std::int32_t port, std::string& errors) {
    Tmb_serv_ch_indy_t entry;
    entry.mb_serv_ch_indy_t = std::make_shared<TTcpServer>();
    entry.PortTCP_t = port;
    entry.link = std::make_shared<TClientModeLink>();
    std::string error;
    if (!StartClientModeListener(entry.mb_serv_ch_indy_t, port, entry.link, error)) {
        errors += error + " port = " + std::to_string(port);
        return;  // the thread's requests go unanswered
    }
    thread.ClientMode = entry.link;
    std::lock_guard lock(listenersLock_);
    Serv_ch_indy_.push_back(std::move(entry));
}

void TPolling::Start_Polling(std::string& errors, const TResultSink& deliver) {
    Stop_Polling();  // the threads of a previous run end before their ports are taken again
    errors.clear();
    NumberTags(t_);
    notPlaced_.clear();
    for (std::int32_t i = 1; i <= t_.Kol_ModBus_dev; ++i) {
        const TModBus_dev& dev = t_.ModBus_dev[i];
        TOpros_device* match = nullptr;
        for (auto& thread : threads_)
            if (SamePath(*thread, dev)) match = thread.get();  // the highest match
        if (match == nullptr && static_cast<std::int32_t>(threads_.size()) < kMaxPollThreads) {
            auto thread = std::make_unique<TOpros_device>();
            thread->Tables = &t_;
            thread->Deliver = deliver;
            thread->Number_of_Thread = static_cast<std::int32_t>(threads_.size()) + 1;
            thread->RTU_TCP_Thread = dev.RTU_TCP;
            thread->Port = dev.RTU_TCP == kModbusRtu ? dev.Port : dev.IP_adress;
            thread->Host_Thread = dev.IP_adress;
            thread->Port_Thread = dev.PortTCP;
            thread->RTU_TCP_tcp_cl_mode = dev.tcp_client_mode_c;
            // A converter's path carries its final name from the start, so a transparent channel
            // named "tcpclient:<port>" finds it.
            thread->Port_Name = dev.tcp_client_mode_c ? "tcpclient:" + std::to_string(dev.PortTCP)
                                : dev.RTU_TCP > 0 ? thread->Port + ":" + std::to_string(dev.PortTCP)
                                                  : thread->Port;
            if (dev.tcp_client_mode_c) CreateListener(*thread, dev.PortTCP, errors);
            match = thread.get();
            threads_.push_back(std::move(thread));
        }
        if (match == nullptr || !match->AddDevice(dev, i, t_.NomerTelefona_dev[i])) {
            notPlaced_.push_back(i);
            plat::LogToFile("Ошибка MB устройство " + dev.Name + " не размещено: " +
                                (match == nullptr ? "больше " + std::to_string(kMaxPollThreads) + " потоков опроса"
                                                  : "больше " + std::to_string(kMaxDevicesInThread) +
                                                        " устройств на " + match->Port_Name),
                            "log_service.txt");
        }
    }
    // The channels are linked to their threads before either runs: their connection threads
    // and the poll threads read the link.
    for (std::int32_t c = 1; c <= t_.Kol_List_Of_Sootv; ++c) {
        TList_Of_Sootv& ch = t_.List_Of_Sootv[c];
        for (auto& thread : threads_) {
            if (thread->Port_Name != ch.Name) continue;
            thread->Nomer_List_Of_Sootv_prozr = c;
            thread->Timeout_Prozr = ch.TimeOut;
            ch.RTU_TCP = thread->RTU_TCP_Thread;
        }
    }
    channels_.Start_Prozr_channels(errors);
    for (auto& thread : threads_) thread->Start();
    running_ = true;
}

void TPolling::Stop_Polling() {
    t_.Writes.Clear();
    running_ = false;
    for (auto& thread : threads_) thread->Terminate();
    channels_.Stop_Prozr_channels();
    for (auto& thread : threads_) thread->WaitFor();
    threads_.clear();
    Free_tcp_cl_mode_servers();
    // A request of this run that no thread served is not served by a later one.
    t_.Writes.Clear();
    t_.Writes.FreeSlot();
}

void TPolling::Free_tcp_cl_mode_servers() {
    std::vector<Tmb_serv_ch_indy_t> listeners;
    {
        std::lock_guard lock(listenersLock_);
        listeners.swap(Serv_ch_indy_);
    }
    for (Tmb_serv_ch_indy_t& entry : listeners) {
        entry.link->SetWake(nullptr);
        entry.mb_serv_ch_indy_t->Stop();
    }
}

std::vector<TClientModeListenerState> TPolling::ClientModeListeners() const {
    std::lock_guard lock(listenersLock_);
    std::vector<TClientModeListenerState> states;
    for (const Tmb_serv_ch_indy_t& entry : Serv_ch_indy_)
        states.push_back({entry.PortTCP_t, entry.mb_serv_ch_indy_t->Peers()});
    return states;
}

}  // namespace tarvik::modbus

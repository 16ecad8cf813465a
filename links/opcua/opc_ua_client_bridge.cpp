/*
 * Runs the server's OPC UA client connections, one worker thread each, and moves values between
 * the library's tags and the tag store. StartOpcUaClients loads the library, builds the connection
 * list and starts the threads. In Execute a thread connects, asks for published changes, stores
 * them, and sends queued commands. WriteOpcUaClientTag can be called from other threads: it only
 * queues, and SendWrites makes the library call. connectionsLock_ guards the connection list, a
 * queueLock each command queue, and stopLock_ the stop signal. StopOpcUaClients must join the
 * threads before the library is freed, because they call its entry points until they end.
 */
#include "links/opcua/opc_ua_client_bridge.h"

#include <algorithm>
#include <cmath>

#include "core/store/store.h"
#include "core/values/source_path.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::links {

namespace {

// The Unix epoch in 100 ns units counted from 1601-01-01, the time scale OPC UA timestamps use.
constexpr std::int64_t kUaTime1970 = 116444736000000000LL;
// Dates here count in days, so one second is 1/86400.
constexpr rtl::TDateTime kSecond = 1.0 / 86400;

// Log text for a CreateClient result. Codes 4 and 8 come from our own wrapper rather than the
// library; an unlisted code is shown by its number.
std::string ConnectResultText(std::int32_t result) {
    switch (result) {
        case 0: return "соединение установлено";
        case 1: return "адрес не opc.tcp://";
        case 2: return "нет соединения с сервером";
        case 3: return "сервер не предлагает точку подключения без защиты или вход этого вида";
        case kUaCreateUnbound: return "нет точки входа create_new_client_dll";
        case 5: return "сервер отказал в сессии";
        case 6: return "сервер отказал во входе: пользователь, пароль или анонимный вход";
        case 7: return "не удалось создать подписку";
        case kUaTextsTooLong: return "пользователь, пароль и адрес не помещаются в 350 байт";
        default: return "ошибка " + std::to_string(result);
    }
}

// Shifting fixes the byte order whatever the host's is: D1 = 0x12345678 gives 12 34 56 78. D4 is
// already bytes and is copied as it stands.
TUaGuidBytes GuidBytes(const core::TGUID& g) {
    TUaGuidBytes b{};
    b[0] = static_cast<std::uint8_t>(g.D1 >> 24);
    b[1] = static_cast<std::uint8_t>(g.D1 >> 16);
    b[2] = static_cast<std::uint8_t>(g.D1 >> 8);
    b[3] = static_cast<std::uint8_t>(g.D1);
    b[4] = static_cast<std::uint8_t>(g.D2 >> 8);
    b[5] = static_cast<std::uint8_t>(g.D2);
    b[6] = static_cast<std::uint8_t>(g.D3 >> 8);
    b[7] = static_cast<std::uint8_t>(g.D3);
    for (std::size_t k = 0; k < 8; ++k) b[8 + k] = g.D4[k];
    return b;
}

std::string Bit(bool b) {
    return b ? "1" : "0";
}

}  // namespace

// Dividing by 10000 turns 100 ns units into milliseconds, dropping the remainder: a time 25000
// units after the epoch becomes 2 ms. A missing timestamp is replaced by the current time.
rtl::TDateTime OpcUaTimeToLocal(std::int64_t uaTime) {
    if (uaTime <= kOpcUaTimeMissing) return rtl::Now();
    return rtl::UnixMsToDateTime((uaTime - kUaTime1970) / 10000);
}

// Returns 1 when the library cannot be loaded, otherwise 0, even if single connections were
// refused; those are only logged. Stopping first lets a second call act as a restart.
std::int32_t TOpcUaClientBridge::StartOpcUaClients(const std::filesystem::path& folder) {
    StopOpcUaClients();
    if (!dll_.Load(folder.empty() ? ProgramDir() : folder)) return 1;
    const core::TProjectSettings& ps = core::ProjectSettings();
    const auto& bound = core::OpcUa_client_tags();
    // Connections are numbered from 1 and element 0 is skipped, so a list of 3 elements allows 2
    // connections. An empty list gives -1, which the loop and the max() below both tolerate.
    std::int32_t count = std::min<std::int32_t>(ps.OpcUa_client_count, static_cast<std::int32_t>(ps.OpcUa_clients.size()) - 1);
    // Connection i uses library number i - 1, so 5000 connections fill exactly 0 to 4999.
    if (count > kUaPluginClientFirst) {
        // The numbers above belong to the plug-ins' clients in the shared library.
        plat::LogToFile("Соединений OPC UA больше " + std::to_string(kUaPluginClientFirst) + ", лишние не запускаются",
                        "ua_cli.txt");
        count = kUaPluginClientFirst;
    }
    if (dll_.create_din_arrays_cli) dll_.create_din_arrays_cli(std::max(count, 0));
    // Must be cleared before the first thread starts, since Pause returns false at once while it
    // is set.
    stopping_ = false;
    active_ = true;
    std::lock_guard lock(connectionsLock_);
    for (std::int32_t i = 1; i <= count; ++i) {
        auto c = std::make_unique<TConnection>();
        c->nom_cli = i;
        c->config = ps.OpcUa_clients[static_cast<std::size_t>(i)];
        c->logFile = "ua_cli" + std::to_string(i) + ".txt";
        // The bound tags also count from 1, so tag j lands in tags[j - 1]; SendWrites relies on
        // that shift.
        if (static_cast<std::size_t>(i) < bound.size())
            for (std::size_t j = 1; j < bound[static_cast<std::size_t>(i)].size(); ++j)
                c->tags.push_back(TTag{bound[static_cast<std::size_t>(i)][j]});
        const std::string& url = c->config.ConnectionString1;
        if (url.rfind("opc.tcp://", 0) != 0) {
            Log(*c, "Адрес не opc.tcp://, соединение не запускается: " + url);
        } else if (c->config.user1.size() + c->config.pwd1.size() + url.size() > static_cast<std::size_t>(kUaTextBuffer)) {
            Log(*c, "Пользователь, пароль и адрес не помещаются в 350 байт, соединение не запускается");
        } else {
            // The raw pointer stays valid when the unique_ptr is moved into the list, and the
            // connection is destroyed only after its thread is joined.
            TConnection* raw = c.get();
            c->thread = std::thread([this, raw] { Execute(*raw); });
        }
        // A refused connection is kept too, without a thread: commands find theirs by position, so
        // leaving one out would shift those after it.
        connections_.push_back(std::move(c));
    }
    return 0;
}

void TOpcUaClientBridge::StopOpcUaClients() {
    {
        // The flag changes under the lock Pause waits with, so a thread about to sleep cannot miss
        // the notification.
        std::lock_guard lock(stopLock_);
        stopping_ = true;
        active_ = false;
    }
    stopSignal_.notify_all();
    // The threads are joined outside the lock: a value a thread stores may run a script whose
    // command comes back to WriteOpcUaClientTag on that same thread. Commands arriving meanwhile
    // find no connection and are refused.
    std::vector<std::unique_ptr<TConnection>> ending;
    {
        // The exclusive lock waits for callers that hold the shared one, so no command is still
        // using a connection when it is taken out.
        std::unique_lock lock(connectionsLock_);
        ending.swap(connections_);
    }
    for (auto& c : ending)
        if (c->thread.joinable()) c->thread.join();
    ending.clear();
    dll_.Free();
}

// Sleeps up to `ms` but wakes early on a stop. True means carry on, false means the caller should
// finish.
bool TOpcUaClientBridge::Pause(int ms) {
    std::unique_lock lock(stopLock_);
    stopSignal_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
    return !stopping_;
}

void TOpcUaClientBridge::Log(const TConnection& c, const std::string& text) const {
    plat::LogToFile(text, c.logFile);
}

void TOpcUaClientBridge::Detail(const TConnection& c, const std::string& text) const {
    if (c.save_log_to_file) Log(c, text);
}

void TOpcUaClientBridge::SetLog(bool on) {
    std::shared_lock lock(connectionsLock_);
    for (auto& c : connections_) c->save_log_to_file = on;
}

// The first connection answers for the whole list, as SetLog switches them together.
bool TOpcUaClientBridge::LogOn() const {
    std::shared_lock lock(connectionsLock_);
    return !connections_.empty() && connections_.front()->save_log_to_file;
}

// One counter per connection in list order: element 0 belongs to nom_cli 1.
std::vector<std::int32_t> TOpcUaClientBridge::WatchDogs() const {
    std::shared_lock lock(connectionsLock_);
    std::vector<std::int32_t> w;
    for (const auto& c : connections_) w.push_back(c->watch_dog);
    return w;
}

// Turns a store command into a queued write. Bad-value marks and tags without an OPC UA binding
// are ignored silently; text that is not a finite number is refused with a log line.
void TOpcUaClientBridge::WriteOpcUaClientTag(std::int32_t nomer, const std::string& text) {
    if (text == "??" || text == "???") return;
    const std::string value = text == "True" ? "1" : text == "False" ? "0" : text;
    const core::Tx2* tag = core::Store().TagAt(nomer);
    if (!tag || tag->Nomer_cli_OPC_UA <= 0 || tag->Nomer_tag_OPC_UA <= 0) return;
    std::shared_lock lock(connectionsLock_);
    const auto cli = static_cast<std::size_t>(tag->Nomer_cli_OPC_UA);
    if (cli > connections_.size()) return;
    TConnection& c = *connections_[cli - 1];
    const std::string name = core::Store().Names.Get(tag->perem);
    double d = 0;
    if (!rtl::TryStrToFloat(value, d) || !std::isfinite(d)) {
        Log(c, "Команда не число, не записываю: тэг=" + name + " val=" + text);
        return;
    }
    TOpcUaWrite w;
    w.tagIndex = tag->Nomer_tag_OPC_UA;
    // The range is tested first because converting an out-of-range double is undefined. 3.9 gives
    // 3, -3.9 gives -3 and 3e9 gives 0, while `value` keeps the full number.
    w.valueInt = d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<std::int32_t>(std::trunc(d)) : 0;
    w.nomer = nomer;
    w.value = d;
    // Taken from the truncated integer: 1.7 gives true, 2 gives false.
    w.valueBool = w.valueInt == 1;
    w.text = text;
    std::lock_guard q(c.queueLock);
    // A full queue refuses the new command and keeps the older ones in order.
    if (c.queue.size() >= kOpcUaWriteQueueMax) {
        Log(c, "Очередь записи полна (250), команда отброшена: тэг=" + name + " val=" + text);
        return;
    }
    c.queue.push_back(std::move(w));
}

// Empties the queue by a swap, so writing the log does not block callers who are adding commands.
void TOpcUaClientBridge::DropQueue(TConnection& c, const char* why) {
    std::deque<TOpcUaWrite> dropped;
    {
        std::lock_guard q(c.queueLock);
        dropped.swap(c.queue);
    }
    for (const auto& w : dropped) {
        const core::Tx2* tag = core::Store().TagAt(w.nomer);
        Log(c, std::string("Не записываю в ") + (tag ? core::Store().Names.Get(tag->perem) : std::string()) + " т.к. " +
                   why + " val=" + w.text);
    }
}

void TOpcUaClientBridge::MarkBad(TConnection& c) {
    for (const auto& t : c.tags) {
        try {
            const rtl::TDateTime now = rtl::Now();
            core::SetNewValueToPeremNomer(t.bound.name, t.bound.nomer, "??", 0.0, 0, 0, now, now);
        } catch (const std::exception& e) {
            Log(c, "Error name=" + t.bound.name + " val=?? " + e.what());
        }
    }
}

// Gives a lost link Timeout_nedostovern seconds to recover before its values turn bad. With 30, a
// loss at 12:00:00 is marked at the first check after 12:00:30, once. After a timely reconnect the
// state is at most 1, which holds the mark back, and a new loss restarts the time.
void TOpcUaClientBridge::CheckDelayedBad(TConnection& c) {
    if (c.UA_CLIENTSTATE > 1 && c.Must_set_bad_status &&
        rtl::Now() > c.last_time_bad_status + c.config.Timeout_nedostovern * kSecond) {
        c.Must_set_bad_status = false;
        MarkBad(c);
    }
}

// Makes one connection attempt: registers the tags, creates the client, then waits. Execute calls
// it again until it succeeds.
bool TOpcUaClientBridge::Connect_to_cli(TConnection& c) {
    c.watch_dog = c.watch_dog >= 0x7FFFFFFC ? 0 : c.watch_dog + 1;
    const std::int32_t cli = c.nom_cli - 1;
    for (std::size_t j = 0; j < c.tags.size(); ++j) {
        TTag& t = c.tags[j];
        // Registers the tag under its index j, the number later reads and writes use. A tag that
        // does not fit keeps its place, so the others' numbers do not shift, and is not tried
        // again.
        if (t.usable && !dll_.AddTag(cli, static_cast<std::int32_t>(j), static_cast<std::uint16_t>(t.bound.ns),
                                     t.bound.kind, t.bound.numeric_id, t.bound.string_id, GuidBytes(t.bound.guid))) {
            t.usable = false;
            Log(c, "Идентификатор узла не помещается в 350 байт, тэг не подключён: " + t.bound.name);
        }
        // Forgets the cached type so that ReadChangedTags asks the library again after the
        // connect.
        t.is_known_type = false;
    }
    Detail(c, "OPCUA_clienst_drivers known_type false");
    Detail(c, "connect_and_create_new_client " + c.config.user1 + " " + c.config.ConnectionString1 + " " +
                  Bit(c.config.IS_PWD));
    std::int32_t result = kUaCreateUnbound;
    if (active_)
        result = dll_.CreateClient(cli, c.config.user1, c.config.pwd1, c.config.ConnectionString1, c.config.IS_PWD);
    // Logged only when the result changes, so an unreachable server does not fill the log with
    // repeats.
    if (result != c.lastConnectResult) {
        Log(c, "create_new_client_dll=" + std::to_string(result) + " " + ConnectResultText(result));
        c.lastConnectResult = result;
    }
    const bool connected = result == 0;
    // This wait also paces the retries, as Execute loops straight back after a failed attempt.
    Pause(1000);
    Detail(c, "is_con=" + Bit(connected));
    if (connected)
        for (auto& t : c.tags) t.is_known_type = false;
    Detail(c, "end of Connect_to_cli " + Bit(connected));
    return connected;
}

void TOpcUaClientBridge::StoreValue(TConnection& c, TTag& t, std::int32_t status, const std::string& text, double value,
                                    bool b, std::int64_t source, std::int64_t server) {
    const bool good = status == 0 || status == 1;
    const std::string stored = good ? text : "??";
    const rtl::TDateTime sourceTime = OpcUaTimeToLocal(source);
    const rtl::TDateTime serverTime = OpcUaTimeToLocal(server);
    try {
        core::SetNewValueToPeremNomer(t.bound.name, t.bound.nomer, stored, good ? value : 0.0, b ? 1 : 0, good ? 192 : 0,
                                      sourceTime, serverTime);
        Detail(c, "тэг=" + t.bound.name + " val=" + stored);
    } catch (const std::exception& e) {
        Log(c, "Error name=" + t.bound.name + " val=" + stored + " td_source=" + rtl::FormatDateTime("", sourceTime) +
                   " " + e.what());
    }
}

void TOpcUaClientBridge::ReadChangedTags(TConnection& c) {
    const std::int32_t cli = c.nom_cli - 1;
    for (std::size_t j = 0; j < c.tags.size(); ++j) {
        const auto k = static_cast<std::int32_t>(j);
        // Without a forced read only changed tags are fetched; if the change query is unbound,
        // none are.
        if (!forcedRead_ && !(dll_.Get_is_changed_tag_dll && dll_.Get_is_changed_tag_dll(cli, k))) continue;
        TTag& t = c.tags[j];
        // The type is asked once per connect, and again on later reads while it is negative.
        if ((!t.is_known_type || t.UA_TYPE_t < 0) && dll_.Get_type_tag_dll) {
            t.UA_TYPE_t = dll_.Get_type_tag_dll(cli, k);
            t.is_known_type = true;
        }
        // An unbound status call yields 2, which StoreValue treats as bad.
        const std::int32_t status = dll_.Get_status_tag_dll ? dll_.Get_status_tag_dll(cli, k) : 2;
        std::string text;
        double value = 0;
        if (t.UA_TYPE_t == 0 && dll_.Get_bool_val_tag_dll) {
            const bool b = dll_.Get_bool_val_tag_dll(cli, k);
            text = Bit(b);
            value = b ? 1 : 0;
        } else if (t.UA_TYPE_t == 5 && dll_.Get_int32_val_tag_dll) {
            const std::int32_t i = dll_.Get_int32_val_tag_dll(cli, k);
            text = std::to_string(i);
            value = i;
        } else if (t.UA_TYPE_t == 10 && dll_.Get_double_val_tag_dll) {
            value = dll_.Get_double_val_tag_dll(cli, k);
            text = rtl::FloatToStr(value);
        } else if (status == 0 || status == 1) {
            continue;  // a type the tags cannot hold
        }
        const std::int64_t source = dll_.Get_source_timesamp_tag_dll ? dll_.Get_source_timesamp_tag_dll(cli, k) : 0;
        const std::int64_t server = dll_.Get_server_timesamp_tag_dll ? dll_.Get_server_timesamp_tag_dll(cli, k) : 0;
        StoreValue(c, t, status, text, value, value == 1, source, server);
    }
}

// Sends at most kOpcUaWritesPerPass commands, so a long queue cannot hold up reading; the rest
// wait for the next pass.
void TOpcUaClientBridge::SendWrites(TConnection& c) {
    const std::int32_t cli = c.nom_cli - 1;
    for (int n = 0; n < kOpcUaWritesPerPass; ++n) {
        TOpcUaWrite w;
        std::size_t left = 0;
        {
            // Held only while taking one command, not during the library call.
            std::lock_guard q(c.queueLock);
            if (c.queue.empty()) return;
            w = std::move(c.queue.front());
            c.queue.pop_front();
            left = c.queue.size();
        }
        if (w.tagIndex < 1 || static_cast<std::size_t>(w.tagIndex) > c.tags.size()) continue;
        const TTag& t = c.tags[static_cast<std::size_t>(w.tagIndex - 1)];
        Detail(c, " write_to_tag_buff tag=" + t.bound.name + " Nomer_tag_OPC_UA=" + std::to_string(w.tagIndex) +
                      " UA_TYPE_t=" + std::to_string(t.UA_TYPE_t) + "  New_zn_double=" + rtl::FloatToStr(w.value) +
                      "  New_zn_bool=" + Bit(w.valueBool) + " Kol_write_to_tag_buff=" + std::to_string(left));
        // A command met while the link is down is logged and lost, not put back.
        if (c.UA_CLIENTSTATE <= 1 && active_ && dll_.write_tag_dll) {
            dll_.write_tag_dll(cli, w.tagIndex - 1, t.UA_TYPE_t, w.value, w.valueInt, w.valueBool);
        } else {
            Log(c, "Не записываю в " + t.bound.name + " т.к. нет связи val=" + w.text);
        }
    }
}

// The thread body of one connection: a start delay, then passes of connect if needed, publish,
// read, pause and write until stopped.
void TOpcUaClientBridge::Execute(TConnection& c) {
    const std::int32_t cli = c.nom_cli - 1;
    c.watch_dog = 0;
    if (!Pause(200)) return;
    // The delay grows with the store: a Total of 7000 waits 100 + 700 = 800 ms.
    if (!Pause(std::abs(core::Store().Total / 70) + 700)) return;
    // Sizes the library's tag array before Connect_to_cli registers tags in it.
    if (dll_.create_din_array_tag) dll_.create_din_array_tag(cli, static_cast<std::int32_t>(c.tags.size()));
    // Values count as bad until the first read replaces them.
    MarkBad(c);
    rtl::TDateTime lastLog = rtl::Now();
    rtl::TDateTime lastActivity = rtl::Now();
    bool minuteChecked = false;
    while (!stopping_) {
        if (rtl::Now() - lastLog > 60 * kSecond) {
            Detail(c, "Периодический лог ");
            lastLog = rtl::Now();
        }
        if (!c.Is_connecting_cli) {
            if (!active_) break;
            Detail(c, "try connect ");
            c.Is_connecting_cli = Connect_to_cli(c);
            Detail(c, "Is_connecting_cli " + Bit(c.Is_connecting_cli));
            // Runs after a successful connect too, so commands queued during the outage do not
            // reach the server late.
            DropQueue(c, "нет связи");
            CheckDelayedBad(c);
            if (!c.Is_connecting_cli) continue;
            c.UA_CLIENTSTATE = 0;
        }
        // Stands unless the publish call below replaces it, so an unbound entry point counts as a
        // lost link.
        c.UA_CLIENTSTATE = 8;
        if (active_ && dll_.Subscriptions_manuallySendPublishRequest_dll)
            c.UA_CLIENTSTATE = dll_.Subscriptions_manuallySendPublishRequest_dll(cli);
        bool activity = false;
        if (active_ && c.UA_CLIENTSTATE > 1) {
            Detail(c, "UA_CLIENTSTATE = " + std::to_string(c.UA_CLIENTSTATE));
            Log(c, "Связь потеряна, UA_CLIENTSTATE = " + std::to_string(c.UA_CLIENTSTATE));
            c.Is_connecting_cli = false;
            c.last_time_bad_status = rtl::Now();
            c.Must_set_bad_status = true;
            Detail(c, "bad_status is Set " + std::to_string(c.nom_cli));
            Detail(c, "Start Delete_server_dll " + std::to_string(c.nom_cli));
            // Removes the old client before the next pass creates a new one under the same number.
            if (dll_.Delete_server_dll) dll_.Delete_server_dll(cli);
            Detail(c, "End Delete_server_dll " + std::to_string(c.nom_cli));
            Detail(c, "Server_deleted !!!");
        } else if (active_) {
            ReadChangedTags(c);
        }
        if (c.UA_CLIENTSTATE <= 1) {
            if (!Pause(50)) break;
            int h = 0, m = 0, s = 0, ms = 0;
            rtl::DecodeTime(rtl::Now(), h, m, s, ms);
            // Compares values once a minute, in seconds 0 and 1. A pass takes about 50 ms, so
            // without minuteChecked the comparison would repeat many times in that window.
            if (s < 2 && !minuteChecked) {
                minuteChecked = true;
                for (auto& t : c.tags) {
                    const core::Tx2* tag = core::Store().TagAt(t.bound.nomer);
                    const double v = tag ? tag->GetValue().AsFloat : 0;
                    if (std::fabs(v - t.Last_value) > 0.001) activity = true;
                    t.Last_value = v;
                }
            } else if (s >= 2) {
                minuteChecked = false;
            }
        } else {
            if (!Pause(250)) break;
            // An outage counts as activity, so the watchdog keeps moving while the link is down.
            activity = true;
        }
        CheckDelayedBad(c);
        if (activity) {
            // Wraps to 0 before the counter could overflow.
            c.watch_dog = c.watch_dog >= 0x7FFFFFFD ? 0 : c.watch_dog + 1;
            lastActivity = rtl::Now();
        } else if (rtl::Now() - lastActivity > 120 * kSecond) {
            Detail(c, " Давно не было изменений opc_ua_cli ");
            lastActivity = rtl::Now();
        }
        SendWrites(c);
    }
    // Ends the session at the server; the library is released once every thread has ended.
    if (dll_.Delete_server_dll) dll_.Delete_server_dll(cli);
}

}  // namespace tarvik::links

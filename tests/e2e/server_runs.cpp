/*
 * Runs the server for a test in one of two ways and watches it from outside. A child process is
 * judged by its log, a server inside the test process by a process-wide flag, and the tag texts
 * come over HTTP in both cases. Inside the process, the parts are built first and entered in
 * process-wide tables, then the service is made and its loop started on a thread. The end must
 * begin with joining that thread, since the loop uses the parts until then.
 */
#include "tests/e2e/server_runs.h"

#include <httplib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/base/start_stop_flags.h"
#include "core/service/service.h"
#include "core/service/services.h"
#include "core/service/shell_calls.h"
#include "core/values/value_consumers.h"
#include "links/modbus_master.h"
#include "iec101_slave/iec101_slaves.h"
#include "iec104_slave/iec104_slave.h"
#include "modbus_slave/slave_server.h"
#include "platform/home.h"
#include "platform/mainloop.h"
#include "scripting/server_scripts.h"
#include "web/operators/script_answers.h"
#include "platform/platform_ini.h"
#include "platform/rtl/codepage.h"
#include "slave_channels/client_channels.h"
#include "tests/peers/loopback_http.h"
#include "web/diagnostic/diag_router.h"
#include "web/operators/web_main.h"

namespace tarvik::e2e {
namespace {

constexpr std::size_t kNamesPerRequest = 100;  // getval.json answers at most 101 names

}  // namespace

// A file that cannot be opened gives an empty string, so a log not yet written counts as having no
// bytes.
std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> GetTagTexts(int webPort, const std::vector<std::string>& names) {
    std::map<std::string, std::string> texts;
    httplib::Client client = peers::LoopbackClient(webPort);
    // Asks in batches: 250 names take three requests, of 100, 100 and 50. No names mean no request
    // and an empty map.
    for (std::size_t from = 0; from < names.size(); from += kNamesPerRequest) {
        std::string path = "/getval.json?";
        for (std::size_t i = from; i < names.size() && i < from + kNamesPerRequest; ++i)
            path += (i > from ? "&val%5B%5D=" : "val%5B%5D=") + httplib::detail::encode_query_param(names[i]);
        const auto reply = client.Get(path);
        // Drops the batches already read as well, so a partial map is not taken for a full answer.
        if (!reply || reply->status != 200) return {};
        const auto json = nlohmann::json::parse(reply->body, nullptr, false);
        if (json.is_discarded() || !json.contains("val")) return {};
        for (const auto& [name, value] : json["val"].items())
            texts[name] = value.is_string() ? value.get<std::string>() : value.dump();
    }
    return texts;
}

// If T1 should show 5 but shows 4, the line is "T1: 4 (5)". Lines come in the order of the names,
// as the map sorts them.
std::string TagMismatches(int webPort, const std::map<std::string, std::string>& want) {
    std::vector<std::string> names;
    for (const auto& [name, text] : want) names.push_back(name);
    const auto got = GetTagTexts(webPort, names);
    std::string out;
    for (const auto& [name, text] : want) {
        const auto it = got.find(name);
        const std::string shown = it == got.end() ? "<none>" : it->second;
        if (shown != text) out += name + ": " + shown + " (" + text + ")\n";
    }
    return out;
}

std::string WaitForTexts(int webPort, const std::map<std::string, std::string>& want,
                         std::chrono::milliseconds limit) {
    std::string left;
    // Each poll overwrites `left`, so after a timeout it holds the mismatches of the last poll.
    peers::WaitUntil([&] { return (left = TagMismatches(webPort, want)).empty(); }, limit, 50ms);
    return left;
}

// The tag and value go out as given, without encoding or a login.
int PostCommand(int webPort, const std::string& tag, const std::string& value) {
    httplib::Client client = peers::LoopbackClient(webPort);
    const auto reply = client.Post("/control.php", tag + "&" + value, "text/plain; charset=UTF-8");
    return reply ? reply->status : 0;
}

bool FullStartLogged(const std::filesystem::path& home, std::size_t from) {
    // The log is searched as raw bytes, so the wanted line is converted to the ANSI code page,
    // once.
    static const std::string kFullStart = rtl::Utf8ToAnsi(" Полный запуск \r\n");
    return ReadFileBytes(home / "log_service.txt").find(kFullStart, from) != std::string::npos;
}

// --- The program

TDaemon::TDaemon(const std::string& program, const std::filesystem::path& home)
    : home_(home),
      logFrom_(ReadFileBytes(home / "log_service.txt").size()),
      process_(program, {"--dir", home.string()}) {}

// A test that returns early thus leaves no server running.
TDaemon::~TDaemon() {
    Stop();
}

// Polling also ends when the process does, so a failed start need not use up the limit. The second
// look at the log tells the two apart. Lines of earlier runs do not count, as logFrom_ was taken
// before the process started.
bool TDaemon::WaitFullStart(std::chrono::milliseconds limit) {
    return peers::WaitUntil([&] { return FullStartLogged(home_, logFrom_) || !process_.Running(); }, limit,
                            20ms) &&
           FullStartLogged(home_, logFrom_);
}

int TDaemon::Stop() {
    const int status = process_.Stop(SIGTERM, 60000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void TDaemon::Kill() {
    process_.Stop(SIGKILL, 10000);
}

// --- The service in process

// The parts and their wiring follow main() of tarviksrv.
struct TInProcessServer::TParts {
    // Comes first because later members take references to it; members are destroyed in reverse
    // order, so it outlives them.
    plat::TMainLoop loop;
    web::TWebMain operators;
    web::TWebDiagnostic web{operators};
    links::TServerModbusMaster modbusMaster{loop};
    links::mqtt::TMqttExchange mqtt;
    links::TOpcUaServerBridge opcUa;
    links::TOpcUaClientBridge opcUaClients;
    links::TServerLinks links{modbusMaster, &mqtt};
    links::TServerLinksOut linksOut{mqtt, &opcUa, &opcUaClients};
    links::TPluginHost plugins;
    modbus_slave::TModbusSlaveServer modbusSlave{&loop};
    iec101::TIec101SlaveServer iec101Slaves;
    scripting::TServerScripts scripts;
    iec104_slave::TIec104Slave iec104{&loop};
    slave_channels::TClientChannels channels;
    core::TShellCalls calls;
    // Made late, once the tables of services and consumers are set.
    std::unique_ptr<core::Ttarvikscada> service;
    std::thread thread;
};

TInProcessServer::TInProcessServer(const std::filesystem::path& home) : parts_(std::make_unique<TParts>()) {
    // platform.ini lies in the home folder, so the folder is set before the file is loaded.
    plat::SetHomeDir(home);
    plat::LoadPlatformIni();
    TParts& p = *parts_;
    core::TServices services;
    services.web = &p.web;
    services.modbus_master = &p.modbusMaster;
    p.links.SetPluginHost(&p.plugins);
    p.links.SetOpcUaServer(&p.opcUa);
    p.links.SetOpcUaClients(&p.opcUaClients);
    services.links = &p.links;
    services.modbus_slave = &p.modbusSlave;
    services.iec101 = &p.iec101Slaves;
    services.scripts = &p.scripts;
    web::Set_web_script_hosts(&p.scripts);
    services.iec104 = &p.iec104;
    services.channels = &p.channels;
    core::SetServices(services);
    core::TValueConsumers consumers;
    consumers.modbus_master = &p.modbusMaster;
    consumers.modbus_slave_map = &p.modbusSlave.Map();
    consumers.links = &p.linksOut;
    consumers.iec101 = &p.iec101Slaves;
    consumers.scripts = &p.scripts;
    consumers.iec104 = &p.iec104;
    core::SetValueConsumers(consumers);
    p.service = std::make_unique<core::Ttarvikscada>(p.loop, p.calls);
    core::Ttarvikscada& service = *p.service;
    // The handlers hold a reference to the service, so they can be set only after it is made.
    p.channels.SetEvents({[&service](int n) { service.On_Connect_Main(n); },
                          [&service](int n) { service.On_DisConnect_Main(n); },
                          [&service](int n, const core::TBytes& b) { service.On_Read_Main(n, b); }});
    // The start is posted before Run, so it executes on the loop's thread and the constructor does
    // not wait for it. `p` refers to a heap object and stays valid after the constructor returns.
    p.thread = std::thread([&p] {
        p.loop.Post([&p] { p.service->RunServiceHandlers(); });
        p.loop.Run();
    });
}

// The loop's thread ends first. The service then goes while the other parts still exist, and the
// process-wide tables are cleared before the parts they point to are destroyed.
TInProcessServer::~TInProcessServer() {
    Stop();
    web::Set_web_script_hosts(nullptr);
    parts_->service.reset();
    core::ResetServices();
    core::ResetValueConsumers();
}

bool TInProcessServer::WaitFullStart(std::chrono::milliseconds limit) {
    return peers::WaitUntil([] { return core::Server_started.load(); }, limit);
}

void TInProcessServer::Stop() {
    TParts& p = *parts_;
    // A second call does nothing, so the destructor may follow an explicit Stop.
    if (!p.thread.joinable()) return;
    const auto controller = p.service->GetServiceController();
    // The stop request is handled on the loop's thread, like the start; the join then waits
    // without a limit.
    p.loop.Post([controller] { controller(core::Ttarvikscada::kControlStop); });
    p.thread.join();
}

const links::TServerModbusMaster& TInProcessServer::ModbusMaster() const {
    return parts_->modbusMaster;
}

// Linux lists one entry per thread there, the calling one included.
int ThreadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace tarvik::e2e

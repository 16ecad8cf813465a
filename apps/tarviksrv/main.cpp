// tarviksrv: the runtime server, a foreground daemon. `--dir DIR` names its home folder
// (default: the executable's folder, or TARVIK_HOME). SIGTERM and SIGINT stop the service; a
// second one while the stop hangs ends the process at once. Exit codes: 0 stopped, 1 the start
// failed or the values could not be saved at stop, 2 wrong arguments, 3 another server holds the
// home folder.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/service_state.h"
#include "core/service/saved_state.h"
#include "core/service/service.h"
#include "core/service/services.h"
#include "core/service/shell_calls.h"
#include "core/values/value_consumers.h"
#include "iec101_slave/iec101_slaves.h"
#include "iec104_slave/iec104_slave.h"
#include "iec61850/iec61850_bridge.h"
#include "links/modbus_master.h"
#include "modbus_slave/slave_server.h"
#include "platform/home.h"
#include "platform/instance_lock.h"
#include "platform/logfile.h"
#include "platform/mainloop.h"
#include "platform/platform_ini.h"
#include "scripting/server_scripts.h"
#include "slave_channels/client_channels.h"
#include "web/diagnostic/diag_router.h"
#include "web/operators/script_answers.h"
#include "web/operators/web_main.h"

namespace {

using namespace tarvik;

int Usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr, "usage: tarviksrv [--dir DIR]\n");
    return code;
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Stop requests are taken by a thread of their own (every other thread blocks the signals), so a
// second request is seen even while the main loop hangs in the stop path.
class TStopSignals {
  public:
    explicit TStopSignals(std::function<void()> onStop)
        : onStop_(std::move(onStop)), thread_([this] { Watch(); }) {}
    ~TStopSignals() {
        done_ = true;
        thread_.join();
    }
    TStopSignals(const TStopSignals&) = delete;
    TStopSignals& operator=(const TStopSignals&) = delete;

  private:
    void Watch() {
        const sigset_t set = StopSignals();
        int requests = 0;
        while (!done_) {
            const timespec poll{0, 100'000'000};  // looks at done_ ten times a second
            if (sigtimedwait(&set, nullptr, &poll) < 0) continue;
            if (++requests == 1) {
                onStop_();
                continue;
            }
            static const char kText[] = "tarviksrv: second stop request, ending at once\n";
            [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
            core::LogToFile3("Повторный запрос остановки: аварийное завершение", "log_service.txt");
            _exit(1);
        }
    }

    std::function<void()> onStop_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

int Run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const int dir = plat::TakeHomeDirOption("tarviksrv", argc, argv, i);
        if (dir < 0) return 2;
        if (dir > 0) continue;
        const std::string_view arg = argv[i];
        return Usage(arg == "--help" || arg == "-h" ? 0 : 2);
    }
    // One server per home folder, before anything reads or writes there: a second server would
    // bind the same ports, poll the same devices and write the same files.
    plat::TInstanceLock instance;
    pid_t holder = 0;
    std::string lockError;
    if (!instance.Take(plat::HomeDir(), holder, lockError)) {
        std::fprintf(stderr, "tarviksrv: %s\n", lockError.c_str());
        plat::Journal("tarviksrv: " + lockError, true);
        return 3;
    }
    plat::LoadPlatformIni();

    plat::TMainLoop loop;

    // The subsystems plug their implementations in here as they are built; until then the
    // service calls their do-nothing defaults.
    web::TWebMain operatorsService;
    web::TWebDiagnostic webService(operatorsService);  // adds the diagnostic router
    core::TServices services;
    services.web = &webService;
    links::TServerModbusMaster modbusMaster(loop);
    links::mqtt::TMqttExchange mqttExchange;
    links::TOpcUaServerBridge opcUaServer;
    links::TOpcUaClientBridge opcUaClients;
    links::TServerLinks linksService(modbusMaster, &mqttExchange);
    linksService.SetOpcUaServer(&opcUaServer);
    linksService.SetOpcUaClients(&opcUaClients);
    links::TServerLinksOut linksOut(mqttExchange, &opcUaServer, &opcUaClients);
    links::TPluginHost pluginHost;
    linksService.SetPluginHost(&pluginHost);
    services.modbus_master = &modbusMaster;
    services.links = &linksService;
    modbus_slave::TModbusSlaveServer modbusSlave(&loop);
    services.modbus_slave = &modbusSlave;
    iec101::TIec101SlaveServer iec101Slaves;
    services.iec101 = &iec101Slaves;
    iec61850::TIec61850Bridge iec61850Bridge;
    services.iec61850 = &iec61850Bridge;
    scripting::TServerScripts scripts;
    services.scripts = &scripts;
    web::Set_web_script_hosts(&scripts);
    iec104_slave::TIec104Slave iec104Station(&loop);
    services.iec104 = &iec104Station;
    slave_channels::TClientChannels channels;
    services.channels = &channels;
    core::SetServices(services);
    core::TValueConsumers consumers;
    consumers.modbus_master = &modbusMaster;
    consumers.links = &linksOut;
    consumers.modbus_slave_map = &modbusSlave.Map();
    consumers.iec101 = &iec101Slaves;
    consumers.iec61850 = &iec61850Bridge;
    consumers.scripts = &scripts;
    consumers.iec104 = &iec104Station;
    core::SetValueConsumers(consumers);

    core::TShellCalls calls;
    core::Ttarvikscada service(loop, calls);
    channels.SetEvents({[&](int n) { service.On_Connect_Main(n); }, [&](int n) { service.On_DisConnect_Main(n); },
                        [&](int n, const core::TBytes& b) { service.On_Read_Main(n, b); }});
    const auto controller = service.GetServiceController();
    TStopSignals signals([&] { loop.Post([&] { controller(core::Ttarvikscada::kControlStop); }); });

    // The handlers run as the loop's first work, so the channel threads that ServiceStart creates
    // already find the loop running when they hand work over with Synchronize.
    bool failed = false;
    loop.Post([&] { failed = !service.RunServiceHandlers(); });
    loop.Run();
    web::Set_web_script_hosts(nullptr);
    plat::FlushLogRepeats();
    if (failed)
        std::fprintf(stderr, "tarviksrv: the service did not start (see error_s.log in %s)\n",
                     plat::HomeDir().c_str());
    if (core::Values_save_failed_at_stop)
        std::fprintf(stderr, "tarviksrv: the tag values could not be saved (see log_service.txt in %s)\n",
                     plat::HomeDir().c_str());
    return failed || core::Values_save_failed_at_stop ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread exists, so that every thread inherits the mask and only the
    // watcher of TStopSignals takes them.
    const sigset_t stop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    plat::TMainLoop::SetExceptionHook(core::ApplicationEvents1Exception);
    try {
        return Run(argc, argv);
    } catch (...) {
        plat::TMainLoop::ReportCurrentException("tarviksrv");
        return 1;
    }
}

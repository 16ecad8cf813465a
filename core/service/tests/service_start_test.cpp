// The service's components, its start and execute handlers, and the callbacks of the outgoing
// channel threads.
#include <stdexcept>

#include "core/project/project_file.h"
#include "core/service/tests/service_fixture.h"

namespace tarvik::core::testing {
namespace {

struct RecordingStation : TIec104Station {
    std::vector<std::string> calls;
    void SetLogOptions(std::uint32_t mask) override {
        calls.push_back("SetLogOptions " + std::to_string(mask));
    }
    void Iec104ChannelConnect(int channel, const std::string& name) override {
        calls.push_back("connect " + std::to_string(channel) + " " + name);
    }
    void Iec104ChannelDisconnect(int channel, const std::string& name) override {
        calls.push_back("disconnect " + std::to_string(channel) + " " + name);
    }
    void Iec104ChannelRead(int channel, const TBytes& data) override {
        calls.push_back("read " + std::to_string(channel) + " " + rtl::FromBytes(data));
    }
};

struct RecordingSlave : TModbusSlave {
    std::vector<std::string> calls;
    void ChannelRead(int slave, const TBytes& data) override {
        calls.push_back("read " + std::to_string(slave) + " " + rtl::FromBytes(data));
    }
};

class ServiceStartTest : public ServiceFixture {
  protected:
    ServiceStartTest() { SetServices({nullptr, nullptr, &station_, &slave_}); }
    void WriteLoadIni(const std::string& text) {
        std::ofstream(home_ / "load.ini", std::ios::binary) << text;
    }

    RecordingStation station_;
    RecordingSlave slave_;
    plat::TMainLoop loop_;
    TRecordingCalls calls_;
    Ttarvikscada service_{loop_, calls_};
};

TEST_F(ServiceStartTest, ComponentsHaveTheirDesignSettings) {
    struct Case {
        const char* name;
        const plat::TTimer& timer;
        int interval;
        bool enabled;
    };
    const Case timers[] = {
        {"Timer_ModBus_TCP", service_.Timer_ModBus_TCP, 80, true},
        {"TimerShow", service_.TimerShow, 200, false},
        {"TimerCommand", service_.TimerCommand, 60, true},
        {"ReadOPC_WD", service_.ReadOPC_WD, 1000, false},
        {"Timer1", service_.Timer1, 1000, false},
        {"Timer_ModBus_TCP2", service_.Timer_ModBus_TCP2, 80, true},
        {"Timer_Bufer", service_.Timer_Bufer, 70, true},
    };
    for (const Case& c : timers) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.timer.Interval(), c.interval);
        EXPECT_EQ(c.timer.Enabled(), c.enabled);
    }
    for (const TServerSocket* socket :
         {&service_.ServerSocket_for_server, &service_.ServerSocket_for_device, &service_.ServerSocket_MB,
          &service_.ServerSocket_IEC_104, &service_.ServerSocket_MB2}) {
        EXPECT_FALSE(socket->Active);
        EXPECT_EQ(socket->Port, 0);
    }
}

TEST_F(ServiceStartTest, ExecuteRunsStartAllBetweenStatusAndReadyThenEnablesTimer1) {
    gClock += 1.0;  // the watchdog time is taken from the clock
    service_.ServiceExecute();

    EXPECT_EQ(calls_.log, (std::vector<std::string>{"ReportStatus", "Start_all_subsystems", "ReportReady"}));
    EXPECT_TRUE(service_.Timer1.Enabled());
    EXPECT_EQ(Shell().Last_watchdog_run, gClock);
    EXPECT_FALSE(loop_.Stopped());
}

TEST_F(ServiceStartTest, StopBeforeExecuteSkipsStartAllAndEndsTheService) {
    service_.ServiceStop();
    EXPECT_TRUE(loop_.SynchronizeClosed());
    service_.ServiceExecute();

    EXPECT_EQ(calls_.log, (std::vector<std::string>{"ReportStopping", "Stop_all_subsystems"}));
    EXPECT_FALSE(service_.Timer1.Enabled());
    EXPECT_TRUE(loop_.Stopped());
    EXPECT_EQ(service_.PassCounter(), 0);
}

TEST_F(ServiceStartTest, AFailedStartOrExecuteRunsStopAllAndStopsTheLoop) {
    plat::TMainLoop::SetExceptionHook(ApplicationEvents1Exception);
    struct Case {
        const char* failing;
        bool started_all;
    };
    for (const Case& c : {Case{"Read_project_file", false}, Case{"Start_all_subsystems", true}}) {
        SCOPED_TRACE(c.failing);
        plat::TMainLoop loop;
        TRecordingCalls calls;
        calls.throwers = {{c.failing, [] { throw std::runtime_error("bad start"); }}};
        // Stop-all failing as well changes nothing: the loop is stopped all the same.
        calls.throwers["Stop_all_subsystems"] = [] { throw std::runtime_error("bad stop"); };
        Ttarvikscada service(loop, calls);

        EXPECT_FALSE(service.RunServiceHandlers());
        EXPECT_EQ(calls.Count("Start_all_subsystems"), c.started_all ? 1 : 0);
        EXPECT_EQ(calls.Count("Stop_all_subsystems"), 1);
        EXPECT_EQ(calls.Count("ReportReady"), 0);
        EXPECT_TRUE(loop.Stopped());
        EXPECT_TRUE(loop.SynchronizeClosed());
        service.ServiceStop();  // a later stop request runs nothing again
        EXPECT_EQ(calls.Count("Stop_all_subsystems"), 1);
    }
    plat::TMainLoop::SetExceptionHook(nullptr);
    const std::string errors = FileText("error_s.log");
    EXPECT_NE(errors.find(": bad start . Class Name = std::runtime_error"), std::string::npos) << errors;
    EXPECT_NE(errors.find(": bad stop . Class Name = std::runtime_error"), std::string::npos) << errors;
}

TEST_F(ServiceStartTest, StartReadsTheProjectAndLogsInTheAnsiCodePage) {
    service_.ServiceStart();

    EXPECT_EQ(calls_.log,
              (std::vector<std::string>{"EventLog Cтарт сервиса \"TarvikVezur\"", "Read_project_file",
                                        "Start_scheme_thread", "Create_client_threads"}));
    EXPECT_EQ(Project_file_name, (home_ / "main.gpr").string());
    const std::string bytes = FileBytes("log_service.txt");
    // "Cтарт сервиса" with a Latin C, then the other two lines, each ending in CR LF.
    for (const char* line : {" C\xf2\xe0\xf0\xf2 \xf1\xe5\xf0\xe2\xe8\xf1\xe0\r\n",
                             " \xea\xee\xed\xf4\xe8\xe3\xf3\xf0\xe0\xf6\xe8\xff "
                             "\xef\xf0\xee\xf7\xe8\xf2\xe0\xed\xe0\r\n",
                             " SVG\r\n"})
        EXPECT_NE(bytes.find(line), std::string::npos) << line;
    EXPECT_FALSE(Shell().savelog);
    EXPECT_TRUE(station_.calls.empty());
}

TEST_F(ServiceStartTest, SavelogOfLoadIniSwitchesTheIecLogOptionsOn) {
    WriteLoadIni("[savelog]\r\nsavelog=1\r\n");
    service_.ServiceStart();
    EXPECT_TRUE(Shell().savelog);
    EXPECT_EQ(station_.calls, (std::vector<std::string>{"SetLogOptions 1048575"}));
}

TEST_F(ServiceStartTest, FailuresOfTheStartStillLogSvgAndLeaveTheHandler) {
    struct Case {
        const char* failing;
        bool channels_created;
    };
    for (const Case& c : {Case{"Read_project_file", false}, Case{"Start_scheme_thread", true}}) {
        SCOPED_TRACE(c.failing);
        calls_.log.clear();
        calls_.throwers = {{c.failing, [] { throw std::runtime_error("bad"); }}};
        std::filesystem::remove(home_ / "log_service.txt");

        EXPECT_THROW(service_.ServiceStart(), std::runtime_error);
        EXPECT_EQ(calls_.Count("Create_client_threads"), c.channels_created ? 1 : 0);
        const std::string log = FileText("log_service.txt");
        EXPECT_NE(log.find(" SVG\r\n"), std::string::npos);
        EXPECT_EQ(log.find("конфигурация прочитана") != std::string::npos, c.channels_created);
    }
}

TEST_F(ServiceStartTest, ChannelCallbacksReachTheStationOnlyFromThread3) {
    Shell().savelog = true;
    for (int n : {1, 2}) {
        service_.On_Connect_Main(n);
        service_.On_DisConnect_Main(n);
    }
    EXPECT_TRUE(station_.calls.empty());
    EXPECT_EQ(FileBytes("iec_tcp_cli1.txt"), "");

    service_.On_Connect_Main(3);
    service_.On_DisConnect_Main(3);
    EXPECT_EQ(station_.calls,
              (std::vector<std::string>{"connect 3 Client_iec_104", "disconnect 3 Client_iec_104"}));
    const std::string log = FileText("iec_tcp_cli1.txt");
    EXPECT_NE(log.find("12:00:00 On_Connect_Main  3\r\n"), std::string::npos);
    EXPECT_NE(log.find("12:00:00 END On_Connect_Main  3\r\n"), std::string::npos);
    EXPECT_NE(log.find("12:00:00 On_DisConnect_Main  3\r\n"), std::string::npos);
}

TEST_F(ServiceStartTest, ChannelBytesGoToSlavesOneAndTwoAndTheStation) {
    for (int n : {1, 2, 3, 4}) service_.On_Read_Main(n, rtl::ToBytes("x" + std::to_string(n)));
    EXPECT_EQ(slave_.calls, (std::vector<std::string>{"read 1 x1", "read 2 x2"}));
    EXPECT_EQ(station_.calls, (std::vector<std::string>{"read 3 x3"}));
}

}  // namespace
}  // namespace tarvik::core::testing

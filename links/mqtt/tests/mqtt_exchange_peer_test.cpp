// The server's MQTT tag exchange against Debian's mosquitto on loopback: messages into tag values,
// commands and changes out to topics, a lost broker, per-broker diagnostics and the republish of
// steady values.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "core/values/command_path.h"
#include "core/values/source_path.h"
#include "core/values/value_consumers.h"
#include "links/mqtt/mqtt_exchange.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"
#include "tests/peers/mosquitto_peer.h"
#include "tests/peers/wait.h"

namespace tarvik::links::mqtt {
namespace {

using peers::TMosquittoPeer;
using peers::WaitUntil;

std::atomic<double> gClock{0};

// Threads of this process whose nice value is `nice` (field 19 of /proc/self/task/<tid>/stat).
int ThreadsWithNice(int nice) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
            if (i == 19 && field == std::to_string(nice)) ++count;
        }
    }
    return count;
}
rtl::TDateTime TestNow() { return gClock.load(); }

// The value paths hand MQTT publishing to the exchange, as the server wires it.
class TLinksToExchange final : public core::TLinksOut {
  public:
    explicit TLinksToExchange(TMqttExchange& x) : x_(x) {}
    void MqttPublishTag(std::int32_t nomer, const std::string& value, bool fromChangeHandler) override {
        x_.MqttPublishTag(nomer, value, fromChangeHandler);
    }

  private:
    TMqttExchange& x_;
};

class MqttExchangePeerTest : public ::testing::Test {
  protected:
    MqttExchangePeerTest() {
        home_ = std::filesystem::temp_directory_path() / ("tarvik_mqttx_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        core::Store().Reset();
        core::ProjectSettings().Reset();
        core::ValueConsumers();
        core::TValueConsumers consumers;
        consumers.links = &linksOut_;
        core::SetValueConsumers(consumers);
    }
    ~MqttExchangePeerTest() override {
        exchange_.StopMqtt();
        core::System_running = false;
        rtl::SetNowSource(nullptr);
        core::ResetValueConsumers();
        core::Store().Reset();
        core::ProjectSettings().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    static void AddBroker(const std::string& name, int port, const std::string& user = "",
                          const std::string& password = "") {
        core::TProjectSettings& ps = core::ProjectSettings();
        if (ps.Mqtt_brokers.empty()) ps.Mqtt_brokers.resize(1);
        core::Tmqtt_poll b;
        b.Name = name;
        b.IP_addr = "127.0.0.1";
        b.Port = port;
        b.User1 = user;
        b.Password1 = password;
        b.ClientID1 = "tarvik_" + name;
        b.Keep_alive = 60;
        ps.Mqtt_brokers.push_back(b);
        ps.Mqtt_broker_count = static_cast<std::int32_t>(ps.Mqtt_brokers.size()) - 1;
    }
    // A tag; of kind 126 on `broker` when it is given, else internal.
    static core::Tx2& AddTag(const std::string& name, const std::string& broker = "", const std::string& topic = "") {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.slot = broker.empty() ? core::kSlotInternal : core::kSlotMqtt;
        t.AppName = broker;
        t.TopicName = topic;
        t.SetValue({.Text = "0", .AsFloat = 0, .Quality = core::kQualityGood});
        return t;
    }
    static std::string Text(const std::string& name) {
        const auto n = core::FindTagNomer(name);
        return n > 0 ? core::Store().Tags[n].GetText() : "<no tag>";
    }
    static std::int32_t Nomer(const std::string& name) { return core::FindTagNomer(name); }
    static bool TextIs(const std::string& name, const std::string& text) {
        return WaitUntil([&] { return Text(name) == text; });
    }
    static void Change(const std::string& name, const std::string& text) {
        core::SetNewValueToPeremNomer(name, Nomer(name), text, 0, 0, core::kQualityGood, rtl::Now(), rtl::Now());
    }
    bool Subscribed() {
        return broker_.WaitSubscribed("tarvik_plant");
    }
    std::string MqttLog() const {
        std::ifstream in(home_ / "log_mqtt.txt");
        return rtl::AnsiToUtf8(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }

    std::filesystem::path home_;
    TMosquittoPeer broker_;
    TMqttExchange exchange_{TMqttExchangeOptions{.republishPeriodMs = 20}};
    TLinksToExchange linksOut_{exchange_};
};

TEST_F(MqttExchangePeerTest, MessagesBecomeTagValues) {
    AddBroker("plant", broker_.AnonymousPort());
    AddTag("t1", "plant", "plant/t1");
    AddTag("t2", "plant", "plant/json").Path = "t";
    AddTag("h2", "plant", "plant/json").Path = "h";  // the same topic, another key
    core::Tx2& d1 = AddTag("d1", "plant", "plant/d1");
    d1.diskr_perem = true;
    d1.mqtt_payload_true = "true";
    d1.mqtt_payload_false = "false";
    exchange_.StartMqtt();
    ASSERT_TRUE(Subscribed());
    ASSERT_TRUE(WaitUntil([&] { return broker_.Log().find("tarvik_plant 0 plant/d1") != std::string::npos; }));

    ASSERT_EQ(broker_.Pub({"-t", "plant/t1", "-m", "T=23.5C"}), 0);
    EXPECT_TRUE(TextIs("t1", "23.5"));
    EXPECT_EQ(core::Store().Tags[Nomer("t1")].GetValue().Quality, core::kQualityGood);
    ASSERT_EQ(broker_.Pub({"-t", "plant/json", "-m", R"({"t": 21.5, "h": 40})"}), 0);
    EXPECT_TRUE(TextIs("t2", "21.5"));
    EXPECT_TRUE(TextIs("h2", "40"));
    ASSERT_EQ(broker_.Pub({"-t", "plant/d1", "-m", "true"}), 0);
    EXPECT_TRUE(TextIs("d1", "1"));
    ASSERT_EQ(broker_.Pub({"-t", "plant/d1", "-m", "false"}), 0);
    EXPECT_TRUE(TextIs("d1", "0"));

    // 300 KB of text before the number.
    const auto file = home_ / "big.txt";
    std::ofstream(file, std::ios::binary) << std::string(300 * 1024, 'x') << "T=7.25C";
    ASSERT_EQ(broker_.Pub({"-t", "plant/t1", "-f", file.string()}), 0);
    EXPECT_TRUE(TextIs("t1", "7.25"));

    // What cannot be read as configured: bad, never a good -1.
    ASSERT_EQ(broker_.Pub({"-t", "plant/json", "-m", "21.5"}), 0);
    EXPECT_TRUE(TextIs("t2", "??"));
    EXPECT_EQ(core::Store().Tags[Nomer("t2")].GetValue().Quality, core::kQualityBad);
    ASSERT_EQ(broker_.Pub({"-t", "plant/t1", "-m", "abc"}), 0);
    EXPECT_TRUE(TextIs("t1", "??"));
    ASSERT_EQ(broker_.Pub({"-t", "plant/d1", "-m", "on"}), 0);
    EXPECT_TRUE(TextIs("d1", "??"));
}

TEST_F(MqttExchangePeerTest, CommandsAndChangesArePublished) {
    AddBroker("plant", broker_.AnonymousPort());
    core::Tx2& d1 = AddTag("d1", "plant", "plant/d1");
    d1.diskr_perem = true;
    d1.mqtt_payload_true = "ON";
    d1.mqtt_payload_false = "OFF";
    d1.mqtt_topic_pub = "plant/d1/set";
    core::Tx2& own = AddTag("own", "plant", "plant/own");
    own.mqtt_pub = "plant";  // never published back to the broker it comes from
    core::Tx2& loc = AddTag("loc");
    loc.mqtt_pub = "plant";
    loc.mqtt_topic_pub = "plant/loc";
    exchange_.StartMqtt();
    EXPECT_FALSE(own.is_mqtt_publish_retrans);
    EXPECT_TRUE(loc.is_mqtt_publish_retrans);
    ASSERT_TRUE(Subscribed());

    auto commands = broker_.Sub({"-i", "cmd_sub", "-t", "plant/d1/set", "-C", "1"});
    ASSERT_TRUE(broker_.WaitSubscribed("cmd_sub"));
    core::SetNewValueToPerem("d1", "1");
    EXPECT_EQ(commands->ReadLine(60000), "ON");

    auto changes = broker_.Sub({"-i", "chg_sub", "-v", "-t", "plant/#"});
    ASSERT_TRUE(broker_.WaitSubscribed("chg_sub"));
    Change("loc", "42");
    Change("own", "7");
    Change("loc", "43");
    EXPECT_EQ(changes->ReadLine(60000), "plant/loc 42");
    EXPECT_EQ(changes->ReadLine(60000), "plant/loc 43");
    EXPECT_TRUE(broker_.Log().find("Received PUBLISH from tarvik_plant (d0, q1, r0, m") != std::string::npos)
        << broker_.Log();
}

TEST_F(MqttExchangePeerTest, ALostBrokerMarksTagsBadAndKeepsPublishes) {
    AddBroker("plant", broker_.AnonymousPort());
    AddBroker("secure", broker_.PasswordPort(), TMosquittoPeer::kUser, TMosquittoPeer::kPassword);
    AddBroker("wrong", broker_.PasswordPort(), TMosquittoPeer::kUser, "wrong-password");
    AddTag("t1", "plant", "plant/t1");
    AddTag("s1", "secure", "secure/s1");
    AddTag("w1", "wrong", "wrong/w1");  // its broker refuses it from the start
    core::Tx2& loc = AddTag("loc");
    loc.mqtt_pub = "plant";
    loc.mqtt_topic_pub = "plant/loc";
    auto kept = broker_.Sub({"-c", "-i", "keeper", "-q", "1", "-t", "plant/loc"});
    ASSERT_TRUE(broker_.WaitSubscribed("keeper"));
    exchange_.StartMqtt();
    ASSERT_TRUE(Subscribed());
    ASSERT_TRUE(broker_.WaitSubscribed("tarvik_secure"));
    ASSERT_EQ(broker_.Pub({"-t", "plant/t1", "-m", "5"}), 0);
    ASSERT_TRUE(TextIs("t1", "5"));

    // Each broker its own diagnostics; the refusal in the log.
    ASSERT_TRUE(WaitUntil([&] { return MqttLog().find("MQTT wrong: брокер отказал в подключении") != std::string::npos; }))
        << MqttLog();
    std::vector<core::TMqttBrokerDiag> diag = exchange_.Diagnostics();
    ASSERT_EQ(diag.size(), 3u);
    EXPECT_EQ(diag[0].Name, "plant");
    EXPECT_TRUE(diag[0].connected);
    EXPECT_TRUE(diag[1].connected);
    EXPECT_FALSE(diag[2].connected);
    EXPECT_GT(diag[2].last_try_connect, 0);
    EXPECT_EQ(diag[2].last_connect, 0);
    // A broker never reached leaves no value good.
    EXPECT_TRUE(TextIs("w1", "??"));
    EXPECT_EQ(core::Store().Tags[Nomer("w1")].GetValue().Quality, core::kQualityBad);
    EXPECT_EQ(Text("t1"), "5");

    broker_.Stop();
    EXPECT_TRUE(TextIs("t1", "??"));
    EXPECT_TRUE(TextIs("s1", "??"));
    EXPECT_EQ(core::Store().Tags[Nomer("t1")].GetValue().Quality, core::kQualityBad);
    Change("loc", "11");
    Change("loc", "12");
    EXPECT_EQ(exchange_.Diagnostics()[0].buffered, 2);

    ASSERT_TRUE(broker_.Start());
    EXPECT_EQ(kept->ReadLine(60000), "11");
    EXPECT_EQ(kept->ReadLine(60000), "12");
    // Subscriptions are made again: new messages arrive.
    ASSERT_TRUE(WaitUntil([&] { return exchange_.Diagnostics()[0].connected; }));
    ASSERT_TRUE(WaitUntil([&] {
        broker_.Pub({"-t", "plant/t1", "-m", "6"});
        return Text("t1") == "6";
    }));
}

TEST_F(MqttExchangePeerTest, SteadyValuesArePublishedAgainAfterTwoMinutes) {
    gClock = 46000.5;  // a fixed day, noon
    rtl::SetNowSource(&TestNow);
    AddBroker("plant", broker_.AnonymousPort());
    for (int i = 1; i <= 30; ++i) {
        core::Tx2& t = AddTag("r" + std::to_string(i));
        t.mqtt_pub = "plant";
        t.mqtt_topic_pub = "rep/" + std::to_string(i);
    }
    const int normal = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    const int lowerBefore = ThreadsWithNice(normal + 1);
    exchange_.StartMqtt();  // the thread waits for the running flag
    ASSERT_TRUE(WaitUntil([&] { return exchange_.Client(1)->Connected(); }));
    // The republish thread runs one step below the others.
    EXPECT_TRUE(WaitUntil([&] { return ThreadsWithNice(normal + 1) == lowerBefore + 1; }));
    auto sub = broker_.Sub({"-i", "rep_sub", "-v", "-t", "rep/#"});
    ASSERT_TRUE(broker_.WaitSubscribed("rep_sub"));
    for (int i = 1; i <= 30; ++i) Change("r" + std::to_string(i), std::to_string(i));
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(sub->ReadLine(60000), "rep/" + std::to_string(i) + " " + std::to_string(i));

    auto marker = [&] {
        exchange_.MqttPublishTag(Nomer("r1"), "marker", true);
        return sub->ReadLine(60000);
    };
    gClock = gClock + 119 * rtl::kOneSecond;
    exchange_.RepublishPass();
    EXPECT_EQ(marker(), "rep/1 marker");  // nothing older than two minutes yet
    gClock = gClock + 2 * rtl::kOneSecond;
    exchange_.RepublishPass();  // 20 tags a pass; r1 was just sent
    for (int i = 2; i <= 21; ++i) EXPECT_EQ(sub->ReadLine(60000), "rep/" + std::to_string(i) + " " + std::to_string(i));
    exchange_.RepublishPass();
    for (int i = 22; i <= 30; ++i) EXPECT_EQ(sub->ReadLine(60000), "rep/" + std::to_string(i) + " " + std::to_string(i));
    exchange_.RepublishPass();
    EXPECT_EQ(marker(), "rep/1 marker");

    // The thread does the same once the server runs.
    gClock = gClock + 3 * rtl::kOneMinute;
    core::System_running = true;
    std::set<std::string> seen;
    while (seen.size() < 30) {
        const std::string line = sub->ReadLine(60000);
        if (line.empty()) break;
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), 30u);
    EXPECT_EQ(seen.count("rep/1 1"), 1u);
}

}  // namespace
}  // namespace tarvik::links::mqtt

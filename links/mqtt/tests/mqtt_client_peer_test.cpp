// The broker connection against Debian's mosquitto on loopback: what it sends at connect, QoS 1
// acknowledgements, credentials, keep-alive pings, a large message, and the publish buffer
// across a broker restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "links/mqtt/mqtt_client.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "tests/peers/free_port.h"
#include "tests/peers/mosquitto_peer.h"
#include "tests/peers/wait.h"

namespace tarvik::links::mqtt {
namespace {

using peers::TMosquittoPeer;
using peers::WaitUntil;

class MqttClientPeerTest : public ::testing::Test {
  protected:
    MqttClientPeerTest() {
        home_ = std::filesystem::temp_directory_path() / ("tarvik_mqttc_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
    }
    ~MqttClientPeerTest() override {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // A client of the broker that records what it receives.
    std::unique_ptr<TMQTT> Client(const std::string& id, int port, int keepAlive = 60) {
        auto c = std::make_unique<TMQTT>("127.0.0.1", port);
        c->ClientID = id;
        c->Keep_alive = keepAlive;
        c->OnPublish = [this](const std::string& topic, std::string_view payload) {
            std::lock_guard lock(mutex_);
            received_.push_back({topic, std::string(payload)});
        };
        return c;
    }
    std::vector<std::pair<std::string, std::string>> Received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::string MqttLog() const {
        std::ifstream in(home_ / "log_mqtt.txt");
        return rtl::AnsiToUtf8(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::filesystem::path home_;
    TMosquittoPeer broker_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> received_;
};

TEST_F(MqttClientPeerTest, ConnectsAsMqtt31AcknowledgesQos1AndTakesLargeMessages) {
    auto c = Client("tarvik_ack", broker_.AnonymousPort());
    std::atomic<int> subAcks{0};
    c->OnSubAck = [&](int, const std::vector<int>& granted) { subAcks += static_cast<int>(granted.size()); };
    c->Start1();
    ASSERT_TRUE(WaitUntil([&] { return c->Connected(); }));
    // MQTT 3.1 (p1), clean session, the keep-alive asked for, no user.
    EXPECT_TRUE(Has(broker_.Log(), "as tarvik_ack (p1, c1, k60)")) << broker_.Log();

    ASSERT_GT(c->Subscribe("q/1", 1), 0);
    ASSERT_GT(c->Subscribe("big", 0), 0);
    ASSERT_TRUE(WaitUntil([&] { return subAcks == 2; }));
    ASSERT_EQ(broker_.Pub({"-q", "1", "-t", "q/1", "-m", "hello"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return !Received().empty(); }));
    EXPECT_EQ(Received()[0], (std::pair<std::string, std::string>{"q/1", "hello"}));
    // The broker sent it with QoS 1 and got its acknowledgement.
    EXPECT_TRUE(WaitUntil([&] { return Has(broker_.Log(), "Received PUBACK from tarvik_ack"); })) << broker_.Log();

    // 300 KB in one message.
    std::string big(300 * 1024, 'a');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    const auto file = home_ / "big.txt";
    std::ofstream(file, std::ios::binary) << big;
    ASSERT_EQ(broker_.Pub({"-t", "big", "-f", file.string()}), 0);
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 2; }));
    EXPECT_EQ(Received()[1].first, "big");
    EXPECT_TRUE(Received()[1].second == big) << Received()[1].second.size();

    // Several topics at once; after the unsubscribe only the topic kept still delivers.
    const int mid = c->Subscribe(std::map<std::string, int>{{"m/a", 0}, {"m/b", 1}, {"m/c", 1}});
    ASSERT_GT(mid, 0);
    ASSERT_TRUE(WaitUntil([&] { return subAcks == 5; }));
    ASSERT_GT(c->Unsubscribe(std::vector<std::string>{"m/a", "m/b"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return Has(broker_.Log(), "Received UNSUBSCRIBE from tarvik_ack"); }));
    for (const char* topic : {"m/a", "m/b", "m/c"}) ASSERT_EQ(broker_.Pub({"-t", topic, "-m", topic}), 0);
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 3; }));
    EXPECT_EQ(Received()[2].first, "m/c");

    // A topic that cannot be published to is refused and logged, and holds up nothing after it.
    for (const char* topic : {"q/#", "q/+/x", "q/\xff"}) EXPECT_FALSE(c->Publish(topic, "never", false, 1)) << topic;
    ASSERT_TRUE(c->Publish("q/1", "after", false, 1));
    ASSERT_TRUE(WaitUntil([&] { return Received().size() == 4; }));
    EXPECT_EQ(Received()[3], (std::pair<std::string, std::string>{"q/1", "after"}));
    EXPECT_EQ(c->Diagnostics().buffered, 0u);
    EXPECT_TRUE(Has(MqttLog(), "неверная тема публикации: q/+/x")) << MqttLog();

    EXPECT_TRUE(c->Disconnect());
    EXPECT_TRUE(WaitUntil([&] { return Has(broker_.Log(), "Client tarvik_ack disconnected"); })) << broker_.Log();
}

TEST_F(MqttClientPeerTest, CredentialsAreCheckedAndAWrongPasswordIsLogged) {
    auto good = Client("tarvik_user", broker_.PasswordPort());
    good->Username = TMosquittoPeer::kUser;
    good->Password = TMosquittoPeer::kPassword;
    auto wrong = Client("tarvik_wrong", broker_.PasswordPort());
    wrong->Username = TMosquittoPeer::kUser;
    wrong->Password = "not-the-password";
    wrong->LogName = "secure";
    auto shortName = Client("tarvik_short", broker_.PasswordPort());  // a 1-character user counts as none
    shortName->Username = "t";
    shortName->Password = TMosquittoPeer::kPassword;
    shortName->LogName = "short";
    good->Start1();
    wrong->Start1();
    shortName->Start1();
    ASSERT_TRUE(WaitUntil([&] { return good->Connected(); }));
    EXPECT_TRUE(Has(broker_.Log(), "as tarvik_user (p1, c1, k60, u'tarvik')")) << broker_.Log();
    ASSERT_TRUE(WaitUntil([&] { return Has(MqttLog(), "MQTT secure: брокер отказал в подключении"); })) << MqttLog();
    EXPECT_FALSE(wrong->Connected());
    EXPECT_TRUE(WaitUntil([&] { return Has(MqttLog(), "MQTT short: брокер отказал в подключении"); }));
    EXPECT_FALSE(shortName->Connected());
    const TMqttClientDiag d = wrong->Diagnostics();
    EXPECT_GT(d.last_try_connect, 0);
    EXPECT_EQ(d.last_connect, 0);
    EXPECT_GT(good->Diagnostics().last_connect, 0);
}

TEST_F(MqttClientPeerTest, KeepAliveZeroSendsNoPings) {
    auto none = Client("tarvik_k0", broker_.AnonymousPort(), 0);
    auto pinging = Client("tarvik_k5", broker_.AnonymousPort(), 5);
    none->Start1();
    pinging->Start1();
    ASSERT_TRUE(WaitUntil([&] { return none->Connected() && pinging->Connected(); }));
    EXPECT_TRUE(Has(broker_.Log(), "as tarvik_k0 (p1, c1, k0)"));
    // By the time the 5 s client has pinged twice, the other has sent nothing.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = broker_.Log();
        const auto first = log.find("Received PINGREQ from tarvik_k5");
        return first != std::string::npos && log.find("Received PINGREQ from tarvik_k5", first + 1) != std::string::npos;
    }));
    EXPECT_FALSE(Has(broker_.Log(), "Received PINGREQ from tarvik_k0"));
    EXPECT_TRUE(none->Connected());
}

TEST_F(MqttClientPeerTest, PublishesWaitForTheBrokerWithinTheBuffer) {
    // A subscriber with a kept session, so that what arrives while it reconnects waits for it.
    auto sub = broker_.Sub({"-c", "-i", "observer", "-q", "1", "-t", "buf/#"});
    ASSERT_TRUE(broker_.WaitSubscribed("observer"));
    auto c = Client("tarvik_buf", broker_.AnonymousPort());
    std::atomic<int> lost{0};
    c->OnDisBadQuality = [&] { ++lost; };
    c->Start1();
    ASSERT_TRUE(WaitUntil([&] { return c->Connected(); }));
    ASSERT_TRUE(c->Publish("buf/live", "first", false, 1));
    EXPECT_EQ(sub->ReadLine(60000), "first");

    broker_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return !c->Connected(); }));
    EXPECT_EQ(lost, 1);
    const std::size_t n = kPublishBufferSize + 3;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) kept += c->Publish("buf/t", std::to_string(i), false, 1) ? 1 : 0;
    EXPECT_EQ(kept, kPublishBufferSize);
    EXPECT_EQ(c->Diagnostics().dropped, 3u);
    EXPECT_EQ(c->Diagnostics().buffered, kPublishBufferSize);
    EXPECT_FALSE(c->Publish("buf/t", "x", false, 3));  // no such QoS

    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(WaitUntil([&] { return c->Connected() && c->Diagnostics().buffered == 0; }));
    // Every kept message arrives, in order.
    std::size_t next = 0;
    while (next < kPublishBufferSize) {
        const std::string line = sub->ReadLine(60000);
        if (line.empty()) break;
        ASSERT_EQ(line, std::to_string(next)) << next;
        ++next;
    }
    EXPECT_EQ(next, kPublishBufferSize);
    EXPECT_TRUE(WaitUntil([&] { return Has(MqttLog(), "отброшено сообщений: 3"); })) << MqttLog();
}

TEST_F(MqttClientPeerTest, ABrokerNeverReachedIsReportedOnce) {
    // Nothing listens on this port: the first failed attempt reports the broker unreachable, the
    // attempts after it do not again.
    auto c = Client("tarvik_none", peers::FreeLoopbackPort());
    std::atomic<int> lost{0};
    c->OnDisBadQuality = [&] { ++lost; };
    c->Start1();
    ASSERT_TRUE(WaitUntil([&] { return lost == 1; }));
    const rtl::TDateTime first = c->Diagnostics().last_try_connect;
    ASSERT_TRUE(WaitUntil([&] { return c->Diagnostics().last_try_connect > first; }));
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(c->Connected());
    EXPECT_EQ(c->Diagnostics().last_connect, 0);
    EXPECT_FALSE(c->Disconnect());
}

}  // namespace
}  // namespace tarvik::links::mqtt

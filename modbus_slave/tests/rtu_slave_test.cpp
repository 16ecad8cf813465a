// The serial slave's receive buffer, fed as the port delivers bytes.
#include "modbus_slave/rtu_slave.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "modbus/frames.h"

namespace tarvik::modbus_slave {
namespace {

TBytes WithCrc(TBytes f) {
    modbus::Add_CRC16(f);
    return f;
}

class RtuSlave : public ::testing::Test {
  protected:
    void SetUp() override {
        core::ProjectSettings().Reset();
        core::ProjectSettings().Slave_address = 5;
        core::Server_started = true;
        slave.write = [this](const TBytes& r) { replies.push_back(r); };
        map.PutRegister(0, 0x0102);
    }
    void TearDown() override {
        core::Server_started = false;
        core::ProjectSettings().Reset();
    }

    TSlaveMap map;
    std::atomic<bool> log{false};
    TRtuSlave slave{1, nullptr, map, [](const std::string&, const std::string&) {}, log};
    std::vector<TBytes> replies;
};

TEST_F(RtuSlave, AnswersARequestDeliveredInPieces) {
    const TBytes request = WithCrc({5, 3, 0, 0, 0, 1});
    slave.Receive({0x00, 0x33});  // noise before the address is dropped
    slave.Receive(TBytes(request.begin(), request.begin() + 3));
    EXPECT_TRUE(replies.empty());
    slave.Receive(TBytes(request.begin() + 3, request.end()));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], WithCrc({5, 3, 2, 1, 2}));
}

TEST_F(RtuSlave, DropsWhatCannotBeARequest) {
    // An unserved function clears the buffer; the request that follows is answered.
    slave.Receive({5, 15});
    slave.Receive(WithCrc({5, 3, 0, 0, 0, 1}));
    EXPECT_EQ(replies.size(), 1u);
    // 41 bytes without a valid CRC are cleared, so the next request stands alone.
    TBytes junk(41, 0);
    junk[0] = 5;
    junk[1] = 3;
    slave.Receive(junk);
    slave.Receive(WithCrc({5, 3, 0, 0, 0, 1}));
    EXPECT_EQ(replies.size(), 2u);
    // 40 bytes wait for more: the request after them is not found.
    slave.Receive(TBytes(junk.begin(), junk.begin() + 40));
    slave.Receive(WithCrc({5, 3, 0, 0, 0, 1}));
    EXPECT_EQ(replies.size(), 2u);
}

TEST_F(RtuSlave, NothingBeforeTheServerHasStarted) {
    core::Server_started = false;
    slave.Receive(WithCrc({5, 3, 0, 0, 0, 1}));
    EXPECT_TRUE(replies.empty());
}

}  // namespace
}  // namespace tarvik::modbus_slave

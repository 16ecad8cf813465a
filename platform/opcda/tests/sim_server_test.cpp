#include "platform/opcda/sim_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/opcda/registry.h"
#include "platform/opcda/stream.h"
#include "tests/peers/wait.h"

namespace tarvik::plat::opcda {
namespace {

// Records the last value text per client handle from either path.
class TRecorder final : public IOPCDataCallback, public IAdviseSink {
  public:
    HRESULT OnDataChange(std::uint32_t, std::uint32_t, HRESULT, HRESULT, std::uint32_t dwCount,
                         const std::uint32_t* phClientItems, const TOpcVariant* pvValues,
                         const std::uint16_t*, const TFileTime*, const HRESULT*) override {
        std::lock_guard lock(mutex_);
        for (std::uint32_t i = 0; i < dwCount; ++i) {
            std::string text;
            VariantToText(pvValues[i], text);
            callback_[phClientItems[i]] = text;
        }
        ++calls;
        return S_OK;
    }
    HRESULT OnReadComplete(std::uint32_t, std::uint32_t, HRESULT, HRESULT, std::uint32_t,
                           const std::uint32_t*, const TOpcVariant*, const std::uint16_t*, const TFileTime*,
                           const HRESULT*) override {
        return S_OK;
    }
    HRESULT OnWriteComplete(std::uint32_t, std::uint32_t, HRESULT, std::uint32_t, const std::uint32_t*,
                            const HRESULT*) override {
        return S_OK;
    }
    HRESULT OnCancelComplete(std::uint32_t, std::uint32_t) override { return S_OK; }
    void OnDataChange(const TFormatEtc&, const TStgMedium& stgmed) override {
        const auto* block = GlobalLock(stgmed);
        TDataStream stream;
        if (block && DecodeDataStream(*block, true, stream)) {
            std::lock_guard lock(mutex_);
            for (const auto& item : stream.items) VariantToText(item.value, sink_[item.hClient]);
        }
        GlobalUnlock(stgmed);
    }
    void OnViewChange(std::uint32_t, std::int32_t) override {}
    void OnRename() override {}
    void OnSave() override {}
    void OnClose() override {}

    std::string Callback(std::uint32_t h) {
        std::lock_guard lock(mutex_);
        return callback_.contains(h) ? callback_[h] : "";
    }
    std::string Sink(std::uint32_t h) {
        std::lock_guard lock(mutex_);
        return sink_.contains(h) ? sink_[h] : "";
    }
    std::atomic<int> calls{0};

  private:
    std::mutex mutex_;
    std::map<std::uint32_t, std::string> callback_, sink_;
};

struct SimServerTest : ::testing::Test {
    void SetUp() override {
        server->SetItem("a", TOpcVariant::Real(1));
        server->SetItem("b", TOpcVariant::Str("x"));
        std::uint32_t rate = 0;
        ASSERT_EQ(server->AddGroup("MyGroupPP", true, 20, 0, nullptr, nullptr, 0, hGroup, rate, group), S_OK);
        EXPECT_EQ(rate, 20u);
        std::vector<TOpcItemResult> results;
        std::vector<HRESULT> errors;
        EXPECT_EQ(group->AddItems({{"", "a", true, 1, VT_EMPTY},
                                   {"", "b", true, 2, VT_EMPTY},
                                   {"", "missing", true, 3, VT_EMPTY}},
                                  results, errors),
                  S_FALSE);
        EXPECT_EQ(errors[2], OPC_E_UNKNOWNITEMID);
        handles = {results[0].hServer, results[1].hServer};
    }
    void TearDown() override { ClearServerRegistry(); }

    std::shared_ptr<TSimServer> server = std::make_shared<TSimServer>();
    std::shared_ptr<IOPCGroup> group;
    std::uint32_t hGroup = 0;
    std::vector<std::uint32_t> handles;
};

TEST_F(SimServerTest, DeliversChangesOnItsOwnThreadThroughBothPathsUntilUnadvised) {
    auto rec = std::make_shared<TRecorder>();
    std::uint32_t cookie = 0, connection = 0;
    ASSERT_EQ(group->AdviseDataCallback(rec, cookie), S_OK);
    TFormatEtc fmt;
    fmt.cfFormat = RegisterClipboardFormat("OPCSTMFORMATDATATIME");
    ASSERT_EQ(group->DAdvise(fmt, ADVF_PRIMEFIRST, rec, connection), S_OK);
    ASSERT_TRUE(peers::WaitUntil([&] { return rec->Callback(2) == "x" && rec->Sink(2) == "x"; }));

    server->SetItem("a", TOpcVariant::Real(2.5));
    ASSERT_TRUE(peers::WaitUntil([&] { return rec->Callback(1) == "2.5" && rec->Sink(1) == "2.5"; }));

    EXPECT_EQ(group->UnadviseDataCallback(cookie), S_OK);
    EXPECT_EQ(group->DUnadvise(connection), S_OK);
    EXPECT_EQ(group->DUnadvise(connection), CONNECT_E_NOCONNECTION);
    const int calls = rec->calls;
    server->SetItem("a", TOpcVariant::Real(3));
    server->DeliverNow();
    EXPECT_EQ(rec->calls, calls);
    EXPECT_EQ(server->ConnectionCount(), 0u);
}

TEST_F(SimServerTest, ReadsTheCacheRecordsWritesAndAnswersNothingWhenDown) {
    std::vector<TOpcItemState> values;
    std::vector<HRESULT> errors;
    ASSERT_EQ(group->Read(OPC_DS_CACHE, handles, values, errors), S_OK);
    EXPECT_EQ(values[0].hClient, 1u);
    EXPECT_EQ(values[0].wQuality, OPC_QUALITY_GOOD);

    server->SetWriteFails("b", true);
    EXPECT_EQ(group->Write(handles, {TOpcVariant::Bool(true), TOpcVariant::Str("y")}, errors), S_FALSE);
    EXPECT_EQ(errors[0], S_OK);
    EXPECT_EQ(errors[1], OPC_E_BADRIGHTS);
    EXPECT_EQ(server->Writes(), (std::vector<std::pair<std::string, std::string>>{{"a", "True"}}));

    server->SetRunning(false);
    EXPECT_EQ(group->Read(OPC_DS_CACHE, handles, values, errors), RPC_E_DISCONNECTED);
    server->SetRunning(true);
    EXPECT_EQ(server->RemoveGroup(hGroup, false), S_OK);
    EXPECT_EQ(server->RemoveGroup(hGroup, false), E_INVALIDARG);
    EXPECT_EQ(server->GroupCount(), 0u);
}

}  // namespace
}  // namespace tarvik::plat::opcda

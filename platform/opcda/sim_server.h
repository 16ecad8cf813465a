// The simulation OPC DA server: items that its owner sets, a cache read, writes that it records,
// and change notifications through both callback mechanisms from a delivery thread of its own
// (as COM threads deliver them). Its address space is hierarchical: the item IDs, split at ".",
// are the branches and leaves ("Plant.Line1.Speed" is leaf "Speed" of branch "Plant.Line1"), so
// a few items give a small tree to browse. Register(...) puts it into the in-process registry;
// tests use it as the peer of the OPC DA client and the tag picker, and a server folder may
// register it for a demo.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/opcda/opcda.h"

namespace tarvik::plat::opcda {

class TSimGroup;
class TSimBrowser;

class TSimServer final : public IOPCServer, public std::enable_shared_from_this<TSimServer> {
  public:
    TSimServer();
    ~TSimServer() override;
    TSimServer(const TSimServer&) = delete;
    TSimServer& operator=(const TSimServer&) = delete;

    // Registers this object (one instance for every client) as class clsid / progId on computer.
    void Register(const std::string& computer, const std::string& progId, const TGUID& clsid,
                  const std::string& description = "Tarvik simulation OPC DA server");

    // --- What the owner controls (any thread)
    // Creates or changes an item; a change is delivered at the next update of each group.
    void SetItem(const std::string& itemId, const TOpcVariant& value,
                 std::uint16_t quality = OPC_QUALITY_GOOD);
    // The server stops answering: it cannot be created, reads and writes fail with
    // RPC_E_DISCONNECTED and nothing is delivered; true again: it answers as before.
    void SetRunning(bool running);
    bool Running() const;
    // Writes of this item fail (OPC_E_BADRIGHTS).
    void SetWriteFails(const std::string& itemId, bool fails);
    // Groups offer the data-object interface (IDataObject); on by default.
    void SetOffersDataObject(bool offers);
    // Every write received: (item id, value text).
    std::vector<std::pair<std::string, std::string>> Writes() const;
    std::size_t GroupCount() const;
    std::size_t ConnectionCount() const;  // advised callbacks and sinks of all groups
    // Delivers pending changes of every group now, on the calling thread.
    void DeliverNow();

    // --- IOPCServer
    HRESULT AddGroup(const std::string& szName, bool bActive, std::uint32_t dwRequestedUpdateRate,
                     std::uint32_t hClientGroup, const std::int32_t* pTimeBias, const float* pPercentDeadband,
                     std::uint32_t dwLCID, std::uint32_t& phServerGroup, std::uint32_t& pRevisedUpdateRate,
                     std::shared_ptr<IOPCGroup>& group) override;
    HRESULT RemoveGroup(std::uint32_t hServerGroup, bool bForce) override;
    // Running, version 1.0.0, vendor "Tarvik"; RPC_E_DISCONNECTED while it does not answer.
    HRESULT GetStatus(TOpcServerStatus& status) override;
    HRESULT QueryBrowseServerAddressSpace(std::shared_ptr<IOPCBrowseServerAddressSpace>& browser) override;

  private:
    friend class TSimGroup;
    friend class TSimBrowser;
    struct TItem {
        TOpcVariant value;
        std::uint16_t quality = OPC_QUALITY_GOOD;
        TFileTime time = 0;
        std::uint64_t version = 1;
        bool writeFails = false;
    };
    void DeliveryLoop();

    mutable std::mutex mutex_;  // items, groups, flags
    std::map<std::string, TItem> items_;
    std::map<std::uint32_t, std::shared_ptr<TSimGroup>> groups_;
    std::uint32_t nextGroup_ = 1;
    bool running_ = true;
    bool offersDataObject_ = true;
    std::vector<std::pair<std::string, std::string>> writes_;
    const TFileTime startTime_;

    std::mutex deliveryMutex_;  // one delivery at a time; unadvise waits for it
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tarvik::plat::opcda

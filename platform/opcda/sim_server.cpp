#include "platform/opcda/sim_server.h"

#include <algorithm>
#include <chrono>

#include "platform/opcda/registry.h"
#include "platform/opcda/stream.h"
#include "platform/rtl/codepage.h"

namespace tarvik::plat::opcda {

namespace {

using TClock = std::chrono::steady_clock;

// Set on a thread while it delivers; an unadvise from inside a callback does not wait for itself.
thread_local bool tDelivering = false;

}  // namespace

// One group of the simulation server. Its state is guarded by the server's mutex; it keeps only
// a weak reference to the server, so a group held after the server went answers "disconnected".
class TSimGroup final : public IOPCGroup {
  public:
    TSimGroup(std::weak_ptr<TSimServer> server, std::uint32_t handle, std::uint32_t hClientGroup,
              std::uint32_t rate, bool active)
        : server_(std::move(server)),
          handle_(handle),
          hClientGroup_(hClientGroup),
          rate_(rate),
          active_(active) {}

    HRESULT AddItems(const std::vector<TOpcItemDef>& items, std::vector<TOpcItemResult>& results,
                     std::vector<HRESULT>& errors) override {
        const auto server = server_.lock();
        if (!server) return RPC_E_DISCONNECTED;
        std::lock_guard lock(server->mutex_);
        if (!server->running_) return RPC_E_DISCONNECTED;
        results.assign(items.size(), {});
        errors.assign(items.size(), S_OK);
        HRESULT hr = S_OK;
        for (std::size_t k = 0; k < items.size(); ++k) {
            const auto found = server->items_.find(items[k].szItemID);
            if (found == server->items_.end()) {
                errors[k] = OPC_E_UNKNOWNITEMID;
                hr = S_FALSE;
                continue;
            }
            const std::uint32_t h = nextItem_++;
            items_[h] = {items[k].szItemID, items[k].hClient, items[k].bActive, 0};
            results[k].hServer = h;
            results[k].vtCanonicalDataType = found->second.value.vt;
            results[k].dwAccessRights = 3;  // readable and writable
        }
        return hr;
    }

    HRESULT RemoveItems(const std::vector<std::uint32_t>& hServer, std::vector<HRESULT>& errors) override {
        const auto server = server_.lock();
        if (!server) return RPC_E_DISCONNECTED;
        std::lock_guard lock(server->mutex_);
        errors.assign(hServer.size(), S_OK);
        HRESULT hr = S_OK;
        for (std::size_t k = 0; k < hServer.size(); ++k)
            if (items_.erase(hServer[k]) == 0) {
                errors[k] = OPC_E_INVALIDHANDLE;
                hr = S_FALSE;
            }
        return hr;
    }

    HRESULT Read(TOpcDataSource, const std::vector<std::uint32_t>& hServer,
                 std::vector<TOpcItemState>& values, std::vector<HRESULT>& errors) override {
        const auto server = server_.lock();
        if (!server) return RPC_E_DISCONNECTED;
        std::lock_guard lock(server->mutex_);
        if (!server->running_) return RPC_E_DISCONNECTED;
        values.assign(hServer.size(), {});
        errors.assign(hServer.size(), S_OK);
        HRESULT hr = S_OK;
        for (std::size_t k = 0; k < hServer.size(); ++k) {
            const auto item = items_.find(hServer[k]);
            if (item == items_.end()) {
                errors[k] = OPC_E_INVALIDHANDLE;
                hr = S_FALSE;
                continue;
            }
            const TSimServer::TItem& v = server->items_.at(item->second.itemId);
            values[k] = {item->second.hClient, v.time, v.quality, v.value};
        }
        return hr;
    }

    HRESULT Write(const std::vector<std::uint32_t>& hServer, const std::vector<TOpcVariant>& values,
                  std::vector<HRESULT>& errors) override {
        const auto server = server_.lock();
        if (!server) return RPC_E_DISCONNECTED;
        if (values.size() != hServer.size()) return E_INVALIDARG;
        std::lock_guard lock(server->mutex_);
        if (!server->running_) return RPC_E_DISCONNECTED;
        errors.assign(hServer.size(), S_OK);
        HRESULT hr = S_OK;
        for (std::size_t k = 0; k < hServer.size(); ++k) {
            const auto item = items_.find(hServer[k]);
            if (item == items_.end()) {
                errors[k] = OPC_E_INVALIDHANDLE;
                hr = S_FALSE;
                continue;
            }
            TSimServer::TItem& v = server->items_.at(item->second.itemId);
            if (v.writeFails) {
                errors[k] = OPC_E_BADRIGHTS;
                hr = S_FALSE;
                continue;
            }
            std::string text;
            if (!VariantToText(values[k], text)) text.assign(1, '?');  // not = "?": GCC 12 warns wrongly there
            server->writes_.emplace_back(item->second.itemId, text);
            v.value = values[k];
            v.quality = OPC_QUALITY_GOOD;
            v.time = FileTimeNow();
            ++v.version;
        }
        return hr;
    }

    HRESULT DAdvise(const TFormatEtc& formatetc, std::uint32_t advf, std::shared_ptr<IAdviseSink> sink,
                    std::uint32_t& connection) override {
        const auto server = server_.lock();
        if (!server) return RPC_E_DISCONNECTED;
        std::lock_guard lock(server->mutex_);
        if (!server->offersDataObject_) return E_NOINTERFACE;
        const bool withTime = formatetc.cfFormat == RegisterClipboardFormat("OPCSTMFORMATDATATIME");
        if (!withTime && formatetc.cfFormat != RegisterClipboardFormat("OPCSTMFORMATDATA"))
            return DV_E_FORMATETC;
        if (!sink || formatetc.tymed != TYMED_HGLOBAL) return E_INVALIDARG;
        connection = nextConnection_++;
        sinks_[connection] = {formatetc, withTime, std::move(sink)};
        if (advf & ADVF_PRIMEFIRST) Reprime();
        return S_OK;
    }

    HRESULT DUnadvise(std::uint32_t connection) override { return Unadvise(connection); }

    HRESULT AdviseDataCallback(std::shared_ptr<IOPCDataCallback> callback, std::uint32_t& cookie) override {
        const auto server = server_.lock();
        if (!server) return RPC_E_DISCONNECTED;
        if (!callback) return E_INVALIDARG;
        std::lock_guard lock(server->mutex_);
        cookie = nextConnection_++;
        callbacks_[cookie] = std::move(callback);
        Reprime();  // a new callback gets every value once
        return S_OK;
    }

    HRESULT UnadviseDataCallback(std::uint32_t cookie) override { return Unadvise(cookie); }

    // --- Used by the server, under its mutex.
    struct TBatch {
        std::vector<std::uint32_t> clients;
        std::vector<TOpcVariant> values;
        std::vector<std::uint16_t> qualities;
        std::vector<TFileTime> times;
        std::vector<std::shared_ptr<IOPCDataCallback>> callbacks;
        std::vector<std::pair<TFormatEtc, std::shared_ptr<IAdviseSink>>> sinks;
        std::vector<bool> sinkWithTime;
        std::uint32_t hGroup = 0;
        std::uint32_t hClientGroup = 0;
    };
    // The changes due at `now` (all of them when forced); false when nothing is to be sent.
    bool TakeChanges(const std::map<std::string, TSimServer::TItem>& items, TClock::time_point now,
                     bool forced, TBatch& batch) {
        if (!active_ || (!forced && now < nextDue_)) return false;
        nextDue_ = now + std::chrono::milliseconds(rate_);
        if (callbacks_.empty() && sinks_.empty()) return false;
        for (auto& [h, item] : items_) {
            if (!item.active) continue;
            const auto v = items.find(item.itemId);
            if (v == items.end() || v->second.version == item.delivered) continue;
            item.delivered = v->second.version;
            batch.clients.push_back(item.hClient);
            batch.values.push_back(v->second.value);
            batch.qualities.push_back(v->second.quality);
            batch.times.push_back(v->second.time);
        }
        if (batch.clients.empty()) return false;
        for (const auto& [c, cb] : callbacks_) batch.callbacks.push_back(cb);
        for (const auto& [c, s] : sinks_) {
            batch.sinks.emplace_back(s.format, s.sink);
            batch.sinkWithTime.push_back(s.withTime);
        }
        batch.hGroup = handle_;
        batch.hClientGroup = hClientGroup_;
        return true;
    }
    std::size_t Connections() const { return callbacks_.size() + sinks_.size(); }
    void DropConnections() {
        callbacks_.clear();
        sinks_.clear();
    }

  private:
    struct TGroupItem {
        std::string itemId;
        std::uint32_t hClient = 0;
        bool active = true;
        std::uint64_t delivered = 0;  // version last sent
    };
    struct TSink {
        TFormatEtc format;
        bool withTime = false;
        std::shared_ptr<IAdviseSink> sink;
    };

    void Reprime() {
        for (auto& [h, item] : items_) item.delivered = 0;
    }

    HRESULT Unadvise(std::uint32_t connection) {
        const auto server = server_.lock();
        if (!server) return RPC_E_DISCONNECTED;
        {
            std::lock_guard lock(server->mutex_);
            if (callbacks_.erase(connection) == 0 && sinks_.erase(connection) == 0)
                return CONNECT_E_NOCONNECTION;
        }
        // A delivery that took the connection before it went ends before the unadvise returns.
        if (!tDelivering) std::lock_guard wait(server->deliveryMutex_);
        return S_OK;
    }

    std::weak_ptr<TSimServer> server_;
    std::uint32_t handle_;
    std::uint32_t hClientGroup_;
    std::uint32_t rate_;
    bool active_;
    std::map<std::uint32_t, TGroupItem> items_;
    std::uint32_t nextItem_ = 1;
    std::map<std::uint32_t, std::shared_ptr<IOPCDataCallback>> callbacks_;
    std::map<std::uint32_t, TSink> sinks_;
    std::uint32_t nextConnection_ = 1;
    TClock::time_point nextDue_{};
};

namespace {

// "*" any run of characters, "?" one character; "" takes every name.
bool MatchesFilter(std::string_view name, std::string_view filter) {
    if (filter.empty()) return true;
    std::size_t n = 0, f = 0, starF = std::string_view::npos, starN = 0;
    const auto charLen = [&](std::size_t i) { return std::max<std::size_t>(rtl::Utf8SequenceAt(name, i), 1); };
    while (n < name.size()) {
        if (f < filter.size() && filter[f] == '*') {
            starF = f++;
            starN = n;
        } else if (f < filter.size() && filter[f] == '?') {
            ++f;
            n += charLen(n);
        } else if (f < filter.size() && filter[f] == name[n]) {
            ++f;
            ++n;
        } else if (starF != std::string_view::npos) {
            f = starF + 1;
            starN += charLen(starN);
            n = starN;
        } else {
            return false;
        }
    }
    while (f < filter.size() && filter[f] == '*') ++f;
    return f == filter.size();
}

std::vector<std::string> SplitItemId(const std::string& itemId) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = itemId.find('.', from);
        parts.push_back(itemId.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (dot == std::string::npos) return parts;
        from = dot + 1;
    }
}

std::string JoinItemId(const std::vector<std::string>& parts, std::size_t count) {
    std::string id;
    for (std::size_t k = 0; k < count; ++k) id += (k ? "." : "") + parts[k];
    return id;
}

}  // namespace

// The address-space browser of the simulation server: a browse position over the item IDs.
class TSimBrowser final : public IOPCBrowseServerAddressSpace {
  public:
    explicit TSimBrowser(std::weak_ptr<TSimServer> server) : server_(std::move(server)) {}

    HRESULT QueryOrganization(TOpcNamespaceType& nameSpaceType) override {
        nameSpaceType = OPC_NS_HIERARCHIAL;
        return S_OK;
    }

    HRESULT ChangeBrowsePosition(TOpcBrowseDirection direction, const std::string& name) override {
        std::vector<std::string> target = position_;
        switch (direction) {
            case OPC_BROWSE_UP:
                if (target.empty()) return E_FAIL;
                target.pop_back();
                break;
            case OPC_BROWSE_DOWN:
                if (name.empty()) return E_INVALIDARG;
                target.push_back(name);
                break;
            case OPC_BROWSE_TO:
                target = name.empty() ? std::vector<std::string>{} : SplitItemId(name);
                break;
            default: return E_INVALIDARG;
        }
        bool exists = target.empty();
        const HRESULT hr = Visit([&](const std::vector<std::string>& parts, const TSimServer::TItem&) {
            if (parts.size() > target.size() && std::equal(target.begin(), target.end(), parts.begin()))
                exists = true;
        });
        if (Failed(hr)) return hr;
        if (!exists) return E_INVALIDARG;
        position_ = std::move(target);
        return S_OK;
    }

    HRESULT BrowseOPCItemIDs(TOpcBrowseType browseType, const std::string& filter, VARTYPE dataTypeFilter,
                             std::uint32_t accessRightsFilter, std::vector<std::string>& names) override {
        names.clear();
        if (browseType != OPC_BRANCH && browseType != OPC_LEAF && browseType != OPC_FLAT) return E_INVALIDARG;
        const std::size_t depth = position_.size();
        const HRESULT hr = Visit([&](const std::vector<std::string>& parts, const TSimServer::TItem& item) {
            if (parts.size() <= depth || !std::equal(position_.begin(), position_.end(), parts.begin())) return;
            const bool leaf = parts.size() == depth + 1;
            std::string name;
            if (browseType == OPC_BRANCH) {
                if (leaf) return;
                name = parts[depth];
            } else {
                if (browseType == OPC_LEAF && !leaf) return;
                if (dataTypeFilter != VT_EMPTY && item.value.vt != dataTypeFilter) return;
                if ((accessRightsFilter & ~3u) != 0) return;  // every item is readable and writable
                name = browseType == OPC_LEAF ? parts[depth] : JoinItemId(parts, parts.size());
            }
            if (!MatchesFilter(name, filter)) return;
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        });
        if (Failed(hr)) return hr;
        return names.empty() ? S_FALSE : S_OK;
    }

    HRESULT GetItemID(const std::string& itemDataId, std::string& itemId) override {
        std::vector<std::string> wanted = position_;
        wanted.push_back(itemDataId);
        bool exists = false;
        const HRESULT hr = Visit([&](const std::vector<std::string>& parts, const TSimServer::TItem&) {
            if (parts.size() >= wanted.size() && std::equal(wanted.begin(), wanted.end(), parts.begin()))
                exists = true;
        });
        if (Failed(hr)) return hr;
        if (!exists) return E_INVALIDARG;
        itemId = JoinItemId(wanted, wanted.size());
        return S_OK;
    }

  private:
    // Calls fn with the split ID of every item, in ID order, under the server's lock.
    template <class Fn>
    HRESULT Visit(Fn&& fn) {
        const auto server = server_.lock();
        if (!server) return RPC_E_DISCONNECTED;
        std::lock_guard lock(server->mutex_);
        if (!server->running_) return RPC_E_DISCONNECTED;
        for (const auto& [id, item] : server->items_) fn(SplitItemId(id), item);
        return S_OK;
    }

    std::weak_ptr<TSimServer> server_;
    std::vector<std::string> position_;  // the branch names from the root
};

namespace {

void Deliver(const TSimGroup::TBatch& b) {
    const auto count = static_cast<std::uint32_t>(b.clients.size());
    const std::vector<HRESULT> errors(count, S_OK);
    // A client's exception never reaches the server (COM would not pass it either).
    for (const auto& cb : b.callbacks) try {
            cb->OnDataChange(0, b.hClientGroup, S_OK, S_OK, count, b.clients.data(), b.values.data(),
                             b.qualities.data(), b.times.data(), errors.data());
        } catch (...) {
        }
    for (std::size_t k = 0; k < b.sinks.size(); ++k) {
        TDataStream stream;
        stream.hClientGroup = b.hClientGroup;
        for (std::size_t i = 0; i < count; ++i)
            stream.items.push_back(
                {b.clients[i], b.qualities[i], b.sinkWithTime[k] ? b.times[i] : 0, b.values[i]});
        TStgMedium medium;
        medium.hGlobal =
            std::make_shared<const std::vector<std::uint8_t>>(EncodeDataStream(stream, b.sinkWithTime[k]));
        try {
            b.sinks[k].second->OnDataChange(b.sinks[k].first, medium);
        } catch (...) {
        }
    }
}

}  // namespace

TSimServer::TSimServer() : startTime_(FileTimeNow()), thread_([this] { DeliveryLoop(); }) {}

TSimServer::~TSimServer() {
    {
        std::lock_guard lock(deliveryMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TSimServer::Register(const std::string& computer, const std::string& progId, const TGUID& clsid,
                          const std::string& description) {
    std::weak_ptr<TSimServer> self = weak_from_this();
    RegisterServerClass(computer, {clsid,
                                   progId,
                                   description,
                                   "Tarvik",
                                   {CATID_OPCDAServer20, CATID_OPCDAServer30},
                                   [self]() -> std::shared_ptr<IOPCServer> {
                                       const auto server = self.lock();
                                       if (!server || !server->Running()) return nullptr;
                                       return server;
                                   }});
}

void TSimServer::SetItem(const std::string& itemId, const TOpcVariant& value, std::uint16_t quality) {
    std::lock_guard lock(mutex_);
    TItem& item = items_[itemId];
    item.value = value;
    item.quality = quality;
    item.time = FileTimeNow();
    ++item.version;
}

void TSimServer::SetRunning(bool running) {
    std::lock_guard lock(mutex_);
    running_ = running;
}

bool TSimServer::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void TSimServer::SetWriteFails(const std::string& itemId, bool fails) {
    std::lock_guard lock(mutex_);
    items_[itemId].writeFails = fails;
}

void TSimServer::SetOffersDataObject(bool offers) {
    std::lock_guard lock(mutex_);
    offersDataObject_ = offers;
}

std::vector<std::pair<std::string, std::string>> TSimServer::Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::size_t TSimServer::GroupCount() const {
    std::lock_guard lock(mutex_);
    return groups_.size();
}

std::size_t TSimServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [h, g] : groups_) n += g->Connections();
    return n;
}

HRESULT TSimServer::AddGroup(const std::string&, bool bActive, std::uint32_t dwRequestedUpdateRate,
                             std::uint32_t hClientGroup, const std::int32_t*, const float* pPercentDeadband,
                             std::uint32_t, std::uint32_t& phServerGroup, std::uint32_t& pRevisedUpdateRate,
                             std::shared_ptr<IOPCGroup>& group) {
    if (pPercentDeadband && (*pPercentDeadband < 0 || *pPercentDeadband > 100)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (!running_) return RPC_E_DISCONNECTED;
    const std::uint32_t rate =
        std::max<std::uint32_t>(dwRequestedUpdateRate, 10);  // the fastest the server goes
    const std::uint32_t handle = nextGroup_++;
    auto g = std::make_shared<TSimGroup>(weak_from_this(), handle, hClientGroup, rate, bActive);
    groups_[handle] = g;
    phServerGroup = handle;
    pRevisedUpdateRate = rate;
    group = g;
    return S_OK;
}

HRESULT TSimServer::RemoveGroup(std::uint32_t hServerGroup, bool) {
    {
        std::lock_guard lock(mutex_);
        const auto it = groups_.find(hServerGroup);
        if (it == groups_.end()) return E_INVALIDARG;
        it->second->DropConnections();
        groups_.erase(it);
    }
    if (!tDelivering) std::lock_guard wait(deliveryMutex_);
    return S_OK;
}

HRESULT TSimServer::GetStatus(TOpcServerStatus& status) {
    std::lock_guard lock(mutex_);
    if (!running_) return RPC_E_DISCONNECTED;
    status = {};
    status.ftStartTime = startTime_;
    status.ftCurrentTime = FileTimeNow();
    for (const auto& [id, item] : items_) status.ftLastUpdateTime = std::max(status.ftLastUpdateTime, item.time);
    status.dwServerState = OPC_STATUS_RUNNING;
    status.dwGroupCount = static_cast<std::uint32_t>(groups_.size());
    status.wMajorVersion = 1;
    status.szVendorInfo = "Tarvik";
    return S_OK;
}

HRESULT TSimServer::QueryBrowseServerAddressSpace(std::shared_ptr<IOPCBrowseServerAddressSpace>& browser) {
    browser = std::make_shared<TSimBrowser>(weak_from_this());
    return S_OK;
}

void TSimServer::DeliverNow() {
    std::lock_guard delivery(deliveryMutex_);
    std::vector<TSimGroup::TBatch> batches;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        for (auto& [h, g] : groups_) {
            TSimGroup::TBatch b;
            if (g->TakeChanges(items_, TClock::now(), true, b)) batches.push_back(std::move(b));
        }
    }
    tDelivering = true;
    for (const auto& b : batches) Deliver(b);
    tDelivering = false;
}

void TSimServer::DeliveryLoop() {
    std::unique_lock delivery(deliveryMutex_);
    while (!stop_) {
        wake_.wait_for(delivery, std::chrono::milliseconds(10));
        if (stop_) break;
        std::vector<TSimGroup::TBatch> batches;
        {
            std::lock_guard lock(mutex_);
            if (!running_) continue;
            for (auto& [h, g] : groups_) {
                TSimGroup::TBatch b;
                if (g->TakeChanges(items_, TClock::now(), false, b)) batches.push_back(std::move(b));
            }
        }
        tDelivering = true;
        for (const auto& b : batches) Deliver(b);
        tDelivering = false;
    }
}

}  // namespace tarvik::plat::opcda

// The OPC DA client of the server: the connections to the OPC DA servers of the tags of source
// kind 14 (one group "MyGroupPP" per server, one item per tag), the two callback mechanisms
// that deliver their values to the source path, and the synchronous write of one item for the
// command path. It fills the store's tables OPC_connections and OPC_items; the server core reads,
// restarts and removes them (its OPC DA glue).
#pragma once

#include <cstdint>
#include <string>

#include "core/store/records.h"
#include "core/values/value_consumers.h"
#include "platform/opcda/opcda.h"

namespace tarvik::links {

// Rebuilds both tables from the tag store, connects the servers, adds the groups and items and
// sets up the callbacks that load.ini asks for. Servers beyond the 30 of the table are refused
// and logged, their tags get no item. No exception leaves it.
void CreateOpcConnections();

// Synchronous write of one item through its server's group; true when the server took it.
bool WriteOpcDaItem(const core::OPCservertype& server, const core::OPCtype& item,
                    const core::TOpcWriteValue& value);

// The connection-point path: every reported item enters the source path.
class TOPCDataCallback final : public plat::opcda::IOPCDataCallback {
  public:
    plat::opcda::HRESULT OnDataChange(
        std::uint32_t dwTransid, std::uint32_t hGroup, plat::opcda::HRESULT hrMasterquality,
        plat::opcda::HRESULT hrMastererror, std::uint32_t dwCount, const std::uint32_t* phClientItems,
        const plat::opcda::TOpcVariant* pvValues, const std::uint16_t* pwQualities,
        const plat::opcda::TFileTime* pftTimeStamps, const plat::opcda::HRESULT* pErrors) override;
    plat::opcda::HRESULT OnReadComplete(
        std::uint32_t dwTransid, std::uint32_t hGroup, plat::opcda::HRESULT hrMasterquality,
        plat::opcda::HRESULT hrMastererror, std::uint32_t dwCount, const std::uint32_t* phClientItems,
        const plat::opcda::TOpcVariant* pvValues, const std::uint16_t* pwQualities,
        const plat::opcda::TFileTime* pftTimeStamps, const plat::opcda::HRESULT* pErrors) override;
    plat::opcda::HRESULT OnWriteComplete(std::uint32_t, std::uint32_t, plat::opcda::HRESULT, std::uint32_t,
                                         const std::uint32_t*, const plat::opcda::HRESULT*) override {
        return plat::opcda::S_OK;
    }
    plat::opcda::HRESULT OnCancelComplete(std::uint32_t, std::uint32_t) override { return plat::opcda::S_OK; }
};

// The data-object path: the OPC DA 1.0 stream of "OPCSTMFORMATDATA" or "OPCSTMFORMATDATATIME".
class TOPCAdviseSink final : public plat::opcda::IAdviseSink {
  public:
    void OnDataChange(const plat::opcda::TFormatEtc& formatetc,
                      const plat::opcda::TStgMedium& stgmed) override;
    void OnViewChange(std::uint32_t, std::int32_t) override {}
    void OnRename() override {}
    void OnSave() override {}
    void OnClose() override {}
};

}  // namespace tarvik::links

// The binding of the OPC UA client library `opc_ua_cli4.so`, shared by the server's OPC UA client
// bridge, the plug-ins and the configurator: loading it and binding its 26 entry points by name,
// the text buffers of its calls (350 bytes or 16-bit words, texts one after another) with their
// limit enforced, the endpoint list, the browse of one node and the decoding of its references.
// It knows no tag store.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dynlib.h"

namespace tarvik::links {

inline constexpr const char* kOpcUaClientLibraryName = "opc_ua_cli4.so";
// Text buffers of the calls: bytes (or words) in all, for user, password, address and identifier.
inline constexpr std::int32_t kUaTextBuffer = 350;
// The integer buffer of one browse reference.
inline constexpr std::int32_t kUaReferenceBuffer = 2500;
// Connection numbers of the library, whose one connection list every user in a process shares:
// the server's own connections take 0 .. kUaPluginClientFirst - 1; each copy of a device plug-in
// loaded in the process (the server has five plug-in slots) takes a block of
// kUaPluginClientBlock numbers after them, the k-th loaded copy from
// kUaPluginClientFirst + k * kUaPluginClientBlock, up to the library's kUaClientLimit.
inline constexpr std::int32_t kUaPluginClientFirst = 5000;
inline constexpr std::int32_t kUaPluginClientBlock = 1000;
inline constexpr std::int32_t kUaClientLimit = 10000;
// Node id types of a tag: string, numeric, GUID.
enum : std::int32_t { kUaIdString = 0, kUaIdNumeric = 1, kUaIdGuid = 4 };
// Results of the client creation besides the library's: entry point missing, texts too long.
inline constexpr std::int32_t kUaCreateUnbound = 4;
inline constexpr std::int32_t kUaTextsTooLong = 8;

// A GUID node id as the library takes it: Data1, Data2, Data3 most significant byte first, then
// the eight bytes of Data4.
using TUaGuidBytes = std::array<std::uint8_t, 16>;

// The folder of the running executable, where the outside libraries lie; empty when unknown.
std::filesystem::path ProgramDir();

class TOpcUaClientDll {
  public:
    // LoadOpcUaClientDll: loads opc_ua_cli4.so from `folder` and binds every entry point it finds
    // (a missing one stays unbound); false when the library cannot be loaded.
    bool Load(const std::filesystem::path& folder);
    // FreeOpcUaClientDll.
    void Free();
    bool Loaded() const { return lib_.Loaded(); }
    const std::string& LastError() const { return lib_.LastError(); }

    // Client-creation wrapper: user, password and address into one 350-byte buffer; the
    // library's result (0 = connected), kUaCreateUnbound or kUaTextsTooLong.
    std::int32_t CreateClient(std::int32_t cli, const std::string& user, const std::string& password,
                              const std::string& url, bool usePassword);
    // Add-tag wrapper; false (and nothing registered) when the identifier does not fit.
    bool AddTag(std::int32_t cli, std::int32_t tag, std::uint16_t ns, std::int32_t idType, std::uint32_t numeric,
                const std::string& identifier, const TUaGuidBytes& guid);

    // The bound entry points (nullptr when missing).
    void (*create_din_arrays_cli)(std::int32_t) = nullptr;
    void (*create_din_array_tag)(std::int32_t, std::int32_t) = nullptr;
    void (*add_tag_to_cli_with_numeric_dll)(std::int32_t, std::int32_t, std::uint16_t, std::int32_t, std::int32_t,
                                            std::int32_t, const std::uint8_t*, std::int32_t) = nullptr;
    void (*add_tag_to_cli_dll)(std::int32_t, std::int32_t, std::uint16_t, std::int32_t, const std::uint8_t*,
                               std::int32_t) = nullptr;
    std::int32_t (*create_new_client_dll)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                          std::int32_t, std::int32_t, std::int32_t, const std::uint8_t*,
                                          std::int32_t) = nullptr;
    std::int32_t (*Subscriptions_manuallySendPublishRequest_dll)(std::int32_t) = nullptr;
    std::int32_t (*Get_monitor_id_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    bool (*Get_is_changed_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*Get_type_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*Get_status_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    bool (*Get_bool_val_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    std::int32_t (*Get_int32_val_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    double (*Get_double_val_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    std::int64_t (*Get_source_timesamp_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    std::int64_t (*Get_server_timesamp_tag_dll)(std::int32_t, std::int32_t) = nullptr;
    void (*write_tag_dll)(std::int32_t, std::int32_t, std::int32_t, double, std::int32_t, bool) = nullptr;
    void (*write_tag_highlevel_dll)(std::int32_t, std::int32_t, std::int32_t, double, std::int32_t, bool) = nullptr;
    void (*Delete_server_dll)(std::int32_t) = nullptr;
    void (*Delete_UA_subscription_dll)(std::int32_t) = nullptr;
    std::int32_t (*UA_getEndpoints_dll)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t*,
                                        std::uint16_t*, std::int32_t) = nullptr;
    std::int32_t (*UA_connect_and_browse_dll)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                              std::int32_t, std::int32_t, std::uint16_t*, std::int32_t) = nullptr;
    std::int32_t (*UA_get_bresp_resultssize_dll)(std::int32_t) = nullptr;
    std::int32_t (*UA_get_bresp_results_referencessize_dll)(std::int32_t) = nullptr;
    std::int32_t (*UA_get_info_ref_dll)(std::int32_t, std::int32_t, std::int32_t*, std::int32_t*, std::int32_t,
                                        std::int32_t*, std::int32_t) = nullptr;
    void (*UA_free_breq_dll)(std::int32_t) = nullptr;
    void (*UA_free_client_dll)(std::int32_t) = nullptr;

  private:
    plat::TDynLib lib_;
};

// One browse reference.
struct TUA_ReferenceDescription {
    std::int32_t namespaceIndex = 0;
    std::int32_t nodeId_numeric = 0;
    std::int32_t UA_NODEIDTYPE = 0;  // 0 numeric, 3 string, 4 GUID
    std::int32_t UA_NODECLASS_t = 0;
    std::int32_t UA_VARIABLE_TYPE_t = 0;
    std::string nodeId_identifier_string;
    std::string browseName;
    std::string displayName;
    TUaGuidBytes GUID{};
};

// GetOpcUaEndpoints: the library's result (0 = success, kUaTextsTooLong, kUaCreateUnbound when
// unbound); the endpoints into `list`.
std::int32_t GetOpcUaEndpoints(TOpcUaClientDll& dll, const std::string& user, const std::string& password,
                               const std::string& url, bool usePassword, std::vector<std::string>& list);
// ConnectAndBrowseOpcUa: browses one node (namespace 0, numeric 0: the root).
std::int32_t ConnectAndBrowseOpcUa(TOpcUaClientDll& dll, const std::string& user, const std::string& password,
                                   const std::string& url, bool usePassword, std::int32_t ns, std::int32_t numeric,
                                   std::int32_t idType, const std::string& identifier, const TUaGuidBytes& guid);
// DecodeUaReference: one reference array into `ref`; false (ref unchanged) for another kind or
// an array that ends early.
bool DecodeUaReference(const std::int32_t* a, std::size_t size, TUA_ReferenceDescription& ref);
// ReadUaBrowseResults: every reference of the last browse; `hasServerFolder` is set when a
// numeric reference 80000 or 80001 is among them. A reference that does not fit its buffer is
// left out and counted in `skipped` (when given). The results are freed afterwards.
std::vector<TUA_ReferenceDescription> ReadUaBrowseResults(TOpcUaClientDll& dll, bool& hasServerFolder,
                                                          std::int32_t* skipped = nullptr);

// Small routines of the dialogs.
inline std::int32_t UaTypeCodeOfTag(bool analog) { return analog ? 10 : 0; }
inline std::string UaTypeText(bool analog) { return analog ? "Аналог" : "Дискретн"; }

}  // namespace tarvik::links

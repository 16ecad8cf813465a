// The OPC Data Access interfaces the system calls, in place of COM and the OPC DA custom
// interfaces. Servers live in the process (see registry.h); there is no DCOM. The shapes follow
// the published OPC DA 1.0/2.0/3.0 interfaces: result codes are HRESULTs, items carry client and
// server handles, values are VARIANTs with a 16-bit quality, and a group offers the item
// management, the synchronous read and write, the data-object advise (stream formats
// "OPCSTMFORMATDATA" and "OPCSTMFORMATDATATIME") and the connection point of IOPCDataCallback.
// Interface references are shared pointers; releasing the last one releases the object.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::plat::opcda {

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);  // ProgID not registered
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);  // the server went away
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u);
constexpr HRESULT OPC_E_INVALIDHANDLE = static_cast<HRESULT>(0xC0040001u);
constexpr HRESULT OPC_E_BADTYPE = static_cast<HRESULT>(0xC0040004u);
constexpr HRESULT OPC_E_BADRIGHTS = static_cast<HRESULT>(0xC0040006u);
constexpr HRESULT OPC_E_UNKNOWNITEMID = static_cast<HRESULT>(0xC0040007u);
inline bool Failed(HRESULT hr) {
    return hr < 0;
}
inline bool Succeeded(HRESULT hr) {
    return hr >= 0;
}

// A class identifier, interface identifier or component category.
struct TGUID {
    std::uint32_t D1 = 0;
    std::uint16_t D2 = 0;
    std::uint16_t D3 = 0;
    std::array<std::uint8_t, 8> D4{};
    bool operator==(const TGUID&) const = default;
    bool IsNull() const { return *this == TGUID{}; }
};
// Registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex).
std::string GuidToString(const TGUID& guid);
// Reads the registry form (braces required, hex of either case); false leaves guid unchanged.
bool StringToGuid(std::string_view text, TGUID& guid);

// Component categories of OPC DA servers, as the server browser is asked for them.
extern const TGUID CATID_OPCDAServer10;
extern const TGUID CATID_OPCDAServer20;
extern const TGUID CATID_OPCDAServer30;
// The interface a probe asks a server object for (IOPCServer).
extern const TGUID IID_IOPCServer;

// VARIANT types that OPC DA values use.
using VARTYPE = std::uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_I1 = 16;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI2 = 18;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_I8 = 20;
constexpr VARTYPE VT_UI8 = 21;
constexpr VARTYPE VT_ARRAY = 0x2000;

// A VARIANT: integer kinds keep their value in `i` (VT_UI8 as its bit pattern), VT_R4, VT_R8
// and VT_DATE in `d`, VT_BOOL in `b`, VT_BSTR in `s` (UTF-8). An array (VT_ARRAY | kind) keeps
// its elements in `items`.
struct TOpcVariant {
    VARTYPE vt = VT_EMPTY;
    std::int64_t i = 0;
    double d = 0;
    bool b = false;
    std::string s;
    std::vector<TOpcVariant> items;

    static TOpcVariant Int(std::int64_t v, VARTYPE type = VT_I4);
    static TOpcVariant Real(double v, VARTYPE type = VT_R8);
    static TOpcVariant Bool(bool v);
    static TOpcVariant Str(std::string v);
};
// The value as text, as a VARIANT turns into a string: integers in decimal, reals with up to 15
// significant digits and "." (an exponent as "E-7"), Booleans "True"/"False", dates as date-time
// text. False for what has no text form (an array, an empty value).
bool VariantToText(const TOpcVariant& value, std::string& text);

// The one conversion of a value that a server reports (callbacks and synchronous reads alike):
// true for a good quality (both top bits 0xC0 set) with a value that has a text. The text keeps
// an exponent ("1.5E-7"); a decimal comma after the first character becomes "." when the text
// then reads as a number; value is the text as a number (0 when it is none).
bool OpcValueText(const TOpcVariant& variant, std::uint16_t quality, std::string& text, double& value);

// The 16-bit OPC quality: the two top bits of the low byte give good (0xC0), uncertain (0x40)
// or bad (0x00); the rest are substatus and limit bits.
constexpr std::uint16_t OPC_QUALITY_MASK = 0xC0;
constexpr std::uint16_t OPC_QUALITY_GOOD = 0xC0;
constexpr std::uint16_t OPC_QUALITY_UNCERTAIN = 0x40;
constexpr std::uint16_t OPC_QUALITY_BAD = 0x00;

// Time stamps: 100-nanosecond ticks since 1 January 1601 UTC (FILETIME).
using TFileTime = std::int64_t;
TFileTime FileTimeNow();

enum TOpcDataSource { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };

struct TOpcItemDef {
    std::string szAccessPath;
    std::string szItemID;
    bool bActive = true;
    std::uint32_t hClient = 0;
    VARTYPE vtRequestedDataType = VT_EMPTY;  // VT_EMPTY: the server's own type
};

struct TOpcItemResult {
    std::uint32_t hServer = 0;
    VARTYPE vtCanonicalDataType = VT_EMPTY;
    std::uint32_t dwAccessRights = 0;
};

struct TOpcItemState {
    std::uint32_t hClient = 0;
    TFileTime ftTimeStamp = 0;
    std::uint16_t wQuality = OPC_QUALITY_BAD;
    TOpcVariant vDataValue;
};

// The connection-point callback of a group (IOPCDataCallback). Arrays hold dwCount entries.
class IOPCDataCallback {
  public:
    virtual ~IOPCDataCallback() = default;
    virtual HRESULT OnDataChange(std::uint32_t dwTransid, std::uint32_t hGroup, HRESULT hrMasterquality,
                                 HRESULT hrMastererror, std::uint32_t dwCount,
                                 const std::uint32_t* phClientItems, const TOpcVariant* pvValues,
                                 const std::uint16_t* pwQualities, const TFileTime* pftTimeStamps,
                                 const HRESULT* pErrors) = 0;
    virtual HRESULT OnReadComplete(std::uint32_t dwTransid, std::uint32_t hGroup, HRESULT hrMasterquality,
                                   HRESULT hrMastererror, std::uint32_t dwCount,
                                   const std::uint32_t* phClientItems, const TOpcVariant* pvValues,
                                   const std::uint16_t* pwQualities, const TFileTime* pftTimeStamps,
                                   const HRESULT* pErrors) = 0;
    virtual HRESULT OnWriteComplete(std::uint32_t dwTransid, std::uint32_t hGroup, HRESULT hrMastererr,
                                    std::uint32_t dwCount, const std::uint32_t* pClienthandles,
                                    const HRESULT* pErrors) = 0;
    virtual HRESULT OnCancelComplete(std::uint32_t dwTransid, std::uint32_t hGroup) = 0;
};

// Data-object advise (IDataObject / IAdviseSink) with the OPC DA 1.0 stream formats.
constexpr std::int32_t DVASPECT_CONTENT = 1;
constexpr std::int32_t TYMED_HGLOBAL = 1;
constexpr std::uint32_t ADVF_PRIMEFIRST = 2;
struct TFormatEtc {
    std::uint16_t cfFormat = 0;
    std::int32_t dwAspect = DVASPECT_CONTENT;
    std::int32_t lindex = -1;
    std::int32_t tymed = TYMED_HGLOBAL;
};
// The medium of one notification: a block of global memory, locked for the sink while it reads.
struct TStgMedium {
    std::int32_t tymed = TYMED_HGLOBAL;
    std::shared_ptr<const std::vector<std::uint8_t>> hGlobal;
};
// Locks the block of a medium: nullptr when it holds none.
const std::vector<std::uint8_t>* GlobalLock(const TStgMedium& medium);
void GlobalUnlock(const TStgMedium& medium);

// Process-wide clipboard formats: the same name always gives the same number (0xC000 on).
std::uint16_t RegisterClipboardFormat(std::string_view name);

class IAdviseSink {
  public:
    virtual ~IAdviseSink() = default;
    virtual void OnDataChange(const TFormatEtc& formatetc, const TStgMedium& stgmed) = 0;
    virtual void OnViewChange(std::uint32_t dwAspect, std::int32_t lindex) = 0;
    virtual void OnRename() = 0;
    virtual void OnSave() = 0;
    virtual void OnClose() = 0;
};

// One group of a server: IOPCItemMgt, IOPCSyncIO, IDataObject and IConnectionPointContainer.
// The advise calls answer E_NOINTERFACE when the group does not offer that interface. After
// an unadvise (or the group's removal) returns, no callback of that connection runs any more.
class IOPCGroup {
  public:
    virtual ~IOPCGroup() = default;
    // IOPCItemMgt: results and errors get one entry per definition; S_FALSE when some failed.
    virtual HRESULT AddItems(const std::vector<TOpcItemDef>& items, std::vector<TOpcItemResult>& results,
                             std::vector<HRESULT>& errors) = 0;
    virtual HRESULT RemoveItems(const std::vector<std::uint32_t>& hServer, std::vector<HRESULT>& errors) = 0;
    // IOPCSyncIO
    virtual HRESULT Read(TOpcDataSource source, const std::vector<std::uint32_t>& hServer,
                         std::vector<TOpcItemState>& values, std::vector<HRESULT>& errors) = 0;
    virtual HRESULT Write(const std::vector<std::uint32_t>& hServer, const std::vector<TOpcVariant>& values,
                          std::vector<HRESULT>& errors) = 0;
    // IDataObject
    virtual HRESULT DAdvise(const TFormatEtc& formatetc, std::uint32_t advf,
                            std::shared_ptr<IAdviseSink> sink, std::uint32_t& connection) = 0;
    virtual HRESULT DUnadvise(std::uint32_t connection) = 0;
    // IConnectionPointContainer: the connection point of IOPCDataCallback.
    virtual HRESULT AdviseDataCallback(std::shared_ptr<IOPCDataCallback> callback, std::uint32_t& cookie) = 0;
    virtual HRESULT UnadviseDataCallback(std::uint32_t cookie) = 0;
};

// The state of a server (OPCSERVERSTATE) and its status (OPCSERVERSTATUS), as GetStatus gives them.
enum TOpcServerState {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5,
    OPC_STATUS_COMM_FAULT = 6
};
struct TOpcServerStatus {
    TFileTime ftStartTime = 0;
    TFileTime ftCurrentTime = 0;
    TFileTime ftLastUpdateTime = 0;
    TOpcServerState dwServerState = OPC_STATUS_RUNNING;
    std::uint32_t dwGroupCount = 0;
    std::uint32_t dwBandWidth = 0xFFFFFFFFu;  // unknown
    std::uint16_t wMajorVersion = 0;
    std::uint16_t wMinorVersion = 0;
    std::uint16_t wBuildNumber = 0;
    std::string szVendorInfo;
};
// The state as OPC clients name it ("Running", "Failed", ...).
std::string OpcServerStateText(TOpcServerState state);
// The version as "major.minor.build".
std::string OpcServerVersionText(const TOpcServerStatus& status);

// Browsing the address space of a server (IOPCBrowseServerAddressSpace of OPC DA 2.0). Each
// browser object keeps its own browse position, which starts at the root.
enum TOpcNamespaceType { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };
enum TOpcBrowseDirection { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };
enum TOpcBrowseType { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };
class IOPCBrowseServerAddressSpace {
  public:
    virtual ~IOPCBrowseServerAddressSpace() = default;
    virtual HRESULT QueryOrganization(TOpcNamespaceType& nameSpaceType) = 0;
    // UP: to the parent (E_FAIL at the root); DOWN: into the branch `name` below the position;
    // TO: to the branch with the fully qualified ID `name` ("" is the root). E_INVALIDARG when
    // there is no such branch; the position stays.
    virtual HRESULT ChangeBrowsePosition(TOpcBrowseDirection direction, const std::string& name) = 0;
    // The names of the branches or leaves at the position (OPC_FLAT: the item IDs of every leaf
    // below it), in order. The filter matches names with "*" and "?" ("" takes all); a data type
    // other than VT_EMPTY and access rights other than 0 take only items that have them. S_FALSE
    // when nothing matched.
    virtual HRESULT BrowseOPCItemIDs(TOpcBrowseType browseType, const std::string& filter, VARTYPE dataTypeFilter,
                                     std::uint32_t accessRightsFilter, std::vector<std::string>& names) = 0;
    // The fully qualified item ID of a branch or leaf `itemDataId` at the position.
    virtual HRESULT GetItemID(const std::string& itemDataId, std::string& itemId) = 0;
};

// An OPC DA server (IOPCServer).
class IOPCServer {
  public:
    virtual ~IOPCServer() = default;
    virtual HRESULT GetStatus(TOpcServerStatus& status) = 0;
    // The server's IOPCBrowseServerAddressSpace, a new browser at the root; E_NOINTERFACE when
    // the server offers none.
    virtual HRESULT QueryBrowseServerAddressSpace(std::shared_ptr<IOPCBrowseServerAddressSpace>& browser) = 0;
    // timeBias and percentDeadband may be null ("not given").
    virtual HRESULT AddGroup(const std::string& szName, bool bActive, std::uint32_t dwRequestedUpdateRate,
                             std::uint32_t hClientGroup, const std::int32_t* pTimeBias,
                             const float* pPercentDeadband, std::uint32_t dwLCID,
                             std::uint32_t& phServerGroup, std::uint32_t& pRevisedUpdateRate,
                             std::shared_ptr<IOPCGroup>& group) = 0;
    virtual HRESULT RemoveGroup(std::uint32_t hServerGroup, bool bForce) = 0;
};

// The OPC server browser (IOPCServerList2 of OPC Common) of one computer.
class IOPCServerList2 {
  public:
    virtual ~IOPCServerList2() = default;
    // The classes that implement any of the categories, in registration order.
    virtual HRESULT EnumClassesOfCategories(const std::vector<TGUID>& implemented,
                                            std::vector<TGUID>& clsids) = 0;
    virtual HRESULT GetClassDetails(const TGUID& clsid, std::string& progId, std::string& userType,
                                    std::string& verIndProgId) = 0;
};

}  // namespace tarvik::plat::opcda

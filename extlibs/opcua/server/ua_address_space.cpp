#include "extlibs/opcua/server/ua_address_space.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <tuple>

#include "extlibs/opcua/encoding/ua_limits.h"

namespace tarvik::opcua {

namespace {

// Parent of each reference type that the browse filter knows (for "include subtypes").
std::uint32_t ParentReferenceType(std::uint32_t t) {
    switch (t) {
        case ref::NonHierarchicalReferences:
        case ref::HierarchicalReferences:
            return ref::References;
        case ref::HasChild:
        case ref::Organizes:
            return ref::HierarchicalReferences;
        case ref::Aggregates:
        case ref::HasSubtype:
            return ref::HasChild;
        case ref::HasProperty:
        case ref::HasComponent:
            return ref::Aggregates;
        case ref::HasTypeDefinition:
            return ref::NonHierarchicalReferences;
        default:
            return 0;
    }
}

bool KnownReferenceType(std::uint32_t t) {
    return t == ref::References || ParentReferenceType(t) != 0;
}

bool IsSubtypeOf(std::uint32_t t, std::uint32_t base) {
    for (int guard = 0; t != 0 && guard < 8; ++guard, t = ParentReferenceType(t))
        if (t == base) return true;
    return false;
}

TDataValue Good(TVariant v) {
    TDataValue d;
    d.hasValue = true;
    d.value = std::move(v);
    return d;
}

TDataValue BadValue(TStatusCode s) {
    TDataValue d;
    d.hasStatus = true;
    d.status = s;
    return d;
}

TVariant Str(const std::string& s) {
    return TVariant::Scalar(TUaType::String, s);
}
TVariant StrArray(const std::vector<std::string>& a) {
    std::vector<TUaScalar> v(a.begin(), a.end());
    return TVariant::Array(TUaType::String, std::move(v));
}
TVariant U32(std::uint32_t x) {
    return TVariant::Scalar(TUaType::UInt32, static_cast<std::uint64_t>(x));
}
TVariant I32(std::int32_t x) {
    return TVariant::Scalar(TUaType::Int32, static_cast<std::int64_t>(x));
}
TVariant Byte(std::uint8_t x) {
    return TVariant::Scalar(TUaType::Byte, static_cast<std::int64_t>(x));
}
TVariant U16(std::uint16_t x) {
    return TVariant::Scalar(TUaType::UInt16, static_cast<std::int64_t>(x));
}
TVariant Dbl(double x) {
    return TVariant::Scalar(TUaType::Double, x);
}
TVariant Time(TUaDateTime t) {
    return TVariant::Scalar(TUaType::DateTime, t);
}
TVariant Boolean(bool b) {
    return TVariant::Scalar(TUaType::Boolean, b);
}

// The zero value of a built-in type.
TUaScalar ZeroOf(TUaType t) {
    switch (t) {
        case TUaType::Boolean:
            return false;
        case TUaType::UInt32:
            return std::uint64_t{0};
        case TUaType::UInt64:
            return std::uint64_t{0};
        case TUaType::Float:
        case TUaType::Double:
            return 0.0;
        case TUaType::String:
            return std::string();
        default:
            return std::int64_t{0};
    }
}

template <class T>
std::int64_t ClampTo(double d) {
    if (std::isnan(d)) return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<std::int64_t>(d < lo ? lo : (d > hi ? hi : std::round(d)));
}

std::string NumberText(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

// A pushed number as a value of the variable's type: integer types take the integer when there
// is one, else the double rounded into their range.
TUaScalar Convert(TUaType t, std::int64_t asInteger, double asDouble) {
    const double number = asInteger != 0 ? static_cast<double>(asInteger) : asDouble;
    switch (t) {
        case TUaType::Boolean:
            return asInteger != 0 || asDouble != 0;
        case TUaType::SByte:
            return ClampTo<std::int8_t>(number);
        case TUaType::Byte:
            return ClampTo<std::uint8_t>(number);
        case TUaType::Int16:
            return ClampTo<std::int16_t>(number);
        case TUaType::UInt16:
            return ClampTo<std::uint16_t>(number);
        case TUaType::Int32:
            return ClampTo<std::int32_t>(number);
        case TUaType::UInt32:
            return static_cast<std::uint64_t>(ClampTo<std::uint32_t>(number));
        case TUaType::Int64:
            if (asInteger != 0) return asInteger;
            return static_cast<std::int64_t>(
                std::isnan(asDouble) ? 0 : std::round(std::clamp(asDouble, -9.2e18, 9.2e18)));
        case TUaType::UInt64:
            if (asInteger > 0) return static_cast<std::uint64_t>(asInteger);
            return static_cast<std::uint64_t>(
                std::isnan(asDouble) ? 0 : std::round(std::clamp(asDouble, 0.0, 1.8e19)));
        case TUaType::Float:
        case TUaType::Double:
            return asDouble != 0 ? asDouble : static_cast<double>(asInteger);
        case TUaType::String:
            return NumberText(asDouble != 0 ? asDouble : static_cast<double>(asInteger));
        default:
            return asDouble;
    }
}

TUaDateTime OrNow(TUaDateTime t) {
    return t > 0 ? t : UaNow();
}

}  // namespace

TUaType UaTypeOfCode(int typeCode) {
    if (typeCode < 0 || typeCode > 11) return TUaType::Double;
    return static_cast<TUaType>(typeCode + 1);
}

std::uint64_t TUaAddressSpace::Key(const TNodeId& id) {
    if (id.kind != TNodeId::TKind::Numeric) return ~std::uint64_t{0};
    return (static_cast<std::uint64_t>(id.ns) << 32) | id.numeric;
}

TUaNode* TUaAddressSpace::Find(const TNodeId& id) {
    const auto it = nodes_.find(Key(id));
    return it == nodes_.end() ? nullptr : &it->second;
}

const TUaNode* TUaAddressSpace::Find(const TNodeId& id) const {
    const auto it = nodes_.find(Key(id));
    return it == nodes_.end() ? nullptr : &it->second;
}

TUaNode& TUaAddressSpace::Add(TUaNode node) {
    const std::uint64_t key = Key(node.id);
    return nodes_.insert_or_assign(key, std::move(node)).first->second;
}

void TUaAddressSpace::Reference(const TNodeId& from, std::uint32_t type, const TNodeId& to) {
    if (TUaNode* a = Find(from)) a->references.push_back({type, true, to});
    if (type == ref::HasTypeDefinition) return;  // types do not list their instances
    if (TUaNode* b = Find(to)) b->references.push_back({type, false, from});
}

TUaNode& TUaAddressSpace::Object0(std::uint32_t id, const char* name, std::uint32_t type,
                                  std::uint32_t parent, std::uint32_t refType) {
    TUaNode n;
    n.id = TNodeId(0, id);
    n.nodeClass = TNodeClass::Object;
    n.browseName = {0, name};
    n.displayName = {"", name};
    n.typeDefinition = type;
    TUaNode& added = Add(std::move(n));
    if (parent != 0) Reference(TNodeId(0, parent), refType, TNodeId(0, id));
    Reference(TNodeId(0, id), ref::HasTypeDefinition, TNodeId(0, type));
    return added;
}

TUaNode& TUaAddressSpace::Variable0(std::uint32_t id, const char* name, std::uint32_t dataType,
                                    std::uint32_t parent, std::uint32_t refType, TVariant value,
                                    std::uint32_t typeDef, std::int32_t valueRank) {
    TUaNode n;
    n.id = TNodeId(0, id);
    n.nodeClass = TNodeClass::Variable;
    n.browseName = {0, name};
    n.displayName = {"", name};
    n.typeDefinition = typeDef;
    n.dataType = TNodeId(0, dataType);
    n.valueRank = valueRank;
    n.value = Good(std::move(value));
    Add(std::move(n));
    Reference(TNodeId(0, parent), refType, TNodeId(0, id));
    Reference(TNodeId(0, id), ref::HasTypeDefinition, TNodeId(0, typeDef));
    return *Find(TNodeId(0, id));
}

void TUaAddressSpace::Type0(std::uint32_t id, TNodeClass nodeClass, const char* name, std::uint32_t parent,
                            bool isAbstract) {
    TUaNode n;
    n.id = TNodeId(0, id);
    n.nodeClass = nodeClass;
    n.browseName = {0, name};
    n.displayName = {"", name};
    n.isAbstract = isAbstract;
    Add(std::move(n));
    if (parent != 0) Reference(TNodeId(0, parent), ref::HasSubtype, TNodeId(0, id));
}

TUaAddressSpace::TUaAddressSpace() {
    startTime_ = UaNow();
    applicationUri_ = "urn:tarvik-vezur:opcua:server";
    productUri_ = "urn:tarvik-vezur";
    productName_ = "Tarvik VEZUR OPC UA server";
    version_ = "1.0";

    // Reference types.
    Type0(ref::References, TNodeClass::ReferenceType, "References", 0, true);
    Type0(ref::HierarchicalReferences, TNodeClass::ReferenceType, "HierarchicalReferences", ref::References,
          true);
    Type0(ref::NonHierarchicalReferences, TNodeClass::ReferenceType, "NonHierarchicalReferences",
          ref::References, true);
    Type0(ref::HasChild, TNodeClass::ReferenceType, "HasChild", ref::HierarchicalReferences, true);
    Type0(ref::Organizes, TNodeClass::ReferenceType, "Organizes", ref::HierarchicalReferences);
    Type0(ref::Aggregates, TNodeClass::ReferenceType, "Aggregates", ref::HasChild, true);
    Type0(ref::HasSubtype, TNodeClass::ReferenceType, "HasSubtype", ref::HasChild);
    Type0(ref::HasProperty, TNodeClass::ReferenceType, "HasProperty", ref::Aggregates);
    Type0(ref::HasComponent, TNodeClass::ReferenceType, "HasComponent", ref::Aggregates);
    Type0(ref::HasTypeDefinition, TNodeClass::ReferenceType, "HasTypeDefinition",
          ref::NonHierarchicalReferences);
    Find(TNodeId(0, ref::Organizes))->inverseName = {"", "OrganizedBy"};
    Find(TNodeId(0, ref::HasSubtype))->inverseName = {"", "SubtypeOf"};
    Find(TNodeId(0, ref::HasProperty))->inverseName = {"", "PropertyOf"};
    Find(TNodeId(0, ref::HasComponent))->inverseName = {"", "ComponentOf"};
    Find(TNodeId(0, ref::HasTypeDefinition))->inverseName = {"", "TypeDefinitionOf"};

    // Data types.
    Type0(dtype::BaseDataType, TNodeClass::DataType, "BaseDataType", 0, true);
    static const char* const kBuiltIn[] = {
        "Boolean",    "SByte",         "Byte",          "Int16",      "UInt16", "Int32",
        "UInt32",     "Int64",         "UInt64",        "Float",      "Double", "String",
        "DateTime",   "Guid",          "ByteString",    "XmlElement", "NodeId", "ExpandedNodeId",
        "StatusCode", "QualifiedName", "LocalizedText", "Structure"};
    for (std::uint32_t i = 1; i <= 22; ++i)
        Type0(i, TNodeClass::DataType, kBuiltIn[i - 1], dtype::BaseDataType, i == 22);
    Type0(dtype::Duration, TNodeClass::DataType, "Duration", 11);
    Type0(dtype::UtcTime, TNodeClass::DataType, "UtcTime", 13);
    Type0(dtype::LocaleId, TNodeClass::DataType, "LocaleId", 12);
    Type0(dtype::BuildInfo, TNodeClass::DataType, "BuildInfo", 22);
    Type0(dtype::ServerStatusDataType, TNodeClass::DataType, "ServerStatusDataType", 22);
    Type0(29, TNodeClass::DataType, "Enumeration", dtype::BaseDataType, true);
    Type0(dtype::ServerState, TNodeClass::DataType, "ServerState", 29);

    // Object and variable types.
    Type0(node::BaseObjectType, TNodeClass::ObjectType, "BaseObjectType", 0);
    Type0(node::FolderType, TNodeClass::ObjectType, "FolderType", node::BaseObjectType);
    Type0(node::ServerType, TNodeClass::ObjectType, "ServerType", node::BaseObjectType);
    Type0(node::ServerCapabilitiesType, TNodeClass::ObjectType, "ServerCapabilitiesType",
          node::BaseObjectType);
    Type0(node::OperationLimitsType, TNodeClass::ObjectType, "OperationLimitsType", node::FolderType);
    Type0(62, TNodeClass::VariableType, "BaseVariableType", 0, true);
    Type0(node::BaseDataVariableType, TNodeClass::VariableType, "BaseDataVariableType", 62);
    Type0(node::PropertyType, TNodeClass::VariableType, "PropertyType", 62);
    Type0(node::ServerStatusType, TNodeClass::VariableType, "ServerStatusType", node::BaseDataVariableType);
    Type0(node::BuildInfoType, TNodeClass::VariableType, "BuildInfoType", node::BaseDataVariableType);
    // DataType and ValueRank are attributes every variable type has.
    for (const auto& [id, dataType, valueRank] :
         {std::tuple{62u, dtype::BaseDataType, -2},
          std::tuple{node::BaseDataVariableType, dtype::BaseDataType, -2},
          std::tuple{node::PropertyType, dtype::BaseDataType, -2},
          std::tuple{node::ServerStatusType, dtype::ServerStatusDataType, -1},
          std::tuple{node::BuildInfoType, dtype::BuildInfo, -1}}) {
        TUaNode* t = Find(TNodeId(0, id));
        t->dataType = TNodeId(0, dataType);
        t->valueRank = valueRank;
    }

    // Folders.
    Object0(node::RootFolder, "Root", node::FolderType, 0, 0);
    Object0(node::ObjectsFolder, "Objects", node::FolderType, node::RootFolder, ref::Organizes);
    Object0(node::TypesFolder, "Types", node::FolderType, node::RootFolder, ref::Organizes);
    Object0(node::ViewsFolder, "Views", node::FolderType, node::RootFolder, ref::Organizes);

    // Server.
    Object0(node::Server, "Server", node::ServerType, node::ObjectsFolder, ref::Organizes);
    Variable0(node::ServerArray, "ServerArray", 12, node::Server, ref::HasProperty,
              StrArray({applicationUri_}), node::PropertyType, 1);
    Variable0(node::NamespaceArray, "NamespaceArray", 12, node::Server, ref::HasProperty,
              StrArray({"http://opcfoundation.org/UA/", kOwnNamespaceUri}), node::PropertyType, 1);
    Variable0(node::ServerStatus, "ServerStatus", dtype::ServerStatusDataType, node::Server,
              ref::HasComponent, {}, node::ServerStatusType);
    Variable0(node::ServerStatus_StartTime, "StartTime", dtype::UtcTime, node::ServerStatus,
              ref::HasComponent, Time(startTime_));
    Variable0(node::ServerStatus_CurrentTime, "CurrentTime", dtype::UtcTime, node::ServerStatus,
              ref::HasComponent, {});
    Variable0(node::ServerStatus_State, "State", dtype::ServerState, node::ServerStatus, ref::HasComponent,
              I32(0));
    Variable0(node::ServerStatus_BuildInfo, "BuildInfo", dtype::BuildInfo, node::ServerStatus,
              ref::HasComponent, {}, node::BuildInfoType);
    Variable0(node::BuildInfo_ProductUri, "ProductUri", 12, node::ServerStatus_BuildInfo, ref::HasComponent,
              {});
    Variable0(node::BuildInfo_ManufacturerName, "ManufacturerName", 12, node::ServerStatus_BuildInfo,
              ref::HasComponent, {});
    Variable0(node::BuildInfo_ProductName, "ProductName", 12, node::ServerStatus_BuildInfo, ref::HasComponent,
              {});
    Variable0(node::BuildInfo_SoftwareVersion, "SoftwareVersion", 12, node::ServerStatus_BuildInfo,
              ref::HasComponent, {});
    Variable0(node::BuildInfo_BuildNumber, "BuildNumber", 12, node::ServerStatus_BuildInfo, ref::HasComponent,
              {});
    Variable0(node::BuildInfo_BuildDate, "BuildDate", dtype::UtcTime, node::ServerStatus_BuildInfo,
              ref::HasComponent, Time(startTime_));
    Variable0(node::ServerStatus_SecondsTillShutdown, "SecondsTillShutdown", 7, node::ServerStatus,
              ref::HasComponent, U32(0));
    Variable0(node::ServerStatus_ShutdownReason, "ShutdownReason", 21, node::ServerStatus, ref::HasComponent,
              TVariant::Scalar(TUaType::LocalizedText, TLocalizedText{}));
    Variable0(node::ServiceLevel, "ServiceLevel", 3, node::Server, ref::HasProperty, Byte(255),
              node::PropertyType);

    Object0(node::ServerCapabilities, "ServerCapabilities", node::ServerCapabilitiesType, node::Server,
            ref::HasComponent);
    Variable0(node::ServerProfileArray, "ServerProfileArray", 12, node::ServerCapabilities, ref::HasProperty,
              StrArray({"http://opcfoundation.org/UA-Profile/Server/MicroEmbeddedDevice"}),
              node::PropertyType, 1);
    Variable0(node::LocaleIdArray, "LocaleIdArray", dtype::LocaleId, node::ServerCapabilities,
              ref::HasProperty, StrArray({"en"}), node::PropertyType, 1);
    Variable0(node::MinSupportedSampleRate, "MinSupportedSampleRate", dtype::Duration,
              node::ServerCapabilities, ref::HasProperty, Dbl(0), node::PropertyType);
    Variable0(node::MaxBrowseContinuationPoints, "MaxBrowseContinuationPoints", 5, node::ServerCapabilities,
              ref::HasProperty, U16(kMaxBrowseContinuationPoints), node::PropertyType);
    Variable0(node::MaxQueryContinuationPoints, "MaxQueryContinuationPoints", 5, node::ServerCapabilities,
              ref::HasProperty, U16(0), node::PropertyType);
    Variable0(node::MaxHistoryContinuationPoints, "MaxHistoryContinuationPoints", 5, node::ServerCapabilities,
              ref::HasProperty, U16(0), node::PropertyType);
    Object0(node::OperationLimits, "OperationLimits", node::OperationLimitsType, node::ServerCapabilities,
            ref::HasComponent);
    Variable0(node::MaxNodesPerRead, "MaxNodesPerRead", 7, node::OperationLimits, ref::HasProperty,
              U32(kMaxNodesPerRead), node::PropertyType);
    Variable0(node::MaxNodesPerBrowse, "MaxNodesPerBrowse", 7, node::OperationLimits, ref::HasProperty,
              U32(kMaxNodesPerBrowse), node::PropertyType);
}

void TUaAddressSpace::SetServerIdentity(const std::string& applicationUri, const std::string& productUri,
                                        const std::string& productName, const std::string& version) {
    std::lock_guard lock(mutex_);
    applicationUri_ = applicationUri;
    productUri_ = productUri;
    productName_ = productName;
    version_ = version;
    Find(TNodeId(0, node::ServerArray))->value = Good(StrArray({applicationUri_}));
}

void TUaAddressSpace::ResetOwn(std::size_t variableCapacity, std::size_t folderCapacity) {
    std::lock_guard lock(mutex_);
    for (const auto key : own_) nodes_.erase(key);
    own_.clear();
    // References of namespace-0 nodes to our nodes go with them.
    for (auto& [key, n] : nodes_) {
        std::erase_if(n.references, [](const TUaReference& r) { return r.target.ns == kOwnNamespace; });
    }
    own_.reserve(variableCapacity + folderCapacity);
    nodes_.reserve(nodes_.size() + variableCapacity + folderCapacity);
}

bool TUaAddressSpace::AddFolder(std::uint32_t id, const std::string& name) {
    std::lock_guard lock(mutex_);
    const TNodeId nid(kOwnNamespace, id);
    if (Find(nid)) return false;
    TUaNode n;
    n.id = nid;
    n.nodeClass = TNodeClass::Object;
    n.browseName = {kOwnNamespace, name};
    n.displayName = {"", name};
    n.typeDefinition = node::FolderType;
    Add(std::move(n));
    own_.push_back(Key(nid));
    Reference(TNodeId(0, node::ObjectsFolder), ref::Organizes, nid);
    Reference(nid, ref::HasTypeDefinition, TNodeId(0, node::FolderType));
    return true;
}

bool TUaAddressSpace::AddVariable(std::uint32_t id, const std::string& name, int typeCode,
                                  std::uint32_t folder, bool writable) {
    std::lock_guard lock(mutex_);
    const TNodeId nid(kOwnNamespace, id);
    if (Find(nid)) return false;
    TNodeId parent(kOwnNamespace, folder);
    const TUaNode* p = Find(parent);
    if (!p || p->nodeClass != TNodeClass::Object) parent = TNodeId(0, node::ObjectsFolder);
    const TUaType type = UaTypeOfCode(typeCode);
    TUaNode n;
    n.id = nid;
    n.nodeClass = TNodeClass::Variable;
    n.browseName = {kOwnNamespace, name};
    n.displayName = {"", name};
    n.typeDefinition = node::BaseDataVariableType;
    n.dataType = TNodeId(0, static_cast<std::uint32_t>(type));
    n.accessLevel = writable ? 3 : 1;
    n.value.hasValue = true;
    n.value.value = TVariant::Scalar(type, ZeroOf(type));
    n.value.hasStatus = true;
    n.value.status = status::BadWaitingForInitialData;
    n.value.hasServerTime = true;
    n.value.serverTime = UaNow();
    Add(std::move(n));
    own_.push_back(Key(nid));
    Reference(parent, parent.ns == 0 ? ref::Organizes : ref::HasComponent, nid);
    Reference(nid, ref::HasTypeDefinition, TNodeId(0, node::BaseDataVariableType));
    return true;
}

namespace {

void Stamp(TDataValue& v, TStatusCode status, TUaDateTime sourceTime, TUaDateTime serverTime) {
    v.hasStatus = status != 0;
    v.status = status;
    v.hasSourceTime = true;
    v.sourceTime = OrNow(sourceTime);
    v.hasServerTime = true;
    v.serverTime = OrNow(serverTime);
}

}  // namespace

void TUaAddressSpace::PushNumber(std::uint32_t id, std::int64_t asInteger, double asDouble,
                                 TStatusCode status, TUaDateTime sourceTime, TUaDateTime serverTime) {
    std::lock_guard lock(mutex_);
    TUaNode* n = Find(TNodeId(kOwnNamespace, id));
    if (!n || n->nodeClass != TNodeClass::Variable) return;
    const TUaType type = n->value.value.type;
    n->value.value.values.front() = Convert(type, asInteger, asDouble);
    Stamp(n->value, status, sourceTime, serverTime);
    Pushed(*n);
}

void TUaAddressSpace::PushStatus(std::uint32_t id, TStatusCode status, TUaDateTime sourceTime,
                                 TUaDateTime serverTime) {
    std::lock_guard lock(mutex_);
    TUaNode* n = Find(TNodeId(kOwnNamespace, id));
    if (!n || n->nodeClass != TNodeClass::Variable) return;
    Stamp(n->value, status, sourceTime, serverTime);
    Pushed(*n);
}

void TUaAddressSpace::PushString(std::uint32_t id, const std::string& text, TStatusCode status,
                                 TUaDateTime sourceTime, TUaDateTime serverTime) {
    std::lock_guard lock(mutex_);
    TUaNode* n = Find(TNodeId(kOwnNamespace, id));
    if (!n || n->nodeClass != TNodeClass::Variable) return;
    const TUaType type = n->value.value.type;
    if (type == TUaType::String) {
        n->value.value.values.front() = text;
    } else {
        // A text pushed to a number variable: its number when it is one, else 0.
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        const bool number = end != text.c_str() && *end == '\0';
        n->value.value.values.front() = Convert(type, 0, number ? d : 0.0);
    }
    Stamp(n->value, status, sourceTime, serverTime);
    Pushed(*n);
}

std::size_t TUaAddressSpace::OwnVariableCount() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto key : own_) {
        const auto it = nodes_.find(key);
        if (it != nodes_.end() && it->second.nodeClass == TNodeClass::Variable) ++count;
    }
    return count;
}

TDataValue TUaAddressSpace::OwnValue(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const TUaNode* n = Find(TNodeId(kOwnNamespace, id));
    return n ? n->value : BadValue(status::BadNodeIdUnknown);
}

TExtensionObject TUaAddressSpace::BuildInfo() const {
    TExtensionObject e;
    e.typeId = TNodeId(0, enc::BuildInfo);
    e.encoding = 1;
    TUaWriter w(e.body);
    w.String(productUri_);
    w.String("Tarvik");
    w.String(productName_);
    w.String(version_);
    w.String(version_);
    w.I64(startTime_);
    return e;
}

TDataValue TUaAddressSpace::DynamicValue(std::uint32_t id) const {
    const TUaDateTime now = UaNow();
    switch (id) {
        case node::ServerStatus_CurrentTime:
            return Good(Time(now));
        case node::ServerStatus_BuildInfo:
            return Good(TVariant::Scalar(TUaType::ExtensionObject, BuildInfo()));
        case node::BuildInfo_ProductUri:
            return Good(Str(productUri_));
        case node::BuildInfo_ManufacturerName:
            return Good(Str("Tarvik"));
        case node::BuildInfo_ProductName:
            return Good(Str(productName_));
        case node::BuildInfo_SoftwareVersion:
        case node::BuildInfo_BuildNumber:
            return Good(Str(version_));
        case node::ServerStatus: {
            TExtensionObject e;
            e.typeId = TNodeId(0, enc::ServerStatusDataType);
            e.encoding = 1;
            TUaWriter w(e.body);
            w.I64(startTime_);
            w.I64(now);
            w.I32(0);  // Running
            const TExtensionObject b = BuildInfo();
            w.Raw(b.body.data(), b.body.size());
            w.U32(0);
            w.LocalizedText({});
            return Good(TVariant::Scalar(TUaType::ExtensionObject, std::move(e)));
        }
        default:
            return {};
    }
}

void TUaAddressSpace::SetChangeWatcher(TChangeWatcher watcher) {
    std::lock_guard lock(mutex_);
    watcher_ = std::move(watcher);
}

void TUaAddressSpace::Pushed(const TUaNode& n) {
    if (watcher_) watcher_(n.id.numeric, n.value);
}

TDataValue TUaAddressSpace::Read(const TReadValueId& what, TTimestampsToReturn timestamps) const {
    std::lock_guard lock(mutex_);
    return ReadLocked(what, timestamps);
}

void TUaAddressSpace::ReadThen(const TReadValueId& what, TTimestampsToReturn timestamps,
                               const std::function<void(const TDataValue&)>& then) const {
    std::lock_guard lock(mutex_);
    then(ReadLocked(what, timestamps));
}

TStatusCode TUaAddressSpace::CheckWrite(const TNodeId& id, std::uint32_t attributeId, const std::string& indexRange,
                                        const TDataValue& value, std::uint32_t& number) const {
    std::lock_guard lock(mutex_);
    const TUaNode* n = Find(id);
    if (!n) return status::BadNodeIdUnknown;
    if (attributeId < attr::NodeId || attributeId > attr::AccessLevelEx) return status::BadAttributeIdInvalid;
    if (attributeId != attr::Value || n->nodeClass != TNodeClass::Variable || n->id.ns != kOwnNamespace)
        return status::BadNotWritable;
    if (!indexRange.empty()) return status::BadIndexRangeInvalid;
    if ((n->accessLevel & 2) == 0) return status::BadNotWritable;
    // The value must be a scalar of the variable's own type: no conversion on the way in.
    if (!value.hasValue || value.value.isArray || value.value.values.size() != 1 ||
        value.value.type != n->value.value.type)
        return status::BadTypeMismatch;
    number = n->id.numeric;
    return status::Good;
}

TDataValue TUaAddressSpace::ReadLocked(const TReadValueId& what, TTimestampsToReturn timestamps) const {
    const TUaNode* n = Find(what.nodeId);
    if (!n) return BadValue(status::BadNodeIdUnknown);
    const std::uint32_t a = what.attributeId;
    if (!what.dataEncoding.name.empty() || what.dataEncoding.ns != 0) {
        if (a != attr::Value) return BadValue(status::BadDataEncodingInvalid);
        return BadValue(status::BadDataEncodingUnsupported);
    }
    if (!what.indexRange.empty()) return BadValue(status::BadIndexRangeInvalid);
    const bool variable = n->nodeClass == TNodeClass::Variable;
    const bool variableOrType = variable || n->nodeClass == TNodeClass::VariableType;
    const bool isType = n->nodeClass == TNodeClass::ObjectType || n->nodeClass == TNodeClass::VariableType ||
                        n->nodeClass == TNodeClass::DataType || n->nodeClass == TNodeClass::ReferenceType;
    switch (a) {
        case attr::NodeId:
            return Good(TVariant::Scalar(TUaType::NodeId, n->id));
        case attr::NodeClass:
            return Good(I32(static_cast<std::int32_t>(n->nodeClass)));
        case attr::BrowseName:
            return Good(TVariant::Scalar(TUaType::QualifiedName, n->browseName));
        case attr::DisplayName:
            return Good(TVariant::Scalar(TUaType::LocalizedText, n->displayName));
        case attr::Description:
            return Good(TVariant::Scalar(TUaType::LocalizedText, TLocalizedText{}));
        case attr::WriteMask:
        case attr::UserWriteMask:
            return Good(U32(0));
        case attr::EventNotifier:
            if (n->nodeClass != TNodeClass::Object) break;
            return Good(Byte(0));
        case attr::IsAbstract:
            if (!isType) break;
            return Good(Boolean(n->isAbstract));
        case attr::Symmetric:
            if (n->nodeClass != TNodeClass::ReferenceType) break;
            return Good(Boolean(n->symmetric));
        case attr::InverseName:
            if (n->nodeClass != TNodeClass::ReferenceType) break;
            return Good(TVariant::Scalar(TUaType::LocalizedText, n->inverseName));
        case attr::Value: {
            if (!variable) break;
            TDataValue v = n->value;
            if (n->id.ns == 0) {
                // Namespace-0 values are the server's own: those without a stored value are made
                // now (current time, status, build information); all are stamped now.
                if (v.value.IsNull()) v = DynamicValue(n->id.numeric);
                v.hasServerTime = v.hasSourceTime = true;
                v.serverTime = v.sourceTime = UaNow();
            }
            if (timestamps == TTimestampsToReturn::Server || timestamps == TTimestampsToReturn::Neither)
                v.hasSourceTime = false;
            if (timestamps == TTimestampsToReturn::Source || timestamps == TTimestampsToReturn::Neither)
                v.hasServerTime = false;
            return v;
        }
        case attr::DataType:
            if (!variableOrType) break;
            return Good(TVariant::Scalar(TUaType::NodeId, n->dataType));
        case attr::ValueRank:
            if (!variableOrType) break;
            return Good(I32(n->valueRank));
        case attr::ArrayDimensions:
            if (!variable) break;
            if (n->valueRank == 1) return Good(TVariant::Array(TUaType::UInt32, {std::uint64_t{0}}));
            return Good(TVariant::Array(TUaType::UInt32, {}));
        case attr::AccessLevel:
        case attr::UserAccessLevel:
            if (!variable) break;
            return Good(Byte(n->accessLevel));
        case attr::AccessLevelEx:
            if (!variable) break;
            return Good(U32(n->accessLevel));
        case attr::MinimumSamplingInterval:
            if (!variable) break;
            return Good(Dbl(0));
        case attr::Historizing:
            if (!variable) break;
            return Good(Boolean(false));
        default:
            break;
    }
    return BadValue(status::BadAttributeIdInvalid);
}

TStatusCode TUaAddressSpace::Browse(const TBrowseDescription& d,
                                    std::vector<TReferenceDescription>& out) const {
    if (d.browseDirection > 2) return status::BadBrowseDirectionInvalid;
    const bool anyType = d.referenceTypeId.IsNull();
    if (!anyType && (d.referenceTypeId.ns != 0 || d.referenceTypeId.kind != TNodeId::TKind::Numeric ||
                     !KnownReferenceType(d.referenceTypeId.numeric)))
        return status::BadReferenceTypeIdInvalid;
    std::lock_guard lock(mutex_);
    const TUaNode* n = Find(d.nodeId);
    if (!n) return status::BadNodeIdUnknown;
    for (const auto& r : n->references) {
        if (d.browseDirection == 0 && !r.isForward) continue;
        if (d.browseDirection == 1 && r.isForward) continue;
        if (!anyType) {
            const std::uint32_t want = d.referenceTypeId.numeric;
            if (r.referenceType != want && !(d.includeSubtypes && IsSubtypeOf(r.referenceType, want)))
                continue;
        }
        const TUaNode* t = Find(r.target);
        const std::int32_t nodeClass = t ? static_cast<std::int32_t>(t->nodeClass) : 0;
        if (d.nodeClassMask != 0 && (d.nodeClassMask & static_cast<std::uint32_t>(nodeClass)) == 0) continue;
        TReferenceDescription rd;
        rd.nodeId.id = r.target;
        if (d.resultMask & 0x01) rd.referenceTypeId = TNodeId(0, r.referenceType);
        rd.isForward = r.isForward;
        if (t) {
            if (d.resultMask & 0x04) rd.nodeClass = nodeClass;
            if (d.resultMask & 0x08) rd.browseName = t->browseName;
            if (d.resultMask & 0x10) rd.displayName = t->displayName;
            if ((d.resultMask & 0x20) && t->typeDefinition != 0 &&
                (t->nodeClass == TNodeClass::Object || t->nodeClass == TNodeClass::Variable))
                rd.typeDefinition.id = TNodeId(0, t->typeDefinition);
        }
        out.push_back(std::move(rd));
    }
    return status::Good;
}

}  // namespace tarvik::opcua

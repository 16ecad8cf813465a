// The server's address space: the namespace-0 nodes that clients read on connecting (Root,
// Objects, Server with ServerStatus, NamespaceArray, ServerArray, ServerCapabilities and the
// types they name) and namespace 1 of our own: folders under Objects and variables in them,
// with the value, status and time stamps that the owner pushes. Pushes may come from any thread
// while the server thread reads and browses: one mutex guards the nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "extlibs/opcua/encoding/ua_ids.h"
#include "extlibs/opcua/services/ua_services.h"

namespace tarvik::opcua {

struct TUaReference {
    std::uint32_t referenceType = 0;
    bool isForward = true;
    TNodeId target;
};

struct TUaNode {
    TNodeId id;
    TNodeClass nodeClass = TNodeClass::Object;
    TQualifiedName browseName;
    TLocalizedText displayName;
    std::vector<TUaReference> references;
    std::uint32_t typeDefinition = 0;  // objects and variables, namespace 0
    // Variables.
    TNodeId dataType;
    std::int32_t valueRank = -1;
    std::uint8_t accessLevel = 1;  // CurrentRead
    TDataValue value;
    // Types.
    bool isAbstract = false;
    bool symmetric = false;
    TLocalizedText inverseName;
};

// The type codes of the entry points: 0 Boolean … 5 Int32 … 10 Double, 11 String (the built-in
// type id less one). Any other code is taken as Double.
TUaType UaTypeOfCode(int typeCode);

class TUaAddressSpace {
  public:
    static constexpr std::uint16_t kOwnNamespace = 1;
    static constexpr const char* kOwnNamespaceUri = "urn:tarvik-vezur:opcua:tags";

    TUaAddressSpace();
    TUaAddressSpace(const TUaAddressSpace&) = delete;
    TUaAddressSpace& operator=(const TUaAddressSpace&) = delete;

    // The server's own description, shown in ServerArray, ServerStatus and BuildInfo.
    void SetServerIdentity(const std::string& applicationUri, const std::string& productUri,
                           const std::string& productName, const std::string& version);

    // Drops every node of namespace 1 and makes room for the given numbers of nodes.
    void ResetOwn(std::size_t variableCapacity, std::size_t folderCapacity);
    // A folder under Objects; false when the id is taken.
    bool AddFolder(std::uint32_t id, const std::string& name);
    // A variable in folder `folder` (under Objects when there is no such folder); false when the
    // id is taken. Its value waits for the first push (BadWaitingForInitialData).
    bool AddVariable(std::uint32_t id, const std::string& name, int typeCode, std::uint32_t folder,
                     bool writable);

    // Pushes. Unknown ids are ignored. A time of 0 or less means now.
    void PushNumber(std::uint32_t id, std::int64_t asInteger, double asDouble, TStatusCode status,
                    TUaDateTime sourceTime, TUaDateTime serverTime);
    void PushStatus(std::uint32_t id, TStatusCode status, TUaDateTime sourceTime, TUaDateTime serverTime);
    void PushString(std::uint32_t id, const std::string& text, TStatusCode status, TUaDateTime sourceTime,
                    TUaDateTime serverTime);

    // Every push to a variable of namespace 1 goes to the watcher too, under the lock of the
    // address space (so a watcher sees pushes in order and never one twice); null: none.
    using TChangeWatcher = std::function<void(std::uint32_t id, const TDataValue& value)>;
    void SetChangeWatcher(TChangeWatcher watcher);

    // Services.
    TDataValue Read(const TReadValueId& what, TTimestampsToReturn timestamps) const;
    // Reads and hands the value to `then` before any further push can come in.
    void ReadThen(const TReadValueId& what, TTimestampsToReturn timestamps,
                  const std::function<void(const TDataValue&)>& then) const;
    // Whether a client may write `value` to the Value of node `id`: Good with the variable's
    // number in namespace 1, or the status to answer (unknown node, not the Value attribute,
    // not writable, another data type).
    TStatusCode CheckWrite(const TNodeId& id, std::uint32_t attributeId, const std::string& indexRange,
                           const TDataValue& value, std::uint32_t& number) const;
    // Every reference of a Browse description that passes its filters; the status of the node.
    TStatusCode Browse(const TBrowseDescription& d, std::vector<TReferenceDescription>& out) const;

    std::size_t OwnVariableCount() const;
    // The current value of a variable of namespace 1 (for tests).
    TDataValue OwnValue(std::uint32_t id) const;

  private:
    static std::uint64_t Key(const TNodeId& id);
    TUaNode* Find(const TNodeId& id);
    const TUaNode* Find(const TNodeId& id) const;
    TUaNode& Add(TUaNode node);
    void Reference(const TNodeId& from, std::uint32_t type, const TNodeId& to);
    TUaNode& Object0(std::uint32_t id, const char* name, std::uint32_t type, std::uint32_t parent,
                     std::uint32_t refType);
    TUaNode& Variable0(std::uint32_t id, const char* name, std::uint32_t dataType, std::uint32_t parent,
                       std::uint32_t refType, TVariant value, std::uint32_t typeDef = 63,
                       std::int32_t valueRank = -1);
    void Type0(std::uint32_t id, TNodeClass nodeClass, const char* name, std::uint32_t parent,
               bool isAbstract = false);
    TDataValue DynamicValue(std::uint32_t id) const;
    TDataValue ReadLocked(const TReadValueId& what, TTimestampsToReturn timestamps) const;
    void Pushed(const TUaNode& n);
    TExtensionObject BuildInfo() const;

    mutable std::mutex mutex_;
    TChangeWatcher watcher_;
    std::unordered_map<std::uint64_t, TUaNode> nodes_;
    std::vector<std::uint64_t> own_;  // keys of namespace 1
    std::string applicationUri_, productUri_, productName_, version_;
    TUaDateTime startTime_ = 0;
};

}  // namespace tarvik::opcua

// The entry points of the OPC UA server library (`opc_ua4.so`, `opc_ua3.so`), bound by name by
// the server's OPC UA bridge and the plug-ins: build the address space, run the server on the
// caller's thread until setrunning_bool(0), push values from any thread, and hand clients' writes
// to the caller's write callback, which reads the written value back with
// get_*_valwrite_by_index while it runs. Names and credentials
// arrive as byte buffers with a length; the length may be the text's full length while the
// buffer holds less, so nothing is read past the buffer size the call gives.
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/lib/opc_ua_names.h"
#include "extlibs/opcua/server/ua_server.h"
#include "extlibs/opcua/server/ua_writes.h"

#define UA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace tarvik::opcua;

using TWriteCallback = void (*)(std::int32_t);

struct TLibrary {
    TUaAddressSpace space;
    std::atomic<bool> running{false};
    std::mutex serveMutex;  // one server loop at a time
    std::atomic<TWriteCallback> writeCallback{nullptr};
    TUaWrittenValues written;
};

TLibrary& Library() {
    static TLibrary library;
    return library;
}

// The folder of this library: the certificate is kept beside it.
std::filesystem::path LibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&Library), &info) != 0 && info.dli_fname)
        return std::filesystem::absolute(info.dli_fname).parent_path();
    return std::filesystem::current_path();
}

}  // namespace

UA_EXPORT void create_din_arrays(std::int32_t variableCapacity, std::int32_t folderCapacity) {
    Library().space.ResetOwn(static_cast<std::size_t>(std::max(variableCapacity, 0)),
                             static_cast<std::size_t>(std::max(folderCapacity, 0)));
}

UA_EXPORT void add_new_group(std::int32_t nameLength, std::int32_t node, const std::uint8_t* name,
                             std::int32_t bufferSize) {
    if (node < 0) return;
    Library().space.AddFolder(static_cast<std::uint32_t>(node),
                              UaNameFromBuffer(name, nameLength, bufferSize));
}

UA_EXPORT void Add_new_perem(std::int32_t nameLength, std::int32_t node, std::int32_t typeCode,
                             std::int32_t folder, std::int32_t /*one*/, std::int32_t writable,
                             const std::uint8_t* name, std::int32_t bufferSize) {
    if (node < 0 || folder < 0) return;
    Library().space.AddVariable(static_cast<std::uint32_t>(node),
                                UaNameFromBuffer(name, nameLength, bufferSize), typeCode,
                                static_cast<std::uint32_t>(folder), writable != 0);
}

UA_EXPORT std::int32_t UA_ServerNetworkLayerTCP_dll(std::int32_t port, std::int32_t passwordAccess,
                                                    std::int32_t userLength, std::int32_t passwordLength,
                                                    TWriteCallback writeCallback,
                                                    const std::uint8_t* credentials,
                                                    std::int32_t bufferSize) {
    TLibrary& lib = Library();
    std::unique_lock serving(lib.serveMutex, std::try_to_lock);
    if (!serving.owns_lock()) return -1;  // a server of this library runs already
    // Running from here on: a stop asked for while the certificate is made or the port is
    // bound is not lost, and the caller never unloads the library under a starting server.
    lib.running = true;
    lib.writeCallback = writeCallback;
    TUaServerConfig config;
    config.port = port;
    config.passwordAccess = passwordAccess != 0;
    const TUaCredentials c = UaCredentialsFromBuffer(credentials, userLength, passwordLength, bufferSize);
    config.userName = c.userName;
    config.password = c.password;
    config.helloTimeoutMs = kHelloTimeoutMs;
    if (writeCallback)
        config.writeHandler = [&lib](std::uint32_t id, const TVariant& value) {
            lib.written.Deliver(id, value, lib.writeCallback.load());
        };
    lib.space.SetServerIdentity(config.applicationUri, config.productUri, "Tarvik VEZUR OPC UA server",
                                "1.0");
    std::string error;
    const auto certificate = TUaCertificate::LoadOrCreate(LibraryFolder(), config.applicationUri, error);
    TUaServer server(lib.space, config, certificate.get());
    TUaTcpServer tcp(server);
    if (!tcp.Listen(port, error)) {
        lib.running = false;
        return -2;
    }
    tcp.Run(lib.running);
    lib.running = false;
    return 0;
}

UA_EXPORT bool getrunning_bool(std::int32_t /*one*/) {
    return Library().running.load();
}

UA_EXPORT void setrunning_bool(std::int32_t value) {
    Library().running = (value & 0xFF) != 0;
}

UA_EXPORT void Set_new_val_to_perem(std::int32_t /*typeCode*/, std::int32_t node, std::int32_t asInteger,
                                    double asDouble, std::uint32_t status, std::int64_t sourceTime,
                                    std::int64_t serverTime) {
    if (node < 0) return;
    Library().space.PushNumber(static_cast<std::uint32_t>(node), asInteger, asDouble, status, sourceTime,
                               serverTime);
}

UA_EXPORT void Set_new_quality_to_perem(std::int32_t node, std::uint32_t status, std::int64_t sourceTime,
                                        std::int64_t serverTime) {
    if (node < 0) return;
    Library().space.PushStatus(static_cast<std::uint32_t>(node), status, sourceTime, serverTime);
}

UA_EXPORT void Set_new_string_to_perem(std::int32_t node, std::int32_t textLength, const std::uint8_t* text,
                                       std::int32_t bufferSize, std::uint32_t status, std::int64_t sourceTime,
                                       std::int64_t serverTime) {
    if (node < 0) return;
    Library().space.PushString(static_cast<std::uint32_t>(node),
                               UaTextFromBuffer(text, textLength, bufferSize), status, sourceTime,
                               serverTime);
}

// The value of the write whose callback runs for `node`, three ways.
UA_EXPORT std::int32_t get_int32_valwrite_by_index(std::int32_t node) {
    return node < 0 ? 0 : UaWrittenInt32(Library().written.Current(static_cast<std::uint32_t>(node)));
}

UA_EXPORT double get_double_valwrite_by_index(std::int32_t node) {
    return node < 0 ? 0 : UaWrittenDouble(Library().written.Current(static_cast<std::uint32_t>(node)));
}

UA_EXPORT bool get_bool_valwrite_by_index(std::int32_t node) {
    return node >= 0 && UaWrittenBool(Library().written.Current(static_cast<std::uint32_t>(node)));
}

// Bound by the callers, never called: they do nothing.
UA_EXPORT void DLL_add() {}
UA_EXPORT void Add_All_perem_to_serv() {}

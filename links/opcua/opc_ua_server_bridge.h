// The server's OPC UA server: the outside library opc_ua4.so, loaded from the executable's
// folder, gets the address space from the tag store (one folder for every tag, or one folder per
// tag group), runs on a thread of its own, hands clients' writes back into the command path, and
// takes the change handler's value pushes with their time stamps.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <thread>

#include "platform/dynlib.h"
#include "platform/rtl/datetime.h"

namespace tarvik::links {

// The library's file name; the server looks for it beside its executable first.
inline constexpr const char* kOpcUaLibraryName = "opc_ua4.so";
// Node numbers of the folders: 80000 in flat mode, 80000 + group number in group mode.
inline constexpr std::int32_t kOpcUaFolderBase = 80000;
// A name buffer of the entry points, and the bytes of text it holds at most.
inline constexpr int kOpcUaNameBuffer = 100;
inline constexpr int kOpcUaNameBytes = 99;
// What the library's server entry answers when it cannot listen on the port.
inline constexpr std::int32_t kOpcUaPortNotBound = -2;

// A text cut to at most `maxBytes` bytes at a UTF-8 character boundary.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);

// A client's write as a command: a discrete tag gets "1" or "0" from the Boolean, any other tag
// the double as text; tag numbers outside 1..total do nothing.
void ApplyOpcUaWrite(std::int32_t node, std::int32_t valueInt, bool valueBool, double valueF);

class TOpcUaServerBridge {
  public:
    TOpcUaServerBridge() = default;
    ~TOpcUaServerBridge();
    TOpcUaServerBridge(const TOpcUaServerBridge&) = delete;
    TOpcUaServerBridge& operator=(const TOpcUaServerBridge&) = delete;

    // Builds and starts the server when the project uses it. A port outside 1..65535 or a user
    // name and password past the library's buffer throw with the reason (the start-all step
    // logs it) and the server stays off; a library that cannot be loaded turns it off quietly.
    // `folder` overrides the folder of the executable where the library is looked for. A port
    // that cannot be listened on ends the server thread with a line in log_service.txt.
    void StartOpcUaServer(const std::filesystem::path& folder = {});
    // Stops the server (once its library reports it running), waits for its thread and unloads
    // the library. Does nothing when nothing runs.
    void StopOpcUaServer();
    bool Loaded() const { return loaded_.load(); }
    // Whether the server thread is inside the library.
    bool Serving() const { return serving_.load(); }

    // The change handler's pushes: local date-times, converted to OPC UA times here.
    void Set_new_val_to_perem(int kind, std::int32_t nomer, std::int32_t valueInt, double valueF,
                              std::uint32_t status, rtl::TDateTime sourceTime, rtl::TDateTime serverTime);
    void Set_new_quality_to_perem(std::int32_t nomer, std::uint32_t status, rtl::TDateTime sourceTime,
                                  rtl::TDateTime serverTime);

  private:
    using TCreate = void(std::int32_t, std::int32_t);
    using TAddGroup = void(std::int32_t, std::int32_t, const std::uint8_t*, std::int32_t);
    using TAddPerem = void(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                           const std::uint8_t*, std::int32_t);
    using TServe = std::int32_t(std::int32_t, std::int32_t, std::int32_t, std::int32_t, void (*)(std::int32_t),
                                const std::uint8_t*, std::int32_t);
    using TGetInt = std::int32_t(std::int32_t);
    using TGetDouble = double(std::int32_t);
    using TGetBool = bool(std::int32_t);
    using TSetVal = void(std::int32_t, std::int32_t, std::int32_t, double, std::uint32_t, std::int64_t, std::int64_t);
    using TSetQuality = void(std::int32_t, std::uint32_t, std::int64_t, std::int64_t);
    using TGetRunning = bool(std::int32_t);
    using TSetRunning = void(std::int32_t);

    // Loads the library and binds its entry points; false when it cannot be loaded or lacks one.
    bool LoadOpcUa4Dll(const std::filesystem::path& folder, std::string& missing);
    void BuildAddressSpace();
    void Execute(std::int32_t port, bool passwordAccess, std::string user, std::string password);
    static void OpcUaWriteCallback(std::int32_t node);

    plat::TDynLib lib_;
    // Pushes take it shared; the unload takes it alone.
    std::shared_mutex libMutex_;
    std::atomic<bool> loaded_{false};
    std::atomic<bool> serving_{false};
    std::thread thread_;
    TCreate* create_ = nullptr;
    TAddGroup* addGroup_ = nullptr;
    TAddPerem* addPerem_ = nullptr;
    TServe* serve_ = nullptr;
    TGetInt* getInt_ = nullptr;
    TGetDouble* getDouble_ = nullptr;
    TGetBool* getBool_ = nullptr;
    TSetVal* setVal_ = nullptr;
    TSetQuality* setQuality_ = nullptr;
    TGetRunning* getRunning_ = nullptr;
    TSetRunning* setRunning_ = nullptr;
};

}  // namespace tarvik::links

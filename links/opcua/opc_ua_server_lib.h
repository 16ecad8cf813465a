// The outside OPC UA server library (opc_ua4.so / opc_ua3.so) as its users drive it: loaded by
// name from given folders, every entry point bound, the address space handed over (folders and
// variables), the server run on a thread of its own, clients' writes handed back, value pushes
// with OPC UA times, and the stop that unloads it. The server's bridge and the plug-ins'
// publication both run on it; one of them serves per loaded copy of this code.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynlib.h"

namespace tarvik::links {

// A name buffer of the entry points, and the bytes of text it holds at most.
inline constexpr int kOpcUaNameBuffer = 100;
inline constexpr int kOpcUaNameBytes = 99;
// What the library's server entry answers when it cannot listen on the port.
inline constexpr std::int32_t kOpcUaPortNotBound = -2;

// A text cut to at most `maxBytes` bytes at a UTF-8 character boundary.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);

class TOpcUaServerLib {
  public:
    // A client's write of node: the value read as integer, Boolean and double.
    using TWrite = std::function<void(std::int32_t node, std::int32_t valueInt, bool valueBool, double valueF)>;
    // The end of the server thread with the library's result (0: stopped after running).
    using TEnd = std::function<void(std::int32_t result)>;

    TOpcUaServerLib() = default;
    ~TOpcUaServerLib();
    TOpcUaServerLib(const TOpcUaServerLib&) = delete;
    TOpcUaServerLib& operator=(const TOpcUaServerLib&) = delete;

    // Loads `file` from the first of `folders` that has it, else by name; binds every entry point.
    // False when it cannot be loaded (error: the loader's text) or lacks one (missing: its name).
    bool Load(const std::vector<std::filesystem::path>& folders, const std::string& file, std::string& missing,
              std::string& error);
    bool Loaded() const { return loaded_.load(); }

    // The address space, before Serve.
    void CreateArrays(std::int32_t variables, std::int32_t groups);
    void AddGroup(const std::string& name, std::int32_t index);
    void AddVariable(const std::string& name, std::int32_t node, std::int32_t type, std::int32_t folder,
                     bool writable);
    // Runs the server on its thread; user and password share one 100-byte buffer.
    void Serve(std::int32_t port, bool passwordAccess, std::string user, std::string password, TWrite onWrite,
               TEnd onEnd);
    // Whether the server thread is inside the library.
    bool Serving() const { return serving_.load(); }

    void SetValue(std::int32_t kind, std::int32_t node, std::int32_t valueInt, double valueF, std::uint32_t status,
                  std::int64_t sourceTime, std::int64_t serverTime);
    void SetQuality(std::int32_t node, std::uint32_t status, std::int64_t sourceTime, std::int64_t serverTime);

    // Stops the server (once the library reports it running), waits for its thread, unloads.
    void Stop();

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

    static void WriteCallback(std::int32_t node);

    plat::TDynLib lib_;
    std::shared_mutex libMutex_;  // pushes take it shared; the unload alone
    std::atomic<bool> loaded_{false};
    std::atomic<bool> serving_{false};
    std::thread thread_;
    TWrite onWrite_;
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

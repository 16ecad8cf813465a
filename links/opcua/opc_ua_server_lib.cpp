#include "links/opcua/opc_ua_server_lib.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace tarvik::links {

namespace {

// The library whose server runs: its write callback is a plain function.
std::atomic<TOpcUaServerLib*> gServing{nullptr};

// A name as the library takes it: UTF-8 cut at a character boundary within 99 bytes, in a
// 100-byte buffer, with its length in bytes.
struct TName {
    explicit TName(const std::string& text) : text(CutUtf8(text, kOpcUaNameBytes)) {
        std::memcpy(bytes, this->text.data(), this->text.size());
    }
    std::int32_t Length() const { return static_cast<std::int32_t>(text.size()); }
    std::string text;
    std::uint8_t bytes[kOpcUaNameBuffer] = {};
};

}  // namespace

std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Back to the first byte of the character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

TOpcUaServerLib::~TOpcUaServerLib() {
    Stop();
}

bool TOpcUaServerLib::Load(const std::vector<std::filesystem::path>& folders, const std::string& file,
                           std::string& missing, std::string& error) {
    bool done = false;
    for (const std::filesystem::path& dir : folders) {
        std::error_code ec;
        const std::filesystem::path path = dir / file;
        if (!dir.empty() && std::filesystem::is_regular_file(path, ec) && lib_.Load(path)) {
            done = true;
            break;
        }
    }
    if (!done && !lib_.Load(file)) {
        error = lib_.LastError();
        return false;
    }
    // Every entry point is needed: one missing would be called through a null pointer.
    auto bind = [&](const char* name, auto*& f) {
        f = lib_.Get<std::remove_pointer_t<std::remove_reference_t<decltype(f)>>>(name);
        if (!f && missing.empty()) missing = name;
    };
    bind("create_din_arrays", create_);
    bind("add_new_group", addGroup_);
    bind("Add_new_perem", addPerem_);
    bind("UA_ServerNetworkLayerTCP_dll", serve_);
    bind("get_int32_valwrite_by_index", getInt_);
    bind("get_double_valwrite_by_index", getDouble_);
    bind("get_bool_valwrite_by_index", getBool_);
    bind("Set_new_val_to_perem", setVal_);
    bind("Set_new_quality_to_perem", setQuality_);
    bind("getrunning_bool", getRunning_);
    bind("setrunning_bool", setRunning_);
    if (!missing.empty()) {
        lib_.Unload();
        return false;
    }
    loaded_ = true;
    return true;
}

void TOpcUaServerLib::CreateArrays(std::int32_t variables, std::int32_t groups) {
    create_(variables, groups);
}

void TOpcUaServerLib::AddGroup(const std::string& name, std::int32_t index) {
    const TName n(name);
    addGroup_(n.Length(), index, n.bytes, kOpcUaNameBuffer);
}

void TOpcUaServerLib::AddVariable(const std::string& name, std::int32_t node, std::int32_t type, std::int32_t folder,
                                  bool writable) {
    const TName n(name);
    addPerem_(n.Length(), node, type, folder, 1, writable ? 1 : 0, n.bytes, kOpcUaNameBuffer);
}

void TOpcUaServerLib::Serve(std::int32_t port, bool passwordAccess, std::string user, std::string password,
                            TWrite onWrite, TEnd onEnd) {
    onWrite_ = std::move(onWrite);
    gServing = this;
    serving_ = true;
    thread_ = std::thread([this, port, passwordAccess, user = std::move(user), password = std::move(password),
                           onEnd = std::move(onEnd)]() mutable {
        std::uint8_t credentials[kOpcUaNameBuffer] = {};
        user = CutUtf8(user, kOpcUaNameBytes);
        password = CutUtf8(password, std::min<std::size_t>(kOpcUaNameBytes, kOpcUaNameBuffer - user.size()));
        std::memcpy(credentials, user.data(), user.size());
        std::memcpy(credentials + user.size(), password.data(), password.size());
        const std::int32_t result =
            serve_(port, passwordAccess ? 1 : 0, static_cast<std::int32_t>(user.size()),
                   static_cast<std::int32_t>(password.size()), &TOpcUaServerLib::WriteCallback, credentials,
                   kOpcUaNameBuffer);
        serving_ = false;
        if (onEnd) onEnd(result);
    });
}

void TOpcUaServerLib::WriteCallback(std::int32_t node) {
    TOpcUaServerLib* self = gServing.load();
    if (!self || !self->onWrite_) return;
    try {
        const std::int32_t i = self->getInt_(node);
        const double d = self->getDouble_(node);
        const bool b = self->getBool_(node);
        self->onWrite_(node, i, b, d);
    } catch (...) {
        // A write that fails is the writer's own matter; the server goes on.
    }
}

void TOpcUaServerLib::SetValue(std::int32_t kind, std::int32_t node, std::int32_t valueInt, double valueF,
                               std::uint32_t status, std::int64_t sourceTime, std::int64_t serverTime) {
    std::shared_lock lock(libMutex_);
    if (loaded_) setVal_(kind, node, valueInt, valueF, status, sourceTime, serverTime);
}

void TOpcUaServerLib::SetQuality(std::int32_t node, std::uint32_t status, std::int64_t sourceTime,
                                 std::int64_t serverTime) {
    std::shared_lock lock(libMutex_);
    if (loaded_) setQuality_(node, status, sourceTime, serverTime);
}

void TOpcUaServerLib::Stop() {
    if (!loaded_) return;
    if (thread_.joinable()) {
        // The library's server takes the stop only once it runs: wait (bounded) for it to say so,
        // unless the thread has left it already (a port that could not be bound).
        for (int i = 0; i < 500 && serving_ && !getRunning_(1); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (getRunning_(1)) setRunning_(0);
        thread_.join();
    }
    std::unique_lock lock(libMutex_);
    loaded_ = false;
    TOpcUaServerLib* self = this;
    gServing.compare_exchange_strong(self, nullptr);
    lib_.Unload();
}

}  // namespace tarvik::links

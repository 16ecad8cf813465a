// The IEC 61850 server library that this package supplies in place of the outside one. It keeps
// the model of logical devices, nodes and data objects that the server hands over and the last
// value of every data object, runs "the server" as a call that blocks until it is stopped, and
// records every call so that tests can see the order in which the server made them. It holds no
// MMS stack: no IEC 61850 client can connect to it. A test may send a command through the
// registered callback with digsubst133_test_write.
#include "extlibs/digsubst133/digsubst133.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace tarvik::extlibs;

struct TData {
    std::string name;
    std::int32_t diskrAnalog = 0;
    std::int32_t nomTx = 0;
    float value = 0;
    bool state = false;
    std::int32_t quality = 2;
    std::int64_t unixMs = 0;
};
struct TNode {
    std::string name;
    std::vector<TData> datas;
};
struct TDevice {
    std::string name;
    std::vector<TNode> nodes;
};

struct TLibrary {
    std::mutex mutex;
    std::condition_variable stopped;
    std::vector<TDevice> devices;
    std::string record;
    TIec61850WriteCallback callback = nullptr;
    bool running = false;
    bool stopRequested = false;
};

TLibrary& Lib() {
    static TLibrary lib;
    return lib;
}

void Record(TLibrary& lib, const std::string& line) {
    lib.record += line + "\n";
}

std::string Name(std::int32_t length, const std::uint8_t* buffer, std::int32_t size) {
    if (!buffer || length <= 0 || size <= 0) return {};
    const std::int32_t n = length < size ? length : size;  // never past the buffer
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

std::string N(std::int64_t v) {
    return std::to_string(v);
}

TNode* FindNode(TLibrary& lib, std::int32_t dev, std::int32_t node) {
    if (dev < 0 || static_cast<std::size_t>(dev) >= lib.devices.size()) return nullptr;
    auto& nodes = lib.devices[static_cast<std::size_t>(dev)].nodes;
    if (node < 0 || static_cast<std::size_t>(node) >= nodes.size()) return nullptr;
    return &nodes[static_cast<std::size_t>(node)];
}

TData* FindData(TLibrary& lib, std::int32_t dev, std::int32_t node, std::int32_t data) {
    TNode* n = FindNode(lib, dev, node);
    if (!n || data < 0 || static_cast<std::size_t>(data) >= n->datas.size()) return nullptr;
    return &n->datas[static_cast<std::size_t>(data)];
}

std::int32_t SetValue(const char* what, std::int32_t dev, std::int32_t node, std::int32_t data, float value,
                      bool state, std::int32_t quality, std::int64_t unixMs) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    Record(lib, std::string(what) + " " + N(dev) + " " + N(node) + " " + N(data) + " " + text + " " +
                    N(state) + " " + N(quality) + " " + N(unixMs));
    TData* d = FindData(lib, dev, node, data);
    if (!d) return -1;
    d->value = value;
    d->state = state;
    d->quality = quality;
    d->unixMs = unixMs;
    return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t iec_61850_create_devs_array(std::int32_t devices) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    Record(lib, "create_devs_array " + N(devices));
    lib.devices.assign(devices > 0 ? static_cast<std::size_t>(devices) : 0, {});
    return 0;
}

__attribute__((visibility("default"))) std::int32_t iec_61850_create_nodes_array(std::int32_t dev,
                                                                                 std::int32_t nodes) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    Record(lib, "create_nodes_array " + N(dev) + " " + N(nodes));
    if (dev < 0 || static_cast<std::size_t>(dev) >= lib.devices.size()) return -1;
    lib.devices[static_cast<std::size_t>(dev)].nodes.assign(nodes > 0 ? static_cast<std::size_t>(nodes) : 0,
                                                            {});
    return 0;
}

__attribute__((visibility("default"))) std::int32_t iec_61850_create_datas_array(std::int32_t dev,
                                                                                 std::int32_t node,
                                                                                 std::int32_t datas) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    Record(lib, "create_datas_array " + N(dev) + " " + N(node) + " " + N(datas));
    TNode* n = FindNode(lib, dev, node);
    if (!n) return -1;
    n->datas.assign(datas > 0 ? static_cast<std::size_t>(datas) : 0, {});
    return 0;
}

__attribute__((visibility("default"))) std::int32_t iec_61850_set_name_to_device(
    std::int32_t dev, std::int32_t, std::int32_t length, const std::uint8_t* buffer, std::int32_t size) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    const std::string name = Name(length, buffer, size);
    Record(lib, "set_name_to_device " + N(dev) + " " + N(length) + " " + name);
    if (dev < 0 || static_cast<std::size_t>(dev) >= lib.devices.size()) return -1;
    lib.devices[static_cast<std::size_t>(dev)].name = name;
    return 0;
}

__attribute__((visibility("default"))) std::int32_t iec_61850_set_name_to_node(
    std::int32_t dev, std::int32_t node, std::int32_t, std::int32_t length, const std::uint8_t* buffer,
    std::int32_t size) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    const std::string name = Name(length, buffer, size);
    Record(lib, "set_name_to_node " + N(dev) + " " + N(node) + " " + N(length) + " " + name);
    TNode* n = FindNode(lib, dev, node);
    if (!n) return -1;
    n->name = name;
    return 0;
}

__attribute__((visibility("default"))) std::int32_t iec_61850_set_name_to_data(
    std::int32_t dev, std::int32_t node, std::int32_t data, std::int32_t diskrAnalog, std::int32_t nomTx,
    std::int32_t, std::int32_t length, const std::uint8_t* buffer, std::int32_t size) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    const std::string name = Name(length, buffer, size);
    Record(lib, "set_name_to_data " + N(dev) + " " + N(node) + " " + N(data) + " " + N(diskrAnalog) + " " +
                    N(nomTx) + " " + N(length) + " " + name);
    TData* d = FindData(lib, dev, node, data);
    if (!d) return -1;
    d->name = name;
    d->diskrAnalog = diskrAnalog;
    d->nomTx = nomTx;
    return 0;
}

__attribute__((visibility("default"))) std::int32_t iec_61850_create_and_start_ied_model(
    TIec61850WriteCallback callback, std::int32_t port, std::int32_t mag, std::int32_t reportClients,
    std::int32_t, std::int32_t, std::int32_t nameLength, const std::uint8_t* name, std::int32_t size) {
    TLibrary& lib = Lib();
    std::unique_lock lock(lib.mutex);
    Record(lib, "create_and_start_ied_model " + N(port) + " " + N(mag) + " " + N(reportClients) + " " +
                    Name(nameLength, name, size));
    // What the server cannot serve: no model, no IED name, a port outside 1..65535, a second run.
    if (lib.devices.empty() || nameLength <= 0 || port < 1 || port > 65535 || lib.running || !callback)
        return 1;
    lib.callback = callback;
    lib.running = true;
    lib.stopped.wait(lock, [&] { return lib.stopRequested; });
    lib.stopRequested = false;
    lib.running = false;
    lib.callback = nullptr;
    Record(lib, "server stopped");
    return 0;
}

__attribute__((visibility("default"))) std::int32_t iec_61850_set_new_value_to_data_with_time(
    std::int32_t dev, std::int32_t node, std::int32_t data, float value, bool state, std::int32_t quality,
    std::int64_t unixMs) {
    return SetValue("set_new_value_to_data_with_time", dev, node, data, value, state, quality, unixMs);
}

__attribute__((visibility("default"))) std::int32_t iec_61850_set_new_value_to_data(
    std::int32_t dev, std::int32_t node, std::int32_t data, float value, bool state, std::int32_t quality) {
    return SetValue("set_new_value_to_data", dev, node, data, value, state, quality, 0);
}

__attribute__((visibility("default"))) std::int32_t iec_61850_stop_server(std::int32_t) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    Record(lib, "stop_server");
    lib.stopRequested = true;  // a stop that comes before the run ends that run at once
    lib.stopped.notify_all();
    return 0;
}

__attribute__((visibility("default"))) std::int32_t digsubst133_test_record(char* buffer, std::int32_t size) {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    if (buffer && size > 0) {
        const std::size_t n = std::min(lib.record.size(), static_cast<std::size_t>(size));
        std::memcpy(buffer, lib.record.data(), n);
    }
    return static_cast<std::int32_t>(lib.record.size());
}

__attribute__((visibility("default"))) std::int32_t digsubst133_test_write(std::int32_t tag,
                                                                           std::int32_t value) {
    TIec61850WriteCallback callback = nullptr;
    {
        TLibrary& lib = Lib();
        std::lock_guard lock(lib.mutex);
        if (!lib.running) return -1;
        callback = lib.callback;
        Record(lib, "write " + N(tag) + " " + N(value));
    }
    callback(tag, value);  // on the caller's thread, as a client's command arrives on the library's
    return 0;
}

__attribute__((visibility("default"))) void digsubst133_test_clear() {
    TLibrary& lib = Lib();
    std::lock_guard lock(lib.mutex);
    lib.record.clear();
    lib.devices.clear();
    if (!lib.running) lib.stopRequested = false;
}

}  // extern "C"

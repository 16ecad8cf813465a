// The entry points of the IEC 61850 server library digsubst133.so, as the server binds them by
// name. C calling convention; texts are a byte buffer of kIecNameBufferSize bytes holding the low
// byte of each character, passed with the text's length and the buffer's size.
#pragma once

#include <cstdint>

namespace tarvik::extlibs {

constexpr std::int32_t kIecNameBufferSize = 250;

extern "C" {
// The command callback: (tag number, value).
using TIec61850WriteCallback = void (*)(std::int32_t tag, std::int32_t value);

using Tiec_61850_create_devs_array = std::int32_t (*)(std::int32_t devices);
using Tiec_61850_create_nodes_array = std::int32_t (*)(std::int32_t dev, std::int32_t nodes);
using Tiec_61850_create_datas_array = std::int32_t (*)(std::int32_t dev, std::int32_t node,
                                                       std::int32_t datas);
using Tiec_61850_set_name_to_device = std::int32_t (*)(std::int32_t dev, std::int32_t reserved,
                                                       std::int32_t length, const std::uint8_t* buffer,
                                                       std::int32_t size);
using Tiec_61850_set_name_to_node = std::int32_t (*)(std::int32_t dev, std::int32_t node,
                                                     std::int32_t reserved, std::int32_t length,
                                                     const std::uint8_t* buffer, std::int32_t size);
using Tiec_61850_set_name_to_data = std::int32_t (*)(std::int32_t dev, std::int32_t node, std::int32_t data,
                                                     std::int32_t diskrAnalog, std::int32_t nomTx,
                                                     std::int32_t reserved, std::int32_t length,
                                                     const std::uint8_t* buffer, std::int32_t size);
// Runs the server until it is stopped; non-zero when it could not start.
using Tiec_61850_create_and_start_ied_model = std::int32_t (*)(TIec61850WriteCallback callback,
                                                               std::int32_t port, std::int32_t mag,
                                                               std::int32_t reportClients,
                                                               std::int32_t reserved1, std::int32_t reserved2,
                                                               std::int32_t nameLength,
                                                               const std::uint8_t* name, std::int32_t size);
// quality: 0 good, 2 no value; unixMs: milliseconds since 1970 UTC.
using Tiec_61850_set_new_value_to_data_with_time = std::int32_t (*)(std::int32_t dev, std::int32_t node,
                                                                    std::int32_t data, float value,
                                                                    bool state, std::int32_t quality,
                                                                    std::int64_t unixMs);
using Tiec_61850_set_new_value_to_data = std::int32_t (*)(std::int32_t dev, std::int32_t node,
                                                          std::int32_t data, float value, bool state,
                                                          std::int32_t quality);
using Tiec_61850_stop_server = std::int32_t (*)(std::int32_t reserved);

// Test entry points of the library that this package supplies (not bound by the server):
// the calls received so far, one line each (returns the byte count; copies at most size bytes),
// a command as if a client sent it (-1 while no server runs), and a fresh record.
using Tdigsubst133_test_record = std::int32_t (*)(char* buffer, std::int32_t size);
using Tdigsubst133_test_write = std::int32_t (*)(std::int32_t tag, std::int32_t value);
using Tdigsubst133_test_clear = void (*)();
}

}  // namespace tarvik::extlibs

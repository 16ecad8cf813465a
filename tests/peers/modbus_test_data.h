// The data that modbus_test_server serves, so tests know what every read must return.
// Addresses are the 0-based addresses on the wire.
#pragma once

namespace tarvik::peers {

constexpr int kModbusTestSlave = 17;  // the RTU slave address of the server
constexpr int kModbusTestTableSize = 2000;  // coils, inputs and registers 0..1999

constexpr int TestCoil(int a) { return a % 3 == 0 ? 1 : 0; }
constexpr int TestDiscreteInput(int a) { return a % 2; }
constexpr int TestHoldingRegister(int a) { return (a * 7 + 1) & 0xFFFF; }
constexpr int TestInputRegister(int a) { return (1000 + a * 13) & 0xFFFF; }

}  // namespace tarvik::peers

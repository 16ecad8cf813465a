// The socket send and receive helpers are the platform's (shared with the device plug-ins).
#pragma once

#include "platform/socket_io.h"

namespace tarvik::modbus {

using plat::ReceiveWaiting;
using plat::SendAll;

}  // namespace tarvik::modbus

// The poll threads' TCP client is the platform's (shared with the device plug-ins).
#pragma once

#include "platform/tcp_client.h"

namespace tarvik::modbus {

using plat::TTcpClient;

}  // namespace tarvik::modbus

// Sends and receives on a connected socket straight through the system calls (a non-blocking
// call, and a poll only when it has to wait): the fewest calls per exchange. Shared by the TCP
// client of the poll threads and the connections of the Modbus master's listening servers.
#pragma once

#include <cstddef>

#include "platform/rtl/codepage.h"

namespace tarvik::plat {

using rtl::TBytes;

// Sends every byte within timeoutMs; false on an error, an end of the connection or a time-out.
bool SendAll(int fd, const TBytes& bytes, int timeoutMs);
// Takes up to maxBytes of what has arrived, without waiting. `ended` turns true on an end of
// stream or an error (not when nothing has arrived yet).
TBytes ReceiveWaiting(int fd, std::size_t maxBytes, bool& ended);

}  // namespace tarvik::plat

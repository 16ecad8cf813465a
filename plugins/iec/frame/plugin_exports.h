// The exports of the IEC master plug-ins (plugin_exports.cpp, compiled into each plug-in): each
// adds 1 to the device and tag numbers of the interface and calls the frame. A plug-in gives its
// frame and what it does besides the frame at the points below.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/iec/frame/iec_frame.h"

namespace tarvik::iec_master {

class TIecPluginHooks {
  public:
    virtual ~TIecPluginHooks() = default;
    // After the frame's start of the module's life; `folder` is the host's folder.
    virtual void Initialised(const std::string& folder) { (void)folder; }
    // Around the frame's start and stop of polling.
    virtual void BeforeStart() {}
    virtual void AfterStart() {}
    virtual void AfterStop() {}
    // The exchange log was switched.
    virtual void ExchangeLog(bool on) { (void)on; }
    // The pause of a work tick after the frame's tick, ms.
    virtual std::int32_t TickPause() { return 45; }
};

// Defined by each plug-in.
TIecFrame& IecPluginFrame();
TIecPluginHooks& IecPluginHooks();

}  // namespace tarvik::iec_master

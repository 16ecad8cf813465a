// The IEC 104 master plug-in plg_iec104.so: the frame over the IEC 104 connections.
#include "plugins/iec/frame/plugin_exports.h"

namespace tarvik::iec_master {

TIecFrame& IecPluginFrame() {
    static TIecFrame frame{TIecFrameVariant{}};
    return frame;
}

TIecPluginHooks& IecPluginHooks() {
    static TIecPluginHooks hooks;
    return hooks;
}

}  // namespace tarvik::iec_master

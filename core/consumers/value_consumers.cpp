#include "core/values/value_consumers.h"

#include "core/consumers/alarms.h"
#include "core/consumers/history_files.h"
#include "core/values/formula.h"

namespace tarvik::core {
namespace {

TLinksOut gNoLinks;
TModbusMasterOut gNoModbusMaster;
TModbusSlaveMap gNoModbusSlaveMap;
TIec61850Out gNoIec61850;
TIec101Out gNoIec101;
TIec104Signals gNoIec104;
TScriptServices gNoScripts;

TValueConsumers Defaults() {
    return {&Formula_engine(), &gNoLinks,  &gNoModbusMaster,   &gNoModbusSlaveMap,     &gNoIec61850,
            &gNoIec101,        &gNoIec104, &History_consumer(), &Alarm_ring_consumer(), &gNoScripts};
}

TValueConsumers gConsumers = Defaults();

template <class T>
T* Or(T* given, T* fallback) {
    return given ? given : fallback;
}

}  // namespace

const TValueConsumers& ValueConsumers() {
    return gConsumers;
}

// Null members get their default, not the consumer set before, so a second call does not add to
// the first.
void SetValueConsumers(const TValueConsumers& c) {
    const TValueConsumers d = Defaults();
    gConsumers = {Or(c.formula, d.formula),
                  Or(c.links, d.links),
                  Or(c.modbus_master, d.modbus_master),
                  Or(c.modbus_slave_map, d.modbus_slave_map),
                  Or(c.iec61850, d.iec61850),
                  Or(c.iec101, d.iec101),
                  Or(c.iec104, d.iec104),
                  Or(c.history, d.history),
                  Or(c.alarms, d.alarms),
                  Or(c.scripts, d.scripts)};
}

void ResetValueConsumers() {
    gConsumers = Defaults();
}

}  // namespace tarvik::core

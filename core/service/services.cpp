#include "core/service/services.h"

#include <httplib.h>

namespace tarvik::core {
namespace {

TLinksService gNoLinks;
TWebService gNoWeb;
TIec104Station gNoIec104;
TModbusSlave gNoModbusSlave;
TModbusMaster gNoModbusMaster;
TScriptEngines gNoScripts;
TIec101Slaves gNoIec101;
TIec61850Server gNoIec61850;
TChannelThreads gNoChannels;

TServices Defaults() {
    return {&gNoLinks,        &gNoWeb,     &gNoIec104,  &gNoModbusSlave, &gNoModbusMaster,
            &gNoScripts,      &gNoIec101,  &gNoIec61850, &gNoChannels};
}

template <class T>
T* Or(T* given, T* fallback) {
    return given ? given : fallback;
}

TServices gServices = Defaults();

}  // namespace

void TWebService::Web_main_request(const httplib::Request& request, httplib::Response& response) {
    (void)request;
    response.status = 404;
}

bool TWebService::Web_main_body_allowed(const httplib::Request& head, httplib::Response& refusal) {
    (void)head;
    (void)refusal;
    return true;
}

const TServices& Services() {
    return gServices;
}

void SetServices(const TServices& services) {
    const TServices d = Defaults();
    gServices.links = Or(services.links, d.links);
    gServices.web = Or(services.web, d.web);
    gServices.iec104 = Or(services.iec104, d.iec104);
    gServices.modbus_slave = Or(services.modbus_slave, d.modbus_slave);
    gServices.modbus_master = Or(services.modbus_master, d.modbus_master);
    gServices.scripts = Or(services.scripts, d.scripts);
    gServices.iec101 = Or(services.iec101, d.iec101);
    gServices.iec61850 = Or(services.iec61850, d.iec61850);
    gServices.channels = Or(services.channels, d.channels);
}

void ResetServices() {
    gServices = Defaults();
}

}  // namespace tarvik::core

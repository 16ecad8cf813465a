#include "core/services.h"

#include <httplib.h>

namespace tarvik::core {
namespace {

TLinksService gNoLinks;
TWebService gNoWeb;
TIec104Station gNoIec104;
TModbusSlave gNoModbusSlave;

TServices Defaults() {
    return {&gNoLinks, &gNoWeb, &gNoIec104, &gNoModbusSlave};
}

TServices gServices = Defaults();

}  // namespace

void TWebService::Web_main_request(const httplib::Request& request, httplib::Response& response) {
    (void)request;
    response.status = 404;
}

const TServices& Services() {
    return gServices;
}

void SetServices(const TServices& services) {
    const TServices defaults = Defaults();
    gServices.links = services.links ? services.links : defaults.links;
    gServices.web = services.web ? services.web : defaults.web;
    gServices.iec104 = services.iec104 ? services.iec104 : defaults.iec104;
    gServices.modbus_slave = services.modbus_slave ? services.modbus_slave : defaults.modbus_slave;
}

void ResetServices() {
    gServices = Defaults();
}

}  // namespace tarvik::core

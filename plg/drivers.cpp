// The drivers of the general plug-in's two builds, registered when the library loads.
#include "plg/inifiles/ini_driver.h"
#include "plg/mercury200/merc200_driver.h"
#include "plg/mqtt/mqtt_driver.h"
#include "plg/milur307/milur307_driver.h"
#include "plg/opcua/opcua_client_driver.h"
#include "plg/ping/ping_driver.h"
#include "plg/snmp/snmp_driver.h"

namespace tarvik::plg {
namespace {

struct TDriversRegistration {
    TDriversRegistration() {
        static TMerc200Driver mercury200;
        RegisterPlgDriver(&mercury200);
        static TMilur307Driver milur307;
        RegisterPlgDriver(&milur307);
        static TPingDriver ping;
        RegisterPlgDriver(&ping);
        static TSnmpDriver snmp;
        RegisterPlgDriver(&snmp);
        static TIniFilesDriver iniFiles;
        RegisterPlgDriver(&iniFiles);
        static TMqttDriver mqtt;
        RegisterPlgDriver(&mqtt);
        static TOpcUaClientDriver opcUaClient;
        RegisterPlgDriver(&opcUaClient);
    }
} registration;

}  // namespace
}  // namespace tarvik::plg

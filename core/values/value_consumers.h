// What the source path, the command path and the change handler call in the subsystems that
// consume or deliver tag values: the formula evaluator, the slave servers (OPC UA, IEC 61850,
// MQTT, Modbus slave map, IEC 101, IEC 104), the data links that receive commands, the history
// files and events log, the recent-alarm ring and the script engines. Each is a small interface;
// the formula, history and alarm ring defaults are the core's own, the others do nothing until
// apps/tarviksrv plugs in the real ones at start; tests plug in recording fakes. Kept apart from core/services.h, which serves the service shell.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/store/records.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

using rtl::TDateTime;

// The result of Calc_formula for a formula that has no value (a tag cycle, "/" by 0): the
// change handler's "not a number", which turns the value into "???".
constexpr double kFormulaNoValue = -123456;

// Formula evaluator: parses `formula`, evaluates it with x and frees the tree. May throw on an
// arithmetic fault. The built-in one is core/formula.h; this base gives x back.
class TFormulaEngine {
  public:
    virtual ~TFormulaEngine() = default;
    virtual double Calc_formula(const std::string& formula, double x) {
        (void)formula;
        return x;
    }
};

// A value for an OPC DA item: the text as it stands (the server converts it) or a Boolean.
using TOpcWriteValue = std::variant<std::string, bool>;

// Data links: OPC DA item writes, OPC UA server and client, MQTT and the plug-in host.
class TLinksOut {
  public:
    virtual ~TLinksOut() = default;
    // Synchronous write of one OPC DA item through its server's group; true on success.
    virtual bool WriteOpcDaItem(const OPCservertype& server, const OPCtype& item, const TOpcWriteValue& value) {
        (void)server, (void)item, (void)value;
        return false;
    }
    // OPC UA server node of a tag: kind 0 Boolean, 10 double; status 0 good. The times are local
    // date-times (never below 1); the bridge turns them into OPC UA times.
    virtual void Set_new_val_to_perem(int kind, std::int32_t nomer, std::int32_t valueInt, double valueF,
                                      std::uint32_t status, TDateTime sourceTime, TDateTime serverTime) {
        (void)kind, (void)nomer, (void)valueInt, (void)valueF, (void)status, (void)sourceTime, (void)serverTime;
    }
    virtual void Set_new_quality_to_perem(std::int32_t nomer, std::uint32_t status, TDateTime sourceTime,
                                          TDateTime serverTime) {
        (void)nomer, (void)status, (void)sourceTime, (void)serverTime;
    }
    virtual void WriteOpcUaClientTag(std::int32_t nomer, const std::string& value) { (void)nomer, (void)value; }
    virtual void MqttPublishTag(std::int32_t nomer, const std::string& value, bool fromChangeHandler) {
        (void)nomer, (void)value, (void)fromChangeHandler;
    }
    // `_WriteToTag` of the plug-in in slot 1..5.
    virtual void PluginWriteToTag(int slot, std::int32_t tagInPlugin, std::int32_t valueInt, double valueF,
                                  std::int32_t reserved) {
        (void)slot, (void)tagInPlugin, (void)valueInt, (void)valueF, (void)reserved;
    }
};

// Modbus master: the command write of a tag bound to a register (kind 123).
class TModbusMasterOut {
  public:
    virtual ~TModbusMasterOut() = default;
    virtual void WriteModbusTag(std::int32_t nomer, const std::string& value) { (void)nomer, (void)value; }
};

// Modbus slave map: coils, discrete inputs, registers (the register code decides the format).
class TModbusSlaveMap {
  public:
    virtual ~TModbusSlaveMap() = default;
    virtual void SetCoil(std::int32_t address, bool on) { (void)address, (void)on; }
    virtual void SetDiscreteInput(std::int32_t address, bool on) { (void)address, (void)on; }
    virtual void SetRegister(std::int32_t address, std::int32_t type4xxxx, double value) {
        (void)address, (void)type4xxxx, (void)value;
    }
};

// IEC 61850 server bridge.
class TIec61850Out {
  public:
    virtual ~TIec61850Out() = default;
    virtual void iec_61850_set_new_value_to_data_with_time(std::int32_t lDev, std::int32_t lNode, std::int32_t lData,
                                                           float value, bool state, std::int32_t quality,
                                                           std::int64_t unixMs) {
        (void)lDev, (void)lNode, (void)lData, (void)value, (void)state, (void)quality, (void)unixMs;
    }
};

// IEC 101 slaves: kind 1 discrete (valueTs), kind 4 analogue (valueF).
class TIec101Out {
  public:
    virtual ~TIec101Out() = default;
    virtual void SetIec101SlaveValue(int kind, std::int32_t address, std::int32_t nomer, std::int32_t quality,
                                     TDateTime time, double valueF, std::int32_t valueTs,
                                     std::int32_t nomerInSlave101) {
        (void)kind, (void)address, (void)nomer, (void)quality, (void)time, (void)valueF, (void)valueTs,
            (void)nomerInSlave101;
    }
};

// IEC 104 station's signal list. A signal is the station's object; the core keeps it in Ptg2.
class TIec104Signals {
  public:
    virtual ~TIec104Signals() = default;
    virtual bool SignalsExist() { return false; }
    virtual void* FindTag(std::int32_t commonAddress, std::int32_t ioa) {
        (void)commonAddress, (void)ioa;
        return nullptr;
    }
    virtual void SetArmValueTS(void* signal, std::int32_t value, std::int32_t quality, int typeTs, TDateTime time) {
        (void)signal, (void)value, (void)quality, (void)typeTs, (void)time;
    }
    virtual void SetArmValueTIT(void* signal, std::int32_t quality, TDateTime time, double value) {
        (void)signal, (void)quality, (void)time, (void)value;
    }
    // Marks the signal for spontaneous transmission.
    virtual void SetNewTsTitMask(void* signal) { (void)signal; }
};

// History files, journal and events log.
class THistoryOut {
  public:
    virtual ~THistoryOut() = default;
    virtual void Write_history_file(const std::string& name, std::int32_t nomer, bool good, double value) {
        (void)name, (void)nomer, (void)good, (void)value;
    }
    virtual void Write_history_file_at(const std::string& name, std::int32_t nomer, const std::string& valueText,
                                       const std::string& message, bool messageOnly) {
        (void)name, (void)nomer, (void)valueText, (void)message, (void)messageOnly;
    }
    virtual void Add_switch_event(std::int32_t nomer, TDateTime time) { (void)nomer, (void)time; }
};

// The recent-alarm ring; true when the entry was stored.
class TAlarmRing {
  public:
    virtual ~TAlarmRing() = default;
    virtual bool Add_history_alarm(const THistory_Alarms& entry) {
        (void)entry;
        return false;
    }
};

// Script engines and the library functions the core uses.
class TScriptServices {
  public:
    virtual ~TScriptServices() = default;
    virtual void RunTagScriptLua(std::int32_t nomer) { (void)nomer; }
    virtual void RunTagScriptDws(std::int32_t nomer) { (void)nomer; }
    virtual void AddSqlToConnectorQueue(const std::string& connector, const std::string& statement) {
        (void)connector, (void)statement;
    }
    struct TEmail {
        std::string smtp_server, password, login, body, recipients, subject, from_name, from_address;
        bool use_tls = false;
        std::int32_t port = 0;
    };
    virtual void StartEmailSender(const TEmail& email) { (void)email; }
    // False when SMS sending is off or its thread does not run.
    virtual bool QueueSmsMessage(const std::string& phone, const std::string& message) {
        (void)phone, (void)message;
        return false;
    }
};

// The implementations in use; a null member means the default: the core's own formula
// evaluator, history files with events log, and alarm ring; the do-nothing base for the rest.
struct TValueConsumers {
    TFormulaEngine* formula = nullptr;
    TLinksOut* links = nullptr;
    TModbusMasterOut* modbus_master = nullptr;
    TModbusSlaveMap* modbus_slave_map = nullptr;
    TIec61850Out* iec61850 = nullptr;
    TIec101Out* iec101 = nullptr;
    TIec104Signals* iec104 = nullptr;
    THistoryOut* history = nullptr;
    TAlarmRing* alarms = nullptr;
    TScriptServices* scripts = nullptr;
};

// The process-wide set; every member is set. Wire it before the service starts.
const TValueConsumers& ValueConsumers();
void SetValueConsumers(const TValueConsumers& consumers);
void ResetValueConsumers();

}  // namespace tarvik::core

// The SNMP driver ("Driver_Name" "SNMP"): GET requests to an agent for the tags' object
// identifiers, in batches of "Max_zap_in_packet", on a poll thread of the device's own.
#pragma once

#include <string>
#include <vector>

#include "plg/poll/poll_thread.h"
#include "plg/snmp/snmp_session.h"

namespace tarvik::plg {

struct Tsnmp_poll_arr {
    std::string Name;
    std::string OID;
    std::string Type_tag1;
};

struct Tsnmp_poll {
    std::string Name, Comment_rus, IP_addr;
    std::int32_t Port = 161;
    std::string Version_snmp, Community_snmp, Community_for_write_snmp;
    std::string V3Flags_snmp, V3Auth_snmp, V3Priv_snmp;
    std::string User1, Password1, AuthKey1, PrivPassword1, PrivKey1, ContextName1;
    std::int32_t Timeout_snmp = 0;
    std::int32_t Povtor_zapros_snmp = 0;
    std::int32_t Max_zap_in_packet = 1;
    std::int32_t Interval = 0;
    std::int32_t RTU_TCP = kModeNone;
    std::vector<Tsnmp_poll_arr> snmp_poll_arr;
    std::int32_t Kol_Params = 0;
    std::int32_t NomerPC = 0;
    std::vector<std::int32_t> OutPointers;  // the tag-table number of each tag
};

void ReadSnmpConfig(const TJson& device, Tsnmp_poll& rec);
// The type of a tag by its "Type_tag": 0 boolean, 5 integer, 10 double.
std::int32_t SnmpTagType(const std::string& typeTag);
// The client settings of a device: version, security, time-out ("Timeout" ms when above 0, else 5 s).
TSnmpTarget SnmpTargetOf(const Tsnmp_poll& rec);

constexpr std::int32_t kSnmpDefaultTimeoutMs = 5000;

class TSnmpSlot final : public TPollSlot {
  public:
    explicit TSnmpSlot(Tsnmp_poll rec) : rec_(std::move(rec)) {}
    std::int32_t TypeDev() const override { return kTypeSnmp; }
    void Poll(TPolling_dev_thread& thread, std::int32_t slot) override;
    Tsnmp_poll& Record() { return rec_; }

  private:
    // One cycle over the tags, batch by batch.
    void Cycle(TPolling_dev_thread& th);
    void Log(TPolling_dev_thread& th, const std::string& text);

    Tsnmp_poll rec_;
    TSnmpSession session_;
    std::vector<double> last_;  // last good number of each tag
    std::string lastError_;  // logged once until it changes
};

class TSnmpDriver final : public TPollDriver {
  public:
    const char* DriverName() const override { return "SNMP"; }
    std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                             TTagTableBuilder& table) override;
};

}  // namespace tarvik::plg

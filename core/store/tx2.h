// One tag of the central tag store, with its inner records. Fields keep the system's names and
// order. Value fields (Text, AsFloat, Quality, time stamps, last good value) are shared between
// threads: read and write them through GetValue/SetValue/UpdateValue, which hold the tag's short
// value mutex, unless no other thread can run (project reader, tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/store/subj_tx.h"
#include "core/store/tag_name.h"
#include "platform/lease_lock.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

using rtl::TDateTime;
using TColor = std::int32_t;

// Source kinds (field `slot`).
enum : std::uint8_t {
  kSlotInternal = 1,
  kSlotOpcDa = 14,
  kSlotIniFile = 20,
  kSlotModbus = 123,
  kSlotOpcUaClient = 124,
  kSlotMqtt = 126,
  kSlotPlugin1 = 201,  // 200 + plug-in slot 1..5
  kSlotPlugin5 = 205,
};

constexpr std::uint8_t kQualityGood = 192;
constexpr std::uint8_t kQualityBad = 0;

// Display font of a tag.
struct fon {
  std::int32_t size = 0;
  std::int32_t styleV = 0;
  TColor color = 0;
  std::string Name;
};

// Debounce state of a discrete tag.
struct Tdrebezg {
  std::int32_t Second = 0;                      // window, seconds
  std::int32_t permiss_Count_of_operation = 0;  // changes allowed within the window
  bool is_control_drebezg = false;              // debounce on
  std::int32_t Real_value_TS = 0;               // rounded new value
  bool is_bad_value = false;
  TDateTime Last_changed_time_good = 0;  // start of the current window
  TDateTime Last_operation_time = 0;     // time of the last counted change
  std::int32_t Count_of_operation_real = 0;
  bool value_is_blocked = false;  // the value is held as "??"
  std::int32_t old_value1 = 0;    // rounded previous value
};

// Moving average of a tag.
struct Ttx_avg {
  bool is_avg = false;
  bool is_full = false;
  std::int32_t count_of_points = 0;
  std::int32_t tek_point = 0;
  std::vector<double> vals;
  double avg_val = 0;
  TDateTime Last_time_recalc = 0;
  TDateTime Last_time_set_alarm = 0;
};

// One consistent copy of a tag's value.
struct TTagValue {
  std::string Text;
  double AsFloat = 0;
  std::uint8_t Quality = 0;
  TDateTime Server_timestamp1 = 0;
  TDateTime Source_timestamp1 = 0;
};

// The clock of the per-tag locks (lease ages): monotonic unless a test replaces it
// (SetTagLockClock in core/lock_watchdog.h).
rtl::TDateTime TagLockClock();

struct Tx2 {
  Tx2() = default;
  Tx2(const Tx2&) = delete;
  Tx2& operator=(const Tx2&) = delete;

  bool Kvitir0 = false;
  bool Kvitir1 = false;
  std::atomic<bool> Need_kvitir{false};  // written by source, web and restore threads
  std::string Text0;
  std::string Text1;
  std::int32_t ModBus_dev_Nomer = 0;
  std::int32_t ModBus_REG_Type_0134 = 0;
  std::int32_t ModBus_Nomer_REG = 0;
  std::int32_t ModBus_Nomer_group_of_REG = 0;
  std::int32_t ModBus_Type_Reg4XXXX = 0;
  std::int32_t Nomer_bit_in_5xxx = 0;
  std::int32_t Val_uint16 = 0;
  std::string Data_for_On;
  std::string Data_for_Off;
  std::int32_t maxLength = 0;
  std::int32_t Index = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
  std::int32_t Addr_TU_for_iec101sl = 0;
  std::int32_t y2 = 0;
  std::int32_t StrINFILE = 0;
  std::int32_t min = 0;
  std::int32_t max = 0;
  std::int32_t elem = 0;
  fon font;
  std::string Text;  // value (value mutex)
  double AsFloat = 0;  // value (value mutex)
  double Apertura = 0;
  double Last_value_in_Aperture = 0;
  bool First_changed_Aperture = false;
  bool First_changed_for_kvitir = false;
  std::uint8_t Quality = 0;  // value (value mutex)
  std::string Path;
  TTagName perem;
  bool here = false;
  std::uint8_t slot = 0;
  std::string AppName;
  std::string TopicName;
  std::string ItemName;
  std::string Formula;
  std::string Script;
  bool Find_script = false;
  bool Find_scriptLUA = false;
  std::string Rus_name;
  std::string Obj_Rus_Name;
  std::string Obj_Eng_Name;
  std::string Reg_Name;
  std::int32_t OPCNumber = 0;
  void* ListPoints = nullptr;  // not used by the server
  std::int32_t Arch_To_file = 0;
  std::int32_t Napravl_retrans_IEC_or_ModBus = 0;
  std::int32_t Rezerv2 = 0;
  std::int32_t Rezerv3 = 0;
  std::int32_t Rezerv4 = 0;
  std::int32_t Rezerv5 = 0;
  std::int32_t Rezerv6 = 0;
  double Rezervfloat1 = 0;
  double Rezervfloat2 = 0;
  double Rezervfloat3 = 0;
  bool opc_OK = false;
  std::string StrRezerv1;
  std::string StrRezerv2;
  std::string StrRezerv3;
  std::int32_t IEC_Value_pryamoe101 = 0;
  std::int32_t IEC_Value_obratnoje101 = 0;
  std::int32_t IEC_Nomer_pryamoj = 0;
  std::int32_t IEC_Value_pryamoe = 0;
  std::int32_t IEC_Value_obratnoje = 0;
  std::int32_t IEC_Type_TS = 0;
  std::int32_t IEC_Type_Invers = 0;
  std::int32_t MB_TypeReg = 0;
  std::int32_t MB_NomerReg = 0;
  std::int32_t MB_Type4xxxx = 0;
  bool IEC_Value_pryamoe_First = false;
  bool IEC_Value_pryamoe_First101 = false;
  bool IEC_Value_obratnoje_Firsts = false;
  bool IEC_Value_obratnoje_Firsts101 = false;
  bool diskr_perem = false;
  bool analog_perem = false;
  bool Arch_Ghurnal = false;
  bool Arch_Izmen = false;
  bool Arch_Interval = false;
  std::int32_t Ar_Zn_period = 0;
  std::int32_t Ar_Ed_Perid = 0;
  void* Ptg2 = nullptr;  // the IEC 104 station's TTagSignal of this tag; owned by the station
  bool Block_val = false;
  bool Block_Quality = false;
  double Value_Blocked = 0;
  std::uint8_t Quality_Blocked = 0;
  std::int32_t Upravlenie = 0;
  std::unique_ptr<TSubjTX> Subj_tx;
  std::int32_t prog_nomer = 0;
  std::int32_t prog_LUA_nomer = 0;
  std::int32_t prog_PS_RO_nomer = 0;
  std::int32_t Type_LUA_or_Dws = 0;
  double HiHiLevel = 0;
  double HiLevel = 0;
  double LoLoLevel = 0;
  double LoLevel = 0;
  std::int32_t importance = 0;
  bool Is_control_Diapazon = false;
  std::int32_t Nomer_Alarm = 0;
  // The per-tag lock of the source and command paths. Waiters take over a lease older than
  // 2 s; the watchdog frees one older than 30 s.
  plat::TLeaseLock section_tx{&TagLockClock};
  TDateTime last_time_enter_to_section_tx() const { return section_tx.TakenAt(); }
  bool section_tx_is_entered() const { return section_tx.IsHeld(); }
  std::string olv_value_good_qality;  // value (value mutex)
  std::int32_t Nomer_cli_OPC_UA = 0;
  std::int32_t Nomer_tag_OPC_UA = 0;
  std::string iec61850_logic_dev;
  std::string iec61850_logic_node;
  std::string iec61850_data;
  std::string iec61850_logic_node_w;
  std::string iec61850_data_w;
  bool iec61850_tag_is = false;
  bool iec61850_TU_is = false;
  std::int32_t iec61850_L_DEV = 0;
  std::int32_t iec61850_L_NODE = 0;
  std::int32_t iec61850_L_DATA = 0;
  std::int32_t iec61850_L_NODE_Write = 0;
  std::int32_t iec61850_L_DATA_Write = 0;
  std::string mqtt_pub;
  std::string mqtt_topic_pub;
  std::string mqtt_payload_true;
  std::string mqtt_payload_false;
  bool is_mqtt_publish_retrans = false;
  std::int32_t mqtt_broker_publish_nomer = 0;
  std::int32_t mqtt_broker_subscribe_nomer = 0;
  TDateTime last_time_mqtt_retrans = 0;
  bool plg_is_use = false;
  std::int32_t plg_nomer_plugin = 0;
  std::int32_t plg_nomer_tag_in_plugin = 0;
  std::int32_t plg_type_tag = 0;
  std::string Pod_Group;
  std::string Pod_Group_Eng;
  std::string unit_of_measure;
  double Last_good_value_d = 0;  // value (value mutex)
  bool is_set_val = false;       // value (value mutex)
  std::int32_t nomer_in_slave_101 = 0;
  std::uint32_t tx_db = 0;
  std::int32_t id_p = 0;
  std::int32_t nomer_table_zeos = 0;
  bool archiv_to_bd = false;
  bool archiv_to_bd_on_changing = false;
  bool archiv_to_bd_TS = false;
  Tdrebezg drebezg;
  TDateTime Server_timestamp1 = 0;  // value (value mutex)
  TDateTime Source_timestamp1 = 0;  // value (value mutex)
  TDateTime Do_not_write_this_timestamp_to_arch_chg = 0;
  std::atomic<std::int32_t> Step_izm{0};  // progress marker, written by any thread
  std::string name_in_group;
  std::string format_v;
  bool is_format_v = false;
  Ttx_avg tx_avg;
  std::string color_of_out_or_range;
  bool First_changed_for_arhiv_by_change = false;
  std::string Tag_for_TU;
  std::int32_t Nomer_Tag_for_TU = 0;
  double Arhivir_not_often = 0;
  bool Is_control_Arhivir_not_often = false;
  TDateTime Last_time_arhiv_by_change = 0;

  // --- Value access under the value mutex.
  TTagValue GetValue() const;
  std::string GetText() const;
  void SetValue(const TTagValue& value);
  // Runs fn(*this) with the value mutex held; fn may read and write any value field. Keep it
  // short: no file, network or other lock inside.
  template <class Fn>
  decltype(auto) UpdateValue(Fn&& fn) {
    std::lock_guard lock(value_mutex_);
    const TStampOnExit stamp{value_stamp_};
    return fn(*this);
  }
  template <class Fn>
  decltype(auto) ReadValue(Fn&& fn) const {
    std::lock_guard lock(value_mutex_);
    return fn(*this);
  }

 private:
  friend class TTagTable;
  // Moves the tag's value stamp (TTagTable::ValueStamp) when an update ends, under the mutex.
  struct TStampOnExit {
    std::atomic<std::uint32_t>* stamp;
    ~TStampOnExit() {
      if (stamp) stamp->fetch_add(1, std::memory_order_release);
    }
  };
  mutable std::mutex value_mutex_;
  std::atomic<std::uint32_t>* value_stamp_ = nullptr;  // the table's stamp of this tag
};

}  // namespace tarvik::core

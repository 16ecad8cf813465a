// The central tag store: the tag table, the name index and the global tables of the project,
// gathered in one process-wide object `Store()`.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/records.h"
#include "core/store/tx2.h"

namespace tarvik::core {

constexpr std::int32_t kMaxTags = 25101;          // tags 1..kMaxTags
constexpr std::int32_t kTagTableSize = kMaxTags + 1;  // element 0 holds no tag
constexpr std::int32_t kMaxOpcConnections = 30;   // OPC_connections 1..30
constexpr std::int32_t kOpcServerCapacity = 30;   // OPC_servers 0..29
constexpr std::int32_t kOpcWriteQueueSize = 21;   // OPC_write_queue 0..20
constexpr std::int32_t kMaxOpcWrites = 19;        // entries 1..19 used
constexpr std::int32_t kMaxMbSlots = 120;         // MB_slots[slave] 1..120
constexpr std::int32_t kMaxAllowedIps = 200;      // Allowed_IPs 1..200
constexpr std::int32_t kOldUserCapacity = 70;     // Old_users 0..69
constexpr std::int32_t kRecentAlarmCapacity = 16; // Recent_alarms 0..15
constexpr std::int32_t kLegacyArrayCapacity = 3;  // Old_arrays, Old_reports 1..2
constexpr std::int32_t kLegacyModbusDevCapacity = 9;
constexpr std::int32_t kLegacyDevListCapacity = 30;

class TTagTable;

// Index from tag name to the ascending numbers of the tags that carry it. Guards the names too:
// TTagName assignments take it exclusively, locked reads share it.
class TNameIndex {
 public:
  // First tag (1..total) named `name`, 0 when none. Empty names are not indexed: "" is found
  // by a scan.
  std::int32_t Find(std::string_view name, std::int32_t total) const;
  void Assign(TTagName& tagName, std::string_view name);
  std::string Get(const TTagName& tagName) const;
  bool Equals(const TTagName& tagName, std::string_view name) const;
  // The plain scan over tags 1..total (reference for the index; also finds "").
  std::int32_t Scan(const TTagTable& tags, std::string_view name, std::int32_t total) const;
  void Clear();
  // Moves at every assignment of a name (also of the name a tag already has) and at Clear: the
  // tags were renamed or rebuilt.
  std::uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void Insert(const std::string& name, std::int32_t nomer);
  void Erase(const std::string& name, std::int32_t nomer);

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::vector<std::int32_t>, Hash, std::equal_to<>> map_;
  std::atomic<std::uint64_t> generation_{0};
};

// Fixed table of kTagTableSize tags, allocated once. Tag n knows its number for the index.
class TTagTable {
 public:
  TTagTable();
  TTagTable(const TTagTable&) = delete;
  TTagTable& operator=(const TTagTable&) = delete;

  Tx2& operator[](std::int32_t n) { return tags_[n]; }
  const Tx2& operator[](std::int32_t n) const { return tags_[n]; }
  static constexpr std::int32_t size() { return kTagTableSize; }
  // Puts every tag back into its start state. Nothing may use the tags meanwhile.
  void Reset();
  // Moves whenever tag n's value fields or settings are written under its value mutex
  // (UpdateValue, SetValue); never goes back, also across Reset. A reader that keeps what it
  // made of a tag makes it again when the stamp moved. Dense, so all tags are compared quickly.
  std::uint32_t ValueStamp(std::int32_t n) const { return stamps_[n].load(std::memory_order_acquire); }

 private:
  std::unique_ptr<Tx2[]> tags_;
  std::unique_ptr<std::atomic<std::uint32_t>[]> stamps_;
};

struct TStore {
  TStore();
  TStore(const TStore&) = delete;
  TStore& operator=(const TStore&) = delete;

  // Empties every table and puts every count back to 0 (program start state). For the end of
  // the program and for tests; nothing may use the store meanwhile.
  void Reset();

  // --- Tags
  TTagTable Tags;
  std::int32_t Total = 0;               // tags 1..Total; at most kMaxTags
  std::vector<std::string> Prev_texts;  // 1..kMaxTags: text last handed to the change handler
  TNameIndex Names;  // follows every assignment of a tag's perem
  // Tag n when 1 <= n <= Total, nullptr otherwise: for tag numbers that come from outside.
  Tx2* TagAt(std::int32_t n);
  const Tx2* TagAt(std::int32_t n) const;

  // --- OPC DA
  std::vector<OPCtype> OPC_items;  // 1..kMaxTags
  std::int32_t OPC_item_count = 0;
  std::vector<OPCservertype> OPC_connections;  // 1..kMaxOpcConnections
  std::int32_t OPC_connection_count = 0;
  std::vector<OPCservertype> OPC_servers;  // 0..29, from the project file
  std::int32_t OPC_server_count = 0;
  std::vector<Tarr_write_OPC> OPC_write_queue;  // 0..20, entries 1..OPC_write_count
  std::int32_t OPC_write_count = 0;

  // --- Slaves
  std::array<std::vector<TSocket_DEV>, 3> MB_slots;  // [slave 1..2][1..kMaxMbSlots]
  std::array<std::int32_t, 3> MB_slot_count{};
  std::vector<TRazr_IP> Allowed_IPs;  // 1..kMaxAllowedIps
  std::int32_t Allowed_IP_count = 0;
  std::vector<TMBConnections> Map1;  // dynamic, from 1
  std::int32_t Map1_count = 0;
  std::vector<TMBConnections> TS_map;
  std::int32_t TS_map_count = 0;
  std::vector<TMBConnections> TIT_map;
  std::int32_t TIT_map_count = 0;
  std::vector<TIEC101_slave_cfg> IEC101_slaves;
  std::int32_t IEC101_slave_count = 0;

  // --- Alarms
  std::vector<TAlarm_Type> Alarm_types;
  std::int32_t Alarm_type_count = 0;
  // The current alarm lines (1..Alarm_out_count), in the order the alarms were raised: one per
  // active alarm slot (Nomer_Alarm_All), kept by the alarm update, listed by the diagnostic page.
  std::vector<TAlarm_Out> Alarm_outs1;
  std::int32_t Alarm_out_count = 0;
  std::vector<TAlarm_Out> Alarm_outs2;
  std::vector<TAlarms_tek> Current_alarms;
  std::int32_t Current_alarm_count = 0;
  std::vector<THistory_Alarms> Recent_alarms;  // 0..15

  // --- Users, schemes, groups
  std::vector<TUsers_prof> Users;
  std::int32_t User_count = 0;
  std::vector<TUsers> Old_users;  // 0..69
  std::int32_t Old_user_count = 0;
  std::vector<TList_schemes> Schemes;
  std::int32_t Scheme_count = 0;
  std::int32_t Scheme_file_count = 0;
  std::vector<TList_users_schemes> User_schemes;
  std::int32_t User_scheme_count = 0;
  std::vector<TNames_Goto> Names_goto;
  std::int32_t Goto_count = 0;
  std::vector<TTx_groups> Groups;
  std::int32_t Group_count = 0;
  std::vector<TNames_in_group_arr> Names_in_group;
  std::int32_t Names_in_group_count = 0;

  // --- Scripts and databases
  std::vector<TUser_scripts> Dws_scripts;
  std::int32_t Dws_script_count = 0;
  std::vector<TPascalScript_RO> Ps_scripts;
  std::int32_t Ps_script_count = 0;
  std::vector<TLUA_scripts> Lua_scripts;
  std::int32_t Lua_script_count = 0;
  std::vector<TDatabase_connections> Connectors;
  std::int32_t Connector_count = 0;
  std::vector<Tdatabase_connection_zeos> Archive_dbs;  // from 0
  std::int32_t Archive_db_count = 0;
  std::vector<Tretrospektiva> Retro;
  std::int32_t Retro_count = 0;

  // --- Legacy tables kept for the project file
  std::vector<T_arrays> Old_arrays;  // 1..2
  std::int32_t Array_count = 0;
  std::vector<T_reports> Old_reports;  // 1..2
  std::int32_t Report_count = 0;
  std::vector<TModBusPr> Old_modbus_devs;  // 9
  std::int32_t Old_modbus_dev_count = 0;
  std::vector<Tce6850Pr> Old_dev_list;  // 30
  std::int32_t Old_dev_list_count = 0;

 private:
  void ResetTables();
};

// The process-wide store.
TStore& Store();

// Guards the scheme lists at run time (Schemes, Scheme_count, Link_to_sheme_svg of User_schemes):
// the mimic page builder publishes each finished scheme under it held exclusively; web threads and
// the acknowledgement of a scheme read them while holding it shared.
std::shared_mutex& Schemes_lock();

// First tag 1..Total whose name is exactly `name` (case-sensitive); 0 when none. Uses the index.
std::int32_t FindTagNomer(std::string_view name);
// The same answer by scanning the names; the reference for tests and the bench.
std::int32_t FindTagNomerScan(std::string_view name);

// Releases every table of the store (program end).
void Free_store_arrays();

// Constant lists.
extern const std::array<const char*, 4> kRowColors;
extern const std::array<const char*, 11> kChartColors;
// Display lists of the configurator.
extern const std::array<const char*, 5> kSourceNames;      // "OPC", "Константа", ...
extern const std::array<std::uint8_t, 5> kSourceKinds;     // the kinds of kSourceNames
extern const std::array<const char*, 4> kImportanceNames;  // "Нет" .. "Авария"
extern const std::array<const char*, 3> kRetransNames;     // "МЭК и ModBus", "МЭК-104", "ModBus"

}  // namespace tarvik::core

/*
 * Keeps tag names, the index over them and the tag values consistent while several threads use
 * them. Assigning a name to a numbered tag goes to the index of the process-wide store, which
 * changes the name and its map entry under one exclusive lock; lookups and locked reads share that
 * lock. Values are guarded by a mutex in each tag, apart from the name lock. A reset clears the
 * index, rebuilds the tags with their numbers and then empties the tables.
 */
#include <algorithm>
#include <memory>
#include <mutex>

#include "core/store/store.h"

namespace tarvik::core {

// ---------------------------------------------------------------- tag names

std::string TTagName::Get() const {
  // Number 0 means the name is outside the index, as for element 0 of the table, so it is read
  // without the lock.
  return nomer_ > 0 ? Store().Names.Get(*this) : value_;
}

bool TTagName::Equals(std::string_view name) const {
  return nomer_ > 0 ? Store().Names.Equals(*this, name) : value_ == name;
}

TTagName& TTagName::operator=(std::string_view name) {
  if (nomer_ > 0) {
    Store().Names.Assign(*this, name);
  } else {
    value_.assign(name);
  }
  return *this;
}

// ---------------------------------------------------------------- name index

std::int32_t TNameIndex::Find(std::string_view name, std::int32_t total) const {
  std::shared_lock lock(mutex_);
  auto it = map_.find(name);
  if (it == map_.end()) return 0;
  // An entry is never empty, since Erase drops a name with its last number. If the lowest number
  // is above total, the others are too: for [3, 7] a total of 5 gives 3, for [7] it gives 0.
  const std::int32_t first = it->second.front();  // numbers are kept ascending
  return first <= total ? first : 0;
}

void TNameIndex::Insert(const std::string& name, std::int32_t nomer) {
  auto& numbers = map_[name];
  numbers.insert(std::lower_bound(numbers.begin(), numbers.end(), nomer), nomer);
}

void TNameIndex::Erase(const std::string& name, std::int32_t nomer) {
  auto it = map_.find(name);
  if (it == map_.end()) return;
  auto& numbers = it->second;
  auto pos = std::lower_bound(numbers.begin(), numbers.end(), nomer);
  if (pos != numbers.end() && *pos == nomer) numbers.erase(pos);
  if (numbers.empty()) map_.erase(it);
}

void TNameIndex::Assign(TTagName& tagName, std::string_view name) {
  std::unique_lock lock(mutex_);
  // Counted before the early return, so giving a tag the name it already has moves the generation
  // too.
  generation_.fetch_add(1, std::memory_order_release);
  if (tagName.value_ == name) return;
  // Must run while value_ still holds the old name, which is the key to erase in the map.
  if (!tagName.value_.empty()) Erase(tagName.value_, tagName.nomer_);
  tagName.value_.assign(name);
  if (!tagName.value_.empty()) Insert(tagName.value_, tagName.nomer_);
}

std::string TNameIndex::Get(const TTagName& tagName) const {
  std::shared_lock lock(mutex_);
  return tagName.value_;
}

bool TNameIndex::Equals(const TTagName& tagName, std::string_view name) const {
  std::shared_lock lock(mutex_);
  return tagName.value_ == name;
}

std::int32_t TNameIndex::Scan(const TTagTable& tags, std::string_view name,
                              std::int32_t total) const {
  std::shared_lock lock(mutex_);
  total = std::min(total, kMaxTags);
  for (std::int32_t i = 1; i <= total; ++i) {
    // Reads value_ directly: the lock is already held, and perem.Equals would lock the same mutex
    // a second time in this thread.
    if (tags[i].perem.value_ == name) return i;
  }
  return 0;
}

void TNameIndex::Clear() {
  std::unique_lock lock(mutex_);
  map_.clear();
  generation_.fetch_add(1, std::memory_order_release);
}

// ---------------------------------------------------------------- tag table

TTagTable::TTagTable()
    : tags_(std::make_unique<Tx2[]>(kTagTableSize)),
      stamps_(std::make_unique<std::atomic<std::uint32_t>[]>(kTagTableSize)) {
  for (std::int32_t i = 0; i < kTagTableSize; ++i) {
    tags_[i].value_stamp_ = &stamps_[i];
    // Element 0 keeps number 0, so naming it leaves the index alone. The number is written
    // directly; assigning a name to a numbered tag here would call Store() while the store is
    // still being built.
    if (i > 0) tags_[i].perem.nomer_ = i;
  }
}

void TTagTable::Reset() {
  for (std::int32_t i = 0; i < kTagTableSize; ++i) {
    Tx2* tag = &tags_[i];
    // Rebuilding in place keeps the address of each tag, but the new object has lost its number
    // and stamp pointer, so both are set again. The stamp is counted on, not zeroed, so that
    // readers notice the reset.
    std::destroy_at(tag);
    std::construct_at(tag);
    tag->perem.nomer_ = i;
    tag->value_stamp_ = &stamps_[i];
    stamps_[i].fetch_add(1, std::memory_order_release);  // the value was reset
  }
}

// ---------------------------------------------------------------- tag values

TTagValue Tx2::GetValue() const {
  std::lock_guard lock(value_mutex_);
  return TTagValue{Text, AsFloat, Quality, Server_timestamp1, Source_timestamp1};
}

std::string Tx2::GetText() const {
  std::lock_guard lock(value_mutex_);
  return Text;
}

void Tx2::SetValue(const TTagValue& value) {
  std::lock_guard lock(value_mutex_);
  // Declared after the lock, so it is destroyed first, with the mutex still held.
  const TStampOnExit stamp{value_stamp_};
  Text = value.Text;
  AsFloat = value.AsFloat;
  Quality = value.Quality;
  Server_timestamp1 = value.Server_timestamp1;
  Source_timestamp1 = value.Source_timestamp1;
}

// ---------------------------------------------------------------- store

TStore::TStore() { ResetTables(); }

Tx2* TStore::TagAt(std::int32_t n) {
  // The test against kMaxTags keeps the index inside the table even if Total were set too high.
  return n >= 1 && n <= Total && n <= kMaxTags ? &Tags[n] : nullptr;
}

const Tx2* TStore::TagAt(std::int32_t n) const {
  return n >= 1 && n <= Total && n <= kMaxTags ? &Tags[n] : nullptr;
}

void TStore::Reset() {
  // Rebuilding the tags bypasses Assign, so the names must be taken out of the index here, or
  // lookups would still find the old ones.
  Names.Clear();
  Tags.Reset();
  ResetTables();
}

void TStore::ResetTables() {
  Total = 0;
  Prev_texts.assign(kTagTableSize, {});

  OPC_items.assign(kTagTableSize, {});
  OPC_item_count = 0;
  OPC_connections.assign(kMaxOpcConnections + 1, {});
  OPC_connection_count = 0;
  OPC_servers.assign(kOpcServerCapacity, {});
  OPC_server_count = 0;
  OPC_write_queue.assign(kOpcWriteQueueSize, {});
  OPC_write_count = 0;

  MB_slots[0].clear();
  // Tables counted from 1 get an extra element 0: here 121 elements, so that slot 120 is valid. A
  // table assigned one element is thus an empty one.
  MB_slots[1].assign(kMaxMbSlots + 1, {});
  MB_slots[2].assign(kMaxMbSlots + 1, {});
  MB_slot_count = {};
  Allowed_IPs.assign(kMaxAllowedIps + 1, {});
  Allowed_IP_count = 0;
  Map1.assign(1, {});
  Map1_count = 0;
  TS_map.assign(1, {});
  TS_map_count = 0;
  TIT_map.assign(1, {});
  TIT_map_count = 0;
  IEC101_slaves.assign(1, {});
  IEC101_slave_count = 0;

  Alarm_types.assign(1, {});
  Alarm_type_count = 0;
  Alarm_outs1.assign(1, {});
  Alarm_out_count = 0;
  Alarm_outs2.assign(1, {});
  Current_alarms.assign(2, {});  // always two entries more than the count
  Current_alarm_count = 0;
  Recent_alarms.assign(kRecentAlarmCapacity, {});

  Users.assign(1, {});
  User_count = 0;
  Old_users.assign(kOldUserCapacity, {});
  Old_user_count = 0;
  Schemes.assign(1, {});
  Scheme_count = 0;
  Scheme_file_count = 0;
  User_schemes.assign(1, {});
  User_scheme_count = 0;
  Names_goto.assign(1, {});
  Goto_count = 0;
  Groups.assign(1, {});
  Group_count = 0;
  Names_in_group.assign(1, {});
  Names_in_group_count = 0;

  Dws_scripts.assign(1, {});
  Dws_script_count = 0;
  Ps_scripts.assign(1, {});
  Ps_script_count = 0;
  Lua_scripts.assign(1, {});
  Lua_script_count = 0;
  Connectors.assign(1, {});
  Connector_count = 0;
  Archive_dbs.clear();
  Archive_db_count = 0;
  Retro.assign(1, {});
  Retro_count = 0;

  Old_arrays.assign(kLegacyArrayCapacity, {});
  Array_count = 0;
  Old_reports.assign(kLegacyArrayCapacity, {});
  Report_count = 0;
  Old_modbus_devs.assign(kLegacyModbusDevCapacity, {});
  Old_modbus_dev_count = 0;
  Old_dev_list.assign(kLegacyDevListCapacity, {});
  Old_dev_list_count = 0;
}

TStore& Store() {
  static TStore store;
  return store;
}

std::shared_mutex& Schemes_lock() {
  static std::shared_mutex lock;
  return lock;
}

std::int32_t FindTagNomer(std::string_view name) {
  TStore& store = Store();
  // Assign leaves "" out of the index, so only the scan can find a tag without a name.
  if (name.empty()) return store.Names.Scan(store.Tags, name, store.Total);
  return store.Names.Find(name, store.Total);
}

std::int32_t FindTagNomerScan(std::string_view name) {
  TStore& store = Store();
  return store.Names.Scan(store.Tags, name, store.Total);
}

void Free_store_arrays() { Store().Reset(); }

// ---------------------------------------------------------------- constant lists

const std::array<const char*, 4> kRowColors = {"white", "#D1ECF1", "#FFF3CD", "#F8D7DA"};
const std::array<const char*, 11> kChartColors = {
    "rgb(255, 99, 132)", "rgb(54, 162, 235)", "rgb(255, 99, 132)", "rgb(0, 255, 235)",
    "rgb(54, 0, 235)",   "rgb(200, 0, 0)",    "rgb(54, 162, 20)",  "rgb(253, 162, 20)",
    "rgb(100, 4, 200)",  "rgb(100, 200, 200)", "rgb(154, 12, 35)"};
const std::array<const char*, 5> kSourceNames = {"OPC", "Константа", "ModBus", "OPC UA", "mqtt"};
// Paired by position with kSourceNames, so both lists must change together: entry 2 is "ModBus"
// there and kSlotModbus here.
const std::array<std::uint8_t, 5> kSourceKinds = {kSlotOpcDa, kSlotInternal, kSlotModbus,
                                                  kSlotOpcUaClient, kSlotMqtt};
const std::array<const char*, 4> kImportanceNames = {"Нет", "Событие", "Предупреждение",
                                                     "Авария"};
const std::array<const char*, 3> kRetransNames = {"МЭК и ModBus", "МЭК-104", "ModBus"};

}  // namespace tarvik::core

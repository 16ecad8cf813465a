// Configuration and run-time records of the project, held in the store's tables. Fields keep
// the system's names and order. References to objects of later subsystems (engines, threads,
// connections, interfaces) are opaque here: owned objects as std::shared_ptr<void> (the owner
// puts its own type in and casts back), borrowed interfaces as void*.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/lease_lock.h"
#include "platform/opcda/opcda.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

using rtl::TDateTime;
using TColor = std::int32_t;
using TStringList = std::vector<std::string>;
using TBytes = std::vector<std::uint8_t>;
using TObjectRef = std::shared_ptr<void>;
using TLockRef = std::shared_ptr<plat::TLeaseLock>;

using TGUID = plat::opcda::TGUID;

// Result of FindValByName.
struct TFind_Val {
  std::int32_t flag = 0;  // 0: value is a number; 1: it is not, or no tag matched
  std::string value;
  std::int32_t Nomer_Perem = 0;
  std::uint8_t Quality = 0;
};

// One queued OPC DA write.
struct Tarr_write_OPC {
  std::string Nameper2;
  std::string New_Value2;
};

// One OPC DA item binding.
struct OPCtype {
  std::string OLDValue_Str;
  std::string NamePerem;
  std::int32_t NoPerem = 0;
  bool OnChange = false;
  bool OnTimer = false;
  std::int64_t DataTypeFilter = 0;
  std::string ServerProgID_NameSrv;
  std::string ItemName;
  std::int32_t It_number = 0;
  std::uint32_t ItemHandle = 0;
  std::uint16_t ItemType = 0;
  bool ConnectOK = false;
  bool opc_OK = false;
};

// One OPC DA server; the interface references are those of platform/opcda.
struct OPCservertype {
  std::shared_ptr<plat::opcda::IOPCServer> ServerIf;
  std::shared_ptr<plat::opcda::IOPCGroup> GroupIf;
  std::uint32_t GroupHandle = 0;
  std::string ComputerName;
  std::string ServerName;
  TGUID Server_GUID_Remote;
  std::shared_ptr<plat::opcda::IAdviseSink> AdviseSink;
  std::shared_ptr<plat::opcda::IOPCDataCallback> OPCDataCallback;
  std::uint32_t AsyncConnection = 0;
  bool Connect = false;
  bool AddedGroup = false;
  std::int32_t Interval = 0;
  std::string OBJ_OPC_Name;
  bool OK = false;
};

// One connection of a Modbus TCP slave.
struct TSocket_DEV {
  bool Connect = false;
  bool Connecting = false;
  bool Lookup = false;
  std::int32_t error = 0;
  std::string Data_str;
  std::string Read_Packet;
  TDateTime last_log_time = 0;
  std::string Read_Packet_Temp;
  bool nachalo = false;
  TDateTime Date_time = 0;
  std::string ref_ref;
  std::string RemoteAddress;
  std::int32_t RemotePort = 0;
  TLockRef crit_sect_Read;
  TLockRef crit_sect_Read_Packet_Temp;
  bool use_crit_sect_MB_Slave = false;
  TObjectRef Socket;
};

// One row of a slave signal map.
struct TMBConnections {
  std::string Name_Perem;
  std::string Name_Perem_Invers;
  std::int32_t Nomer_Reg = 0;
  std::int32_t Nomer_Perem_prjamoj = 0;
  std::int32_t ADDR_TU_IEC104 = 0;
  std::int32_t Type4xxx = 0;
  std::int32_t Type_Inf_TS = 0;
  bool if_find = false;
  bool Not_USE_104 = false;
};

// One allowed peer address of the slave protocols.
struct TRazr_IP {
  std::string IP_;
  std::string comment;
};

// One alarm class.
struct TAlarm_Type {
  std::string Name;
  std::string Message_alarm;
  std::string Uslove_if_Logic;
  std::int32_t Logical_Numeric = 0;
  std::int32_t Priority = 0;
  std::string Wave;
  TColor Color_background = 0;
  TColor Color_font = 0;
  std::int32_t Font_Style = 0;
  std::int32_t Use_This_Style_font = 0;
  bool Arch_To_Gh = false;
  std::string Message_Snyatie;
};

struct TAlarm_Out {
  std::string Name;
  std::string Message_alarm;
  std::int32_t Priority = 0;
  std::int32_t Nomer_Alarm_All = 0;
  TDateTime Date = 0;
  std::int32_t Font_Style = 0;
  std::int32_t Use_This_Style_font = 0;
  std::string Wave;
  bool Arch_To_Gh = false;
  std::string Message_Snyatie;
};

// One current alarm slot.
struct TAlarms_tek {
  std::int32_t importance = 0;
  std::int32_t nomer_tx = 0;
  std::string Zagolovok;
  std::string Text;
  std::string Text2;
  TDateTime time_b = 0;
  TDateTime time_e = 0;
  bool Now_alarm = false;
  std::int32_t type_alarm_Hi_or_Lo = 0;
  bool In_Norm = false;
  bool Kvitir_need = false;
  bool It_is_Kvitir_after_load = false;
  std::string color_1;
};

// One entry of the recent-alarm ring.
struct THistory_Alarms {
  std::int32_t id = 0;
  std::int32_t importance = 0;
  std::string Zagolovok;
  std::string Text1;
  std::string Color1;
  bool New_alarm = false;
  std::int32_t type_alarm_Hi_or_Lo = 0;
  std::int32_t timeOut = 0;
};

// One user of the web client.
struct TUsers_prof {
  std::string Name;
  std::string passw;
  std::string comment;
  TStringList Sheme_permission;
  bool Use_TU = false;
  bool Can_Kvitirov = false;
  bool Can_set_new_parametr = false;
  TDateTime Last_time_active = 0;
  bool Un_login = false;
  bool Must_login = false;
};

// Legacy user entry, project file only.
struct TUsers {
  std::string Login;
  std::string Password;
  std::string Full_Name;
  std::string Profession;
  std::int32_t User_right = 0;
};

// One dynamic element of a mimic diagram.
struct Tchange_gr_prim {
  std::string id;
  std::string prop;
  std::string attr_css;
  std::string reshetka;
  std::string eval_d;
  std::int32_t dec_hex = 0;
};

// One mimic diagram.
struct TList_schemes {
  std::string Name_sh;
  std::string comment;
  std::string comment_original;
  std::string Name_svg;
  TStringList SVG;
  std::string SVG_string_raw;
  bool Is_need_kvitir_t = false;
  std::int32_t Type_of = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool DonNtShowLink = false;
  std::vector<Tchange_gr_prim> change_gr_prim;
  std::vector<std::int32_t> tx_a;
  std::int32_t Kol_tx_a = 0;
  std::vector<std::int32_t> tx_range_out;
  std::int32_t Kol_tx_range_out = 0;
  bool is_prepare = false;
  std::int32_t Kol_change_gr_prim = 0;
  TStringList jquery_set_attrs;
  std::string BackGroundColor;
  bool Is_alarm_foreignObject = false;
  bool Show_by_group = false;
};

// One page entry of the web client.
struct TList_users_schemes {
  std::string Name_sh;
  std::string comment;
  std::string comment_original;
  std::int32_t Type_of = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool DonNtShowLink = false;
  std::string name_common_sheme;
  std::string Name_group;
  std::string Name_podgroup;
  std::string text_of_group;
  bool common_sheme = false;
  std::int32_t Link_to_sheme_svg = 0;
};

// One tag-to-diagram link.
struct TNames_Goto {
  std::string Name_Param;
  std::string Name_Sheme;
};

// One DWScript script.
struct TUser_scripts {
  std::string Name_s;
  std::string comment;
  TStringList str_sc;
  std::int32_t Enable_s = 0;
  TObjectRef dws;        // script engine
  TObjectRef prog;       // compiled program
  TObjectRef dwsUnit_s;  // script unit
  bool Good_script = false;
  std::int32_t Sposob_zapusk = 0;  // start mode
  std::string Name_json;
  bool Do_not_include_variables = false;
};

// One Pascal Script script.
struct TPascalScript_RO {
  std::string Name_s;
  std::string comment;
  std::string string_sc_original;
  TStringList str_sc;
  std::int32_t Enable_s = 0;
  std::int32_t Sposob_zapusk = 0;
  std::string Name_json;
  bool Do_not_include_variables = false;
  TObjectRef Compiler_t;
  TObjectRef Exec_t;
  TObjectRef CI;
  bool Res_Compile = false;
  TBytes Data_script;  // compiled code
};

// One Lua script.
struct TLUA_scripts {
  std::string Name_s;
  std::string comment;
  TStringList str_sc;
  std::int32_t Enable_s = 0;
  bool Good_script = false;
  std::int32_t Sposob_zapusk = 0;
  std::string Name_json;
  std::string Lua_Library;
  TObjectRef Lua_t;  // Lua interpreter
};

// One database connector of the scripts. Its two locks are leases; the "is entered" flags and
// times of the system are read from them.
struct TDatabase_connections {
  std::string Name_c;
  std::string comment;
  std::string DB_driver;
  std::int32_t Type_of = 0;
  std::int32_t Type_str = 0;
  TStringList Parameters;
  TObjectRef FDConnection_t;
  TObjectRef FDQuery_t;
  TObjectRef FDQuery_for_JSON;
  TObjectRef DB_Thread;
  TObjectRef Data_set;
  TStringList SQLScrpts;  // queued statements (under section_t_for_SQLScrpts_list)
  TLockRef section_t;
  bool section_t_is_entered() const { return section_t && section_t->IsHeld(); }
  TDateTime Time_section_t() const { return section_t ? section_t->TakenAt() : 0; }
  TLockRef section_t_for_SQLScrpts_list;
  bool section_t_for_SQLScrpts_list_is_entered() const {
    return section_t_for_SQLScrpts_list && section_t_for_SQLScrpts_list->IsHeld();
  }
  TDateTime Time_section_for_SQLScrpts_l() const {
    return section_t_for_SQLScrpts_list ? section_t_for_SQLScrpts_list->TakenAt() : 0;
  }
};

struct Tdatabase_tables_inf {
  std::vector<std::int32_t> noms_tx;
};

// One archive database.
struct Tdatabase_connection_zeos {
  std::string HostName;
  std::int32_t Port = 0;
  std::string Database;
  std::string User;
  std::string Password;
  std::string Protocol;
  std::string date_time_format_user;
  std::string kav;
  std::string kav_val;
  std::string format_for_date_time;
  std::string format_for_reg_date_time;
  TStringList table_names1;
  std::vector<Tdatabase_tables_inf> database_tables_inf;
  std::int32_t Kol_database_tables_inf = 0;
  TLockRef crit_sect_sqlite;
  bool crit_sect_sqlit_is_locked() const { return crit_sect_sqlite && crit_sect_sqlite->IsHeld(); }
  TDateTime crit_sect_sqlit_Time_locked() const {
    return crit_sect_sqlite ? crit_sect_sqlite->TakenAt() : 0;
  }
  std::int32_t Time_storage_chg_tables = 0;
  std::int32_t Time_prinudit_arch = 0;
  TDateTime Last_Time_prinudit_arch = 0;
  bool Log_out_settings = false;
  bool Log_kvitir = false;
};

// One periodic archive.
struct Tretrospektiva {
  std::int32_t Interval_arch = 0;
  std::int32_t type_arch = 0;
  std::int32_t Time_storage = 0;
  std::int32_t Time_storage_last = 0;
};

struct TNames_in_group_arr {
  std::string name_in_group;
  bool type_diskr = false;
  bool spare = false;
};

// One sub-group of tags.
struct TTx_pod_groups {
  std::string Name_gr_En;
  std::string Name_gr_RUS;
  std::int32_t Kol_tags_in_group = 0;
  std::vector<std::int32_t> Numbers_tags_in_group;  // from index 1
};

// One tag group.
struct TTx_groups {
  std::string Name_gr_En;
  std::string Name_gr_RUS;
  std::int32_t Kol_tags_in_group = 0;
  std::vector<std::int32_t> Numbers_tags_in_group;  // from index 1
  std::vector<TTx_pod_groups> Tx_pod_groups;        // from index 1
  std::int32_t Kol_Pod_group = 0;
};

// One IEC 101 slave.
struct TIEC101_slave_cfg {
  bool start_ok = false;
  bool Without_Timestamp1 = false;
  std::int32_t Max_kol_signals_in_packet = 0;
  std::string Name1;
  std::string Com_port;
  std::int32_t Baud_r = 0;
  std::int32_t only_class_1 = 0;
  std::string Parity1;
  std::int32_t LinkAddress = 0;
  std::int32_t sz_LinkAddress = 0;
  std::int32_t PollingCycle = 0;
  std::int32_t ConfirmationTimeout = 0;
  std::int32_t TerminationTimeout = 0;
  std::int32_t RetryCount = 0;
  std::int32_t RetryTimeOut = 0;
  std::int32_t CommonAsduAddress = 0;
  std::int32_t sz_ASDUAddress = 0;
  std::int32_t sz_InfObjAddress = 0;
  std::int32_t sz_COT = 0;
  bool ClockSinhronizationCheck = false;
  std::int32_t ClockSinhronizationTime = 0;
};

// --- Records kept only for the project file.

struct T_reports {
  std::string Name;
  std::string comment;
  std::array<std::array<std::string, 3>, 3> Val;  // [column][row], cells 1..2 used
  std::int32_t Col_Count = 0;
  std::int32_t Row_conut = 0;
  std::string FileXLT;
};

struct T_arrays {
  std::string Name;
  std::string comment;
  std::int32_t Count = 0;
  std::array<double, 3> Val{};
  std::array<std::uint8_t, 3> Quality{};
};

struct TModBusPr {
  std::int32_t timeOut = 0;
  std::string Name;
  std::string Port;
  std::int32_t Skorost = 0;
  std::string EON;
  std::int32_t KolBit = 0;
  std::uint8_t OneOrTwo = 0;
  std::int32_t AdressOfUstr = 0;
  std::int32_t NachReg_1xxx = 0;
  std::int32_t DlinaZprosa_1xxx = 0;
  bool IsOpros_1xxx = false;
  std::int32_t NachReg_4xxx = 0;
  std::int32_t DlinaZprosa_4xxx = 0;
  bool IsOpros_4xxx = false;
  std::int32_t NachReg_0xxx = 0;
  std::int32_t DlinaZprosa_0xxx = 0;
  bool IsOpros_0xxx = false;
};

struct Tce6850Pr {
  std::string Name;
  std::string Port;
  std::string Skorost;
  std::string Adress;
  std::string timeOut;
};

// --- Declared by the system and not used by the server.

struct TDevs {
  std::string Ip_addres;
  std::int32_t Modbus_addres_Com_port = 0;
  std::int32_t Modbus_addres_TCP_DEV = 0;
  std::uint8_t rnd_int = 0;
  std::int32_t TCP_Port = 0;
};

struct TSootv {
  std::string comment;
  std::string ComPort_Name;
  std::int32_t Port_in_dev_1 = 0;
  std::int32_t Port_serv_2 = 0;
  std::int32_t timeOut = 0;
  std::int32_t Com_or_tcp = 0;
};

struct TGroupTelefons {
  std::string NomerTelefona;
  std::array<std::int32_t, 16> devs{};  // fixed block, never read
  std::int32_t Kol_dev_on_telefon = 0;
};

}  // namespace tarvik::core

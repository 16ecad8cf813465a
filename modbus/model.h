// The Modbus master's configuration and run-time records and its global tables of fixed
// capacity, gathered in one process-wide object `MB()`. Tables count from 1; element 0 holds
// nothing. Fields keep the system's names and declaration order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"

namespace tarvik::modbus {

using rtl::TBytes;  // byte texts: frames, raw device commands, relay buffers
using rtl::TDateTime;

constexpr std::int32_t kMaxDevices = 160;         // ModBus_dev 1..160
constexpr std::int32_t kMaxTagsInGroup = 128;     // TagS 1..128
constexpr std::int32_t kMaxTagNumber = 15000;     // Sootv_Tag_REG and Indent 0..15000 at least
constexpr std::int32_t kPhoneCapacity = 1241;     // NomerTelefona_dev 0..1240
constexpr std::int32_t kWriteQueueCapacity = 1001; // BuferWrite 0..1000
constexpr std::int32_t kWriteQueueLimit = 999;    // a request is dropped when this many wait
constexpr std::int32_t kMaxGsmModems = 20;        // Spisok_GSMmodem 1..20
constexpr std::int32_t kAtCommandCapacity = 41;   // AT_komandy 0..40
constexpr std::int32_t kMaxChannels = 900;        // List_Of_Sootv 1..900
constexpr std::int32_t kChannelBufferSize = 501;  // bytes_to_dev, bytes_FROM_dev 0..500
constexpr std::int32_t kMaxSepamRecords = 130;    // Oscills_sepam 0..129
constexpr std::int32_t kMaxSepamParams = 40;      // Param_cfg_sepam 1..40
constexpr std::int32_t kDefaultGroupsOfNewDevice = 40;  // the device dialog's groups 1..40
constexpr std::int32_t kRelayDefaultPassword = 9317;  // default of the БЗП-03 password setting

// Group kinds (Type_OF_REG).
enum : std::int32_t {
    kCoils = 0,             // "0xxxx", function 1
    kDiscreteInputs = 1,    // "1xxxx", function 2
    kInputRegisters = 3,    // "3xxxx", function 4
    kHoldingRegisters = 4,  // "4xxxx", function 3, written with 16
    kHoldingBits = 5,       // bits of holding registers, function 3
};

// Protocols of a device (RTU_TCP).
enum : std::int32_t { kModbusRtu = 0, kModbusTcp = 1, kRtuOverTcp = 2 };

// One value taken from a register group.
struct TTAG_REG {
    std::string Name_Tag;
    std::string Comment_Tag;
    std::int32_t Nomer_Regist = 0;
    double Mnogitel = 0;
    double Smeshenie = 0;
    double Value = 0;
    std::uint8_t Nomer_bita = 0;  // 1 = most significant bit .. 16
    std::int32_t Type_4xxx = 0;   // 0 UINT16, 1 INT16, 2 UINT32, 3 INT32, 4 "16O", 5 FLOAT32
    std::int32_t Rasp_WORDS_r = 0;
    std::int32_t Nomer_IN_Values = 0;
    std::int32_t Nomer_IN_Tx = 0;
    std::string Nomer_Error_r;
    std::int32_t Invers = 0;  // 2 inverted; 1 or 0 not
    TBytes Data_for_On;
    TBytes Data_for_Off;
};

// The tags of a group, indexed 0..kMaxTagsInGroup like a fixed array. Storage grows to the
// highest index written, so an empty group costs nothing; reading an index never written
// gives an empty tag. An index beyond kMaxTagsInGroup throws std::out_of_range.
class TTagSlots {
  public:
    TTAG_REG& operator[](std::int32_t k);
    const TTAG_REG& operator[](std::int32_t k) const;
    static constexpr std::int32_t size() { return kMaxTagsInGroup + 1; }

  private:
    std::vector<TTAG_REG> tags_;
};

// One register group of a device, read with one request.
struct TREG_MB {
    std::string Name;
    std::int32_t NachReg_Xxxx = 0;  // first register, 1-based; requests carry it - 1
    std::int32_t DlinaZaprosa_Xxxx = 0;
    std::int32_t Type_OF_REG = 0;
    std::int32_t Nachal_NOMER_REG = 0;
    std::int32_t Konec_NOMER_REG = 0;
    std::int32_t Type_of4XXX = 0;
    std::int32_t Rasp_WORDS = 0;
    TTagSlots TagS;
    std::int32_t Kol_TagS = 0;
};

struct TOscill_sepam {
    std::int32_t Unused = 0;
    std::array<std::int32_t, 5> date{};  // 1..4: the record's time-stamp words
};

struct TParam_cfg_sepam {
    std::string before1;
    std::string after1;
};

// One polled device.
struct TModBus_dev {
    std::string Name;
    std::vector<TREG_MB> Group_of_REG;      // 1..Kol_Groups_REG_MB, length at least that + 1
    std::vector<std::int32_t> Takt_Oprosa;  // indexed like Group_of_REG
    std::int32_t Kol_Groups_REG_MB = 0;
    std::string Port;  // "\\.\COM1" style, or a device path
    std::int32_t Nomer_dev = 0;
    std::int32_t skorost = 0;
    std::uint16_t Adress = 0;
    std::int32_t KolBit = 0;
    std::uint8_t OneOrTwo = 0;
    std::string EON;  // "E", "O", "N", "M", "S"
    std::int32_t AdressOfUstr = 0;  // slave address, 0..255 valid
    std::int32_t NomerPC = 0;
    std::int32_t Poz_Alarm = 0;
    std::int32_t Poz_Alarm_tx = 0;
    std::int32_t ValueREG5_TRUE = 0;
    std::int32_t ValueREG5_FALSE = 0;
    std::int32_t RTU_TCP = 0;
    std::int32_t PortTCP = 0;
    std::string IP_adress;
    std::int32_t Timeout_Vosstan_Svyaz = 0;
    bool tcp_client_mode_c = false;
    std::int32_t Type_device = 0;
    bool Download_oscill = false;
    std::int32_t sepam_sz_files_cfg = 0;
    std::int32_t sepam_sz_files_data = 0;
    std::int32_t sepam_count_zapis = 0;
    std::array<std::uint16_t, 4> sepam_date_Last_zapis{};
    std::array<std::uint16_t, 4> sepam_date_First_zapis{};
    std::int32_t Kol_Oscills_ = 0;
    std::array<TOscill_sepam, kMaxSepamRecords> Oscills_sepam{};
    std::array<TParam_cfg_sepam, kMaxSepamParams + 1> Param_cfg_sepam{};
    std::int32_t Kol_Param_cfg_sepam = 0;
    TDateTime Last_Date_Synchr_Time_BZP = 0;
    std::string pwd_bzp;
    std::shared_ptr<void> id_serv_cl;  // not set by the Modbus master

    // Forgets the relay's disturbance records and its last clock setting (a copy starts afresh).
    void ClearRecordState() {
        sepam_sz_files_cfg = sepam_sz_files_data = sepam_count_zapis = 0;
        sepam_date_Last_zapis = {};
        sepam_date_First_zapis = {};
        Kol_Oscills_ = 0;
        Oscills_sepam = {};
        Param_cfg_sepam = {};
        Kol_Param_cfg_sepam = 0;
        Last_Date_Synchr_Time_BZP = 0;
    }
};

struct TNomerTelefona {
    std::string NomerTelefona;
    bool Connected = false;
};

// One pending write.
struct TBuferWrite {
    std::int32_t Nomer_dev_WRITE = 0;  // device index in ModBus_dev; 0 = no request
    std::int32_t Type_REG_WRITE = 0;
    std::int32_t NOMER_REG_WRITE = 0;
    std::int32_t nomer_Group_of_REG = 0;
    std::int32_t Type_REG_4XXXX_WRITE = 0;
    double VALUE_TO_WRITE = 0;
    std::int32_t Rasp_Word_r = 0;
    TBytes Data_for_On_WRITE_buff;
    TBytes Data_for_Off_WRITE_buff;
};

// One slot of the configurator's value table.
struct TIndent {
    std::int32_t Quality = 0;
    std::string Name;
    std::uint16_t vtDataType = 0;
    bool in_work = false;
    TDateTime Stamp_DateTime = 0;
    std::int32_t Nomer_Tag = 0;
};

// Where a tag number points.
struct TSootv_Tag_REG {
    std::int32_t Nomer_dev = 0;
    std::int32_t Nomer_Group = 0;
    std::int32_t Nomer_Regist = 0;
    std::int32_t Type_OF_REG = 0;
    std::int32_t Type_4xxx = 0;
    std::int32_t Rasp_WORDS_r = 0;
};

// One GSM modem or GSM gateway.
struct TGSMmodem {
    std::string Name;
    std::string ComPort;
    std::int32_t TypeGSMmodem = 0;
    std::int32_t NomerPortaMerc228 = 0;
    std::string NomerTelefona;
    bool Disconnect_after_opros = false;
    std::int32_t Interval_megdu_sborom_dannih = 0;
    std::int32_t count_povtor_nabor = 0;
    std::int32_t Interval_megdu_popitkami = 0;
    std::int32_t Skorost_Porta_merc228 = 0;
    std::int32_t Timeout_Wait_otvet_from_GSMmodem = 400;
    bool Type_obmen228 = false;
    std::int32_t Timeout_propuska_packeta_merc228 = 600;
    std::int32_t Pauza_zavershenija_packeta_merc228 = 4;
    std::string Last_Uspesh_Zapros;
    std::string Errors;
    std::string Otvet;
    std::int32_t Nomer_Thread = 0;
    bool Connected = false;
    bool Must_Break_From_Thread = false;
    std::uint16_t Nomer_Packeta = 0;
    TDateTime Last_Time_otvet_OK = 0;
    std::string Stroka_inicializacii;
    TDateTime Time_Start_Nabor = 0;
    bool Is_otvet = false;
    bool Zvonit_na_neskolko_GSMmodemov = false;
};

// One transparent channel. The two byte buffers are guarded by their own locks.
struct TList_Of_Sootv {
    std::string Name;
    std::int32_t TimeOut = 0;  // ms, at least 5000 after reading
    std::int32_t RTU_TCP = 0;
    std::string Comment;
    std::shared_ptr<void> id_serv;
    std::int32_t kol_bytes_to_dev = 0;
    std::int32_t Kol_bytes_FROM_dev = 0;
    std::array<std::uint8_t, kChannelBufferSize> bytes_to_dev{};
    std::array<std::uint8_t, kChannelBufferSize> bytes_FROM_dev{};
    std::shared_ptr<std::mutex> crit_sect_ls = std::make_shared<std::mutex>();
    std::shared_ptr<std::mutex> crit_sect_FROM_dev = std::make_shared<std::mutex>();
    std::int32_t TCPPort_OUT = 0;
};

// The write queue: the current-write slot Tek_BuferWrite and the queue BuferWrite behind it,
// under one lock. Writers on any thread call Put; the host's write timer moves one entry into
// the free slot; the poll thread that served the slot frees it.
class TWriteQueue {
  public:
    // Into the free slot when nothing waits in the queue, else appended to the queue so that
    // commands reach the devices in the order given; false when dropped (kWriteQueueLimit wait).
    // `sequence` receives the request's number, which stays with it into the slot.
    bool Put(const TBuferWrite& request, std::uint64_t* sequence = nullptr);
    // The highest number up to which no request waits any more (each was sent or dropped).
    std::uint64_t DoneThrough() const;
    // When the slot is free and entries wait: the oldest entry goes into the slot, with its word
    // order and raw commands. The server's move leaves the group number out; the configurator's
    // (wholeEntry) takes it too. Nothing of an earlier request stays in the slot.
    void MoveOldestToSlot(bool wholeEntry = false);
    // The device of the current request, 0 when the slot is free.
    std::int32_t SlotDevice() const { return slotDevice_.load(std::memory_order_acquire); }
    // The current request; `sequence` receives its number.
    TBuferWrite Slot(std::uint64_t* sequence = nullptr) const;
    void FreeSlot();  // whatever the slot holds (stop of polling)
    // Frees the slot only while it still holds request `sequence`, never a newer one; false otherwise.
    bool FreeSlot(std::uint64_t sequence);
    void Clear();     // drops every queued request (stop of polling); the slot stays
    std::int32_t Kol_BuferWrite() const;
    TBuferWrite Entry(std::int32_t k) const;  // 1..Kol_BuferWrite

  private:
    mutable std::mutex mutex_;
    TBuferWrite slot_;
    std::atomic<std::int32_t> slotDevice_{0};
    std::uint64_t slotSequence_ = 0;  // the number of the slot's request
    std::uint64_t lastSequence_ = 0;  // the number given to the latest request
    std::vector<std::uint64_t> queueSequence_ = std::vector<std::uint64_t>(kWriteQueueCapacity);
    std::vector<TBuferWrite> queue_ = std::vector<TBuferWrite>(kWriteQueueCapacity);
    std::int32_t count_ = 0;

    void FillSlot(const TBuferWrite& request, std::uint64_t sequence);  // under mutex_
};

// The global tables of the Modbus master.
struct TModbusTables {
    TModbusTables();
    TModbusTables(const TModbusTables&) = delete;
    TModbusTables& operator=(const TModbusTables&) = delete;
    // Program start state: every table empty, every count 0. Nothing may poll meanwhile.
    void Reset();

    std::vector<TModBus_dev> ModBus_dev;  // 1..kMaxDevices
    std::int32_t Kol_ModBus_dev = 0;
    std::vector<TNomerTelefona> NomerTelefona_dev;  // 0..1240
    std::atomic<std::int32_t> MBtimout{0};           // ms, one value for every device
    std::atomic<std::int32_t> povtornZapros{0};
    std::atomic<bool> Save_Obmen_v_File{false};
    std::atomic<bool> Opros_is_Work{false};
    std::atomic<bool> Use_TCP_client_thread{false};
    // The relay password written to a БЗП-03 whose pwd_bzp is no decimal number.
    std::atomic<std::int32_t> Pwd_bzp_default{kRelayDefaultPassword};
    // Configurator only: the redundancy settings of reserv.ini (off and main until its settings
    // window is opened) and the flag that the reserve's link heard a working main server.
    std::atomic<bool> Use_Reserv{false};
    std::atomic<std::int32_t> Role_reserv{0};  // 1 this computer is the reserve, 0 the main
    std::atomic<std::int32_t> Timeout_reaktivacii{30};  // seconds
    std::atomic<bool> Main_server_is_Work_m{false};
    TWriteQueue Writes;  // Tek_BuferWrite, BuferWrite, Kol_BuferWrite
    // 0..kMaxTagNumber at least; the numbering of the tags makes them as long as it needs.
    std::vector<TSootv_Tag_REG> Sootv_Tag_REG;
    std::vector<TIndent> Indent;  // configurator only
    std::vector<TGSMmodem> Spisok_GSMmodem;     // 0..20
    std::int32_t Kol_GSMmodem = 0;
    std::vector<std::string> AT_komandy;  // 0..40
    std::int32_t Kol_AT_komandy = 0;
    std::vector<TList_Of_Sootv> List_Of_Sootv;  // 0..900
    std::int32_t Kol_List_Of_Sootv = 0;
    std::string Papka_oscill_sepam;
};

// The process-wide tables.
TModbusTables& MB();

}  // namespace tarvik::modbus

// Shared fixture of the value path tests: a temporary home folder, a clock the test moves,
// an empty store and settings, and one recording fake for every value consumer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/service_state.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/archive_queue.h"
#include "core/values/change_handler.h"
#include "core/values/command_path.h"
#include "core/values/lock_watchdog.h"
#include "core/values/value_consumers.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"

namespace tarvik::core::test {

inline std::atomic<double> gClock{0};
inline rtl::TDateTime TestNow() { return gClock.load(); }

// Records every call as one text, in order.
class TRecorder : public TFormulaEngine,
                  public TLinksOut,
                  public TModbusMasterOut,
                  public TModbusSlaveMap,
                  public TIec61850Out,
                  public TIec101Out,
                  public TIec104Signals,
                  public THistoryOut,
                  public TAlarmRing,
                  public TScriptServices {
  public:
    std::vector<std::string> calls;
    std::string formula_result;  // the text of the formula's result; empty gives x back
    bool opc_write_ok = true;
    int signal = 1;  // the IEC 104 signal object

    void Note(const std::string& s) { calls.push_back(s); }
    static std::string N(double v) { return rtl::FloatToStr(v); }

    double Calc_formula(const std::string& formula, double x) override {
        Note("formula " + formula + " x=" + N(x));
        return formula_result.empty() ? x : rtl::StrToFloatDef(formula_result, 0);
    }
    bool WriteOpcDaItem(const OPCservertype& server, const OPCtype& item, const TOpcWriteValue& value) override {
        const std::string v = std::holds_alternative<bool>(value) ? (std::get<bool>(value) ? "true" : "false")
                                                                   : "'" + std::get<std::string>(value) + "'";
        Note("opcda " + server.ServerName + " " + item.ItemName + " " + v);
        return opc_write_ok;
    }
    void Set_new_val_to_perem(int kind, std::int32_t nomer, std::int32_t vi, double vf, std::uint32_t status,
                              TDateTime, TDateTime) override {
        Note("opcua " + N(kind) + " " + N(nomer) + " " + N(vi) + " " + N(vf) + " " + N(status));
    }
    void Set_new_quality_to_perem(std::int32_t nomer, std::uint32_t status, TDateTime, TDateTime) override {
        Note("opcua_quality " + N(nomer) + " " + N(status));
    }
    void WriteOpcUaClientTag(std::int32_t nomer, const std::string& value) override {
        Note("opcua_client " + N(nomer) + " " + value);
    }
    void MqttPublishTag(std::int32_t nomer, const std::string& value, bool fromHandler) override {
        Note("mqtt " + N(nomer) + " " + value + (fromHandler ? " handler" : " command"));
    }
    void PluginWriteToTag(int slot, std::int32_t tag, std::int32_t vi, double vf, std::int32_t) override {
        Note("plugin " + N(slot) + " " + N(tag) + " " + N(vi) + " " + N(vf));
    }
    void WriteModbusTag(std::int32_t nomer, const std::string& value) override {
        Note("modbus_write " + N(nomer) + " " + value);
    }
    void SetCoil(std::int32_t a, bool on) override { Note("coil " + N(a) + " " + N(on)); }
    void SetDiscreteInput(std::int32_t a, bool on) override { Note("di " + N(a) + " " + N(on)); }
    void SetRegister(std::int32_t a, std::int32_t type, double v) override {
        Note("register " + N(a) + " " + N(type) + " " + N(v));
    }
    void iec_61850_set_new_value_to_data_with_time(std::int32_t, std::int32_t, std::int32_t, float v, bool state,
                                                   std::int32_t q, std::int64_t) override {
        Note("iec61850 " + N(v) + " " + N(state) + " " + N(q));
    }
    void SetIec101SlaveValue(int kind, std::int32_t a, std::int32_t nomer, std::int32_t q, TDateTime, double vf,
                             std::int32_t vts, std::int32_t) override {
        Note("iec101 " + N(kind) + " " + N(a) + " " + N(nomer) + " q=" + N(q) + " " + N(vf) + " " + N(vts));
    }
    bool SignalsExist() override { return true; }
    void* FindTag(std::int32_t, std::int32_t) override { return &signal; }
    void SetArmValueTS(void*, std::int32_t v, std::int32_t q, int type, TDateTime) override {
        Note("iec104_ts " + N(v) + " q=" + N(q) + " type=" + N(type));
    }
    void SetArmValueTIT(void*, std::int32_t q, TDateTime, double v) override {
        Note("iec104_tit " + N(v) + " q=" + N(q));
    }
    void SetNewTsTitMask(void*) override { Note("iec104_mask"); }
    void Write_history_file(const std::string& name, std::int32_t, bool, double v) override {
        Note("history " + name + " " + N(v));
    }
    void Write_history_file_at(const std::string& name, std::int32_t, const std::string& text, const std::string&,
                               bool) override {
        Note("journal " + name + " " + text);
    }
    void Add_switch_event(std::int32_t nomer, TDateTime) override { Note("event " + N(nomer)); }
    bool Add_history_alarm(const THistory_Alarms& e) override {
        Note("alarm " + e.Zagolovok + " " + e.Text1 + " " + N(e.importance) + " " + N(e.New_alarm));
        return true;
    }
    void RunTagScriptLua(std::int32_t nomer) override {
        Note("lua " + N(nomer) + " queue=" + N(static_cast<double>(Retro_events().Size())));
    }
    void RunTagScriptDws(std::int32_t nomer) override { Note("dws " + N(nomer)); }

    void Wire() {
        SetValueConsumers({this, this, this, this, this, this, this, this, this, this});
    }
};

class ValuePathsTest : public ::testing::Test {
  protected:
    ValuePathsTest() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_values_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        rtl::SetAnsiCodePage("CP1251");
        gClock = rtl::EncodeDateTime(2024, 3, 1, 10, 15, 30, 7);
        rtl::SetNowSource(&TestNow);
        SetTagLockClock(&TestNow);
        Store().Reset();
        ProjectSettings().Reset();
        Shell().Reset();
        Retro_events().Clear();
        Write_log_enabled = false;
        System_running = false;
        Reset_lock_watchdog();
        Reset_release_debounced_values();
        fake_.Wire();
    }
    ~ValuePathsTest() override {
        ResetValueConsumers();
        rtl::SetNowSource(nullptr);
        SetTagLockClock(nullptr);
        Store().Reset();
        ProjectSettings().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // Adds tag number Total+1 with a name and a source kind.
    Tx2& AddTag(const std::string& name, std::uint8_t slot) {
        TStore& s = Store();
        Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.slot = slot;
        t.MB_TypeReg = -1;
        return t;
    }
    static void Advance(double seconds) { gClock = gClock.load() + seconds * rtl::kOneSecond; }
    std::vector<std::string> Lines(const std::string& file) const {
        std::vector<std::string> lines;
        rtl::ReadTextLines(home_ / file, lines);
        return lines;
    }

    std::filesystem::path home_;
    TRecorder fake_;
};

}  // namespace tarvik::core::test

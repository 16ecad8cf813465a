/*
 * Takes one change of a tag's value and hands it on to the protocol servers, history, archive,
 * alarms and scripts. Izmen_perem_m first applies formula, deadband, acknowledgement and the test
 * for a change while it holds the tag's mutex, and any of these except the acknowledgement can end
 * the pass. It then releases the mutex and calls the consumers one after another with a single
 * snapshot of the value. Release_debounced_values works from the other side: it feeds values held
 * back by debouncing into the store again as new ones.
 */
#include "core/values/change_handler.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/store_text.h"
#include "core/values/archive_queue.h"
#include "core/values/archive_sql.h"
#include "core/values/source_path.h"
#include "core/values/value_consumers.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {

// Gates the IEC 104 output only: OPC UA, Modbus, history and archive steps do not look at it. It
// is read again just before sending, so clearing it also stops a change that is already on its
// way.
std::atomic<bool> System_running{false};

namespace {

constexpr double kNoAnalogueValue = -123456789;  // "not a number" of the analogue slave step
constexpr std::uint32_t kUaStatusBad = 0x80000000u;
constexpr std::int32_t kIecQualityInvalid = 128;

// Guards gContext, so that the current and the old text are read as a pair from the same change.
std::mutex gContextMutex;
TValueContext gContext;

rtl::TDateTime gLastDebounceRelease = 0;  // Timer1 work, main thread

void Step(Tx2& tag, std::int32_t step) {
    // The step is a progress mark that orders no other data, so a relaxed store is enough.
    tag.Step_izm.store(step, std::memory_order_relaxed);
}

// Serialises the handler's own steps on one tag record (formula, deadband, acknowledgement, the
// test for a change, archive timing, the cached IEC 104 signal). Never held across a consumer
// call: consumers that write each other's tags from two threads must not wait for each other.
std::recursive_mutex& HandlerMutex(std::int32_t nomer) {
    // The array is allocated once, on first use, with thread-safe initialisation. The index is not
    // checked here: callers must have a number below kTagTableSize, which Izmen_perem_m makes sure
    // of with its range test.
    static const std::unique_ptr<std::recursive_mutex[]> mutexes(new std::recursive_mutex[kTagTableSize]);
    return mutexes[nomer];
}

// The tag's IEC 104 signal: the cached one, else looked up (when lookUp) and cached.
void* Iec104Signal(Tx2& tag, std::int32_t Nomer, bool lookUp) {
    {
        std::lock_guard serial(HandlerMutex(Nomer));
        if (tag.Ptg2 || !lookUp) return tag.Ptg2;
    }
    // The lookup calls a consumer and so runs without the mutex. Two threads may both search, and
    // each stores what it found. A miss is not cached, so the next change of the tag searches
    // again.
    void* signal = ValueConsumers().iec104->FindTag(ProjectSettings().Slave_address, tag.MB_NomerReg);
    if (signal) {
        std::lock_guard serial(HandlerMutex(Nomer));
        tag.Ptg2 = signal;
    }
    return signal;
}

bool IsOn(const std::string& text) {
    const double v = rtl::StrToFloatDef(text, 0);
    // -1 is accepted because some sources write a Boolean true as a number with all bits set.
    return v == 1 || v == -1 || text == "True";
}

bool IsOff(const std::string& text) {
    // A text that is no number falls back to 0 and counts as off, the empty text included. "True"
    // would pass here as well, so callers must test IsOn first. A number such as 2 is neither on
    // nor off.
    return text != "??" && text != "???" && (rtl::StrToFloatDef(text, 0) == 0 || text == "False");
}

// Keeps at most two characters after the first decimal point; the exponent of a number stays.
std::string CutDecimals(const std::string& text) {
    // Pos counts from 1 and gives 0 when there is no point.
    const int p = rtl::Pos(".", text);
    if (p == 0) return text;
    std::string mantissa = text;
    std::string exponent;
    double number = 0;
    // The exponent is split off only if the whole text is a number, so an "e" in ordinary text is
    // not taken for one. 1.23456E-7 becomes 1.23E-7; cutting it as plain text would lose the
    // exponent and change the size of the number.
    if (rtl::TryStrToFloat(text, number)) {
        const std::size_t e = text.find_first_of("eE");
        if (e != std::string::npos) {
            mantissa = text.substr(0, e);
            exponent = text.substr(e);
        }
    }
    // Digits are cut, not rounded: 2.999 becomes 2.99.
    if (rtl::Length(mantissa) - p > 1) mantissa = rtl::Copy(mantissa, 1, p + 2);
    return mantissa + exponent;
}

// The double point made of a direct and an inverse tag: updates this tag's half and gives the
// value to send (the sum of the direct tag's halves).
std::int32_t PairValue(Tx2& tag, std::int32_t value, bool iec101) {
    TStore& store = Store();
    Tx2* direct = nullptr;
    if (tag.IEC_Type_Invers == 0) {
        direct = &tag;
    } else if (tag.IEC_Nomer_pryamoj > 0 && tag.IEC_Nomer_pryamoj <= store.Total) {
        // The partner's number must lie within 1 to Total; otherwise the value goes back
        // unchanged, as for a tag without a pair.
        direct = &store.Tags[tag.IEC_Nomer_pryamoj];
    } else {
        return value;
    }
    const bool isDirect = direct == &tag;
    // Storing one half and adding both happens in one update of the direct tag, so threads
    // handling the two tags at once cannot mix up the sum.
    return direct->UpdateValue([&](Tx2& d) {
        std::int32_t& own = iec101 ? d.IEC_Value_pryamoe101 : d.IEC_Value_pryamoe;
        std::int32_t& inverse = iec101 ? d.IEC_Value_obratnoje101 : d.IEC_Value_obratnoje;
        // The direct tag adds 0 or 2 and the inverse one 0 or 1, which gives the IEC double point:
        // direct on and inverse off is 2 (on), the reverse is 1 (off), neither is 0 and both is 3.
        // IEC 101 and 104 keep separate halves.
        if (isDirect) own = 2 * value;
        else inverse = value == 1 ? 1 : 0;
        return own + inverse;
    });
}

void DiscreteToSlaves(Tx2& tag, std::int32_t Nomer, const std::string& newText, const TTagValue& val) {
    const TProjectSettings& ps = ProjectSettings();
    const TValueConsumers& out = ValueConsumers();
    // Direction 0 sends to both sides, 1 to IEC 104 only and 2 to Modbus only.
    const std::int32_t napr = tag.Napravl_retrans_IEC_or_ModBus;
    const bool toModbus = napr == 0 || napr == 2;
    std::int32_t value = 0;
    std::int32_t quality = kIecQualityInvalid;
    if (IsOn(newText)) {
        value = 1;
        quality = 0;
        if (toModbus) out.modbus_slave_map->SetDiscreteInput(tag.MB_NomerReg, true);
        if (ps.IEC104_enabled) tag.UpdateValue([&](Tx2& t) { t.olv_value_good_qality = val.Text; });
    } else {
        if (IsOff(newText) && toModbus) {
            out.modbus_slave_map->SetDiscreteInput(tag.MB_NomerReg, false);
            value = 0;
            quality = 0;
        }
        if (ps.IEC104_enabled && IsRealText(newText)) {
            value = 0;
            quality = 0;
            tag.UpdateValue([&](Tx2& t) { t.olv_value_good_qality = val.Text; });
        }
    }

    if (Store().IEC101_slave_count > 0) {
        bool call = true;
        std::int32_t v = value;
        // Type 2 turns a single state into a double point, 1 into 2 and 0 into 1. Type 3 takes the
        // other half from the paired tag. Higher types are not sent.
        if (tag.IEC_Type_TS <= 1) v = value;
        else if (tag.IEC_Type_TS == 2) v = value == 1 ? 2 : 1;
        else if (tag.IEC_Type_TS == 3) v = PairValue(tag, value, true), call = tag.MB_NomerReg > 0;
        else call = false;
        if (call)
            out.iec101->SetIec101SlaveValue(1, tag.MB_NomerReg, Nomer, quality, rtl::Now(), 0.0, v,
                                            tag.nomer_in_slave_101);
    }

    Step(tag, 11);
    if (!(ps.IEC104_enabled && (napr == 0 || napr == 1) && System_running)) return;
    void* signal = Iec104Signal(tag, Nomer, out.iec104->SignalsExist());
    if (!signal || !System_running) return;
    // Blocked values replace live ones at the last moment, so the tag itself keeps its real value.
    // The sign is dropped: a blocked -1 is sent as 1.
    if (tag.Block_val) value = static_cast<std::int32_t>(std::llabs(rtl::Round(tag.Value_Blocked)));
    if (tag.Block_Quality) quality = tag.Quality_Blocked;
    // With invalid quality the last good value is sent instead, or 0 if none was stored. The test
    // comes after the override, so a quality blocked at 128 has the same effect.
    if (quality == kIecQualityInvalid)
        value = rtl::StrToIntDef(tag.ReadValue([](const Tx2& t) { return t.olv_value_good_qality; }), 0);
    const rtl::TDateTime time = DateTimeOrNow(val.Source_timestamp1);
    const auto send = [&](std::int32_t v, int typeTs) {
        out.iec104->SetArmValueTS(signal, v, quality, typeTs, time);
        out.iec104->SetNewTsTitMask(signal);
    };
    if (tag.IEC_Type_TS <= 1) {
        send(value, 1);
    } else if (tag.IEC_Type_TS == 2) {
        if (tag.MB_NomerReg > 0) send(value == 1 ? 2 : 1, 2);
    } else if (tag.IEC_Type_TS == 3) {
        // The pair is updated before the register is tested: a tag without a register sends
        // nothing itself but still has to leave its half in the direct tag.
        const std::int32_t sum = PairValue(tag, value, false);
        if (tag.MB_NomerReg > 0) send(sum, 3);
    }
}

void AnalogueToSlaves(Tx2& tag, std::int32_t Nomer, const std::string& newText, const TTagValue& val) {
    const TProjectSettings& ps = ProjectSettings();
    const TValueConsumers& out = ValueConsumers();
    const std::int32_t napr = tag.Napravl_retrans_IEC_or_ModBus;
    if (System_running) {
        // A failure in the IEC 104 part is logged and stays here, so the IEC 101 and Modbus part
        // below still runs.
        try {
            if (ps.IEC104_enabled && (napr == 0 || napr == 1)) {
                double value = rtl::StrToFloatDef(newText, 0);
                std::int32_t quality = 0;
                // The text is parsed again with a marker as default, because a default of 0 could
                // not be told from a real zero. Without a number the last good value is sent with
                // invalid quality.
                if (rtl::StrToFloatDef(newText, kNoAnalogueValue) == kNoAnalogueValue) {
                    quality = kIecQualityInvalid;
                    value = rtl::StrToFloatDef(tag.ReadValue([](const Tx2& t) { return t.olv_value_good_qality; }), 0);
                } else {
                    tag.UpdateValue([&](Tx2& t) { t.olv_value_good_qality = val.Text; });
                }
                void* signal = Iec104Signal(tag, Nomer, out.iec104->SignalsExist());
                if (signal && System_running) {
                    if (tag.Block_val) value = tag.Value_Blocked;
                    if (tag.Block_Quality) quality = tag.Quality_Blocked;
                    if (tag.MB_NomerReg > 0) {
                        out.iec104->SetArmValueTIT(signal, quality, DateTimeOrNow(val.Source_timestamp1), value);
                        out.iec104->SetNewTsTitMask(signal);
                    }
                }
            }
        } catch (const std::exception& e) {
            plat::LogToFile(std::string("Ошибка в изменении IEC_104_Slave ") + e.what(), "log_service.txt");
        } catch (...) {
            plat::LogToFile("Ошибка в изменении IEC_104_Slave ", "log_service.txt");
        }
    }
    if (IsRealText(newText) && (napr == 0 || napr == 2)) {
        const double v = rtl::StrToFloatDef(newText, kNoAnalogueValue);
        const std::int32_t quality = v == kNoAnalogueValue ? kIecQualityInvalid : 0;
        if (Store().IEC101_slave_count > 0)
            out.iec101->SetIec101SlaveValue(4, tag.MB_NomerReg, Nomer, quality, rtl::Now(), v, 0,
                                            tag.nomer_in_slave_101);
        // The Modbus map takes a text that is no number as 0.
        out.modbus_slave_map->SetRegister(tag.MB_NomerReg, tag.MB_Type4xxxx, rtl::StrToFloatDef(newText, 0));
    }
}

void ToOpcUaServer(Tx2& tag, std::int32_t Nomer, const std::string& newText, const TTagValue& val) {
    const std::uint32_t status = IsRealText(newText) ? 0 : kUaStatusBad;
    Step(tag, 72);
    const int kind = tag.diskr_perem ? 0 : 10;
    const rtl::TDateTime source = DateTimeOrNow(val.Source_timestamp1);
    const rtl::TDateTime server = DateTimeOrNow(val.Server_timestamp1);
    TLinksOut& links = *ValueConsumers().links;
    if (status == 0) {
        Step(tag, 74);
        const std::int32_t asInt = rtl::StrToIntDef(newText, 0);
        Step(tag, 75);
        const double asDouble = rtl::StrToFloatDef(newText, 0);
        Step(tag, 750);
        Step(tag, 76);
        links.Set_new_val_to_perem(kind, Nomer, asInt, asDouble, status, source, server);
        Step(tag, 77);
    } else {
        Step(tag, 78);
        Step(tag, 79);
        Step(tag, 701);
        Step(tag, 702);
        links.Set_new_quality_to_perem(Nomer, status, source, server);
        Step(tag, 703);
        Step(tag, 79);
    }
}

void ToAlarmRing(Tx2& tag, const TTagValue& val) {
    THistory_Alarms entry;
    entry.Zagolovok = tag.Rus_name;
    entry.type_alarm_Hi_or_Lo = 1;
    // The tag's own texts take precedence over the default words. A value other than 0 or 1 still
    // adds an entry, but with only the title and the type filled in.
    if (val.AsFloat == 0) {
        entry.importance = 1;
        entry.Text1 = tag.Text0.empty() ? "Отключение" : tag.Text0;
        entry.New_alarm = false;
    } else if (val.AsFloat == 1) {
        entry.importance = 1;
        entry.Text1 = tag.Text1.empty() ? "Включение" : tag.Text1;
        entry.New_alarm = true;
    }
    ValueConsumers().alarms->Add_history_alarm(entry);
}

void ToChangeArchive(Tx2& tag, std::int32_t Nomer, const TTagValue& val) {
    std::lock_guard serial(HandlerMutex(Nomer));
    // The flag is false on a tag's first pass, so the first value seen is not archived; it only
    // sets the flag below.
    if (ProjectSettings().Archive_enabled && tag.archiv_to_bd_on_changing && Store().Archive_db_count > 0 &&
        tag.First_changed_for_arhiv_by_change) {
        bool allowed = true;
        if (tag.Arhivir_not_often > 0) {
            const rtl::TDateTime now = rtl::Now();
            // With a gap of 10 seconds and a row at 12:00:00, a change at 12:00:07 is left out and
            // not made up for later, while one at 12:00:11 is written.
            allowed = now > tag.Last_time_arhiv_by_change + tag.Arhivir_not_often * rtl::kOneSecond;
            if (allowed) tag.Last_time_arhiv_by_change = now;
        }
        // Time is counted in days, so 1e-9 is roughly a tenth of a millisecond: the tolerance
        // absorbs rounding and still tells neighbouring milliseconds apart.
        if (allowed && std::fabs(val.Source_timestamp1 - tag.Do_not_write_this_timestamp_to_arch_chg) > 1e-9)
            Add_chg_insert(Nomer, val.Quality, val.AsFloat, DateTimeOrNow(val.Source_timestamp1));
    }
    // Set even while archiving is off, so once it is switched on the next change is written
    // straight away.
    tag.First_changed_for_arhiv_by_change = true;
}

}  // namespace

bool IsRealText(const std::string& text) {
    return !text.empty() && text != "??" && text != "???";
}

TValueContext Value_context() {
    std::lock_guard lock(gContextMutex);
    return gContext;
}

void Set_value_context(const std::string& current, const std::string& old) {
    std::lock_guard lock(gContextMutex);
    gContext.current = current;
    gContext.old = old;
}

// Runs after the value has been stored in the tag. NewText is what consumers receive unless the
// formula replaces it, and OldText is the text before the change. If Name no longer matches the
// tag, the formula and the protocol servers are skipped, but history, alarms, archive and scripts
// still run.
void Izmen_perem_m(const std::string& Name, std::int32_t Nomer, const std::string& NewText,
                   const std::string& OldText, const std::string& Script) {
    (void)Script;
    TStore& store = Store();
    // Has to come before the number is used as an index into the tags and the mutexes.
    if (Nomer < 1 || Nomer > store.Total) return;
    Tx2& tag = store.Tags[Nomer];
    const TProjectSettings& ps = ProjectSettings();
    const TValueConsumers& out = ValueConsumers();
    const bool own = !Name.empty() && tag.perem.Equals(Name);
    std::string newText = NewText;
    std::unique_lock serial(HandlerMutex(Nomer));  // the handler's own steps, up to the consumers

    // Formula.
    Step(tag, 6);
    if (tag.slot != 7 && tag.slot != 21 && !tag.Formula.empty() && own) {
        const std::string raw = tag.GetText();
        const double v = rtl::StrToFloatDef(raw, kFormulaNoValue);
        // The formula is worked out between reading the text and updating the tag, without holding
        // up other writers of the value; the comparison with raw inside the update makes up for
        // that.
        const double r = v != kFormulaNoValue ? out.formula->Calc_formula(tag.Formula, v) : kFormulaNoValue;
        bool current = true;
        tag.UpdateValue([&](Tx2& t) {
            // A value stored by another thread meanwhile is not overwritten with the result of
            // the older one; that value's own pass applies the formula and hands it on.
            if (t.Text != raw) {
                current = false;
                return;
            }
            if (r != kFormulaNoValue) {
                t.Text = rtl::FloatToStr(r);
                t.AsFloat = r;
            }
            if (r != kFormulaNoValue || t.slot == kSlotIniFile) {
                newText = t.Text;
            } else {
                newText = "???";
                t.Quality = kQualityBad;
            }
            t.Text = CutDecimals(t.Text);
        });
        if (!current) return;
    }
    // Taken after the formula and used to the end of the pass, so text, number, quality and times
    // belong together even if another thread writes the tag meanwhile.
    const TTagValue val = tag.GetValue();

    // Deadband of analogue values.
    if (!tag.diskr_perem) {
        if (!tag.First_changed_Aperture) {
            tag.Last_value_in_Aperture = val.AsFloat;
            tag.First_changed_Aperture = true;
        } else if (tag.Apertura > 0) {
            // The reference moves only when a value gets through. With a deadband of 0.5 and
            // reference 10, a value of 10.4 ends the whole pass, archive included, while 10.6
            // passes and becomes the reference. A slow drift is therefore noticed once it adds up.
            if (std::fabs(tag.Last_value_in_Aperture - val.AsFloat) <= tag.Apertura) return;
            tag.Last_value_in_Aperture = val.AsFloat;
        }
    }

    // Acknowledgement request.
    Step(tag, 7);
    // Runs before the flag is set below, so the first good value after start asks for no
    // acknowledgement. An old text with "?" rules it out too: coming back from bad quality is not
    // a switch.
    if (tag.diskr_perem && val.Quality == kQualityGood && tag.First_changed_for_kvitir &&
        ((tag.Kvitir0 && val.AsFloat == 0) || (tag.Kvitir1 && val.AsFloat == 1)) &&
        OldText.find('?') == std::string::npos)
        tag.Need_kvitir = true;
    if (val.Quality == kQualityGood) tag.First_changed_for_kvitir = true;

    // Compares the text after the formula and the cut. If the old text was 5.12 and the new result
    // is 5.129, both are stored as 5.12 and the pass ends.
    if (val.Text == OldText) return;
    // From here on, helpers that touch the tag's handler state, such as Iec104Signal and
    // ToChangeArchive, take the mutex again for themselves.
    serial.unlock();

    Step(tag, 71);
    if (ps.OpcUa_server_enabled && own) ToOpcUaServer(tag, Nomer, newText, val);

    Step(tag, 8);
    if (own) {
        if (ps.Iec61850_enabled && tag.iec61850_tag_is) {
            Step(tag, 799);
            // An exception from this server is dropped so that the consumers further down still
            // get the change; the MQTT step does the same.
            try {
                out.iec61850->iec_61850_set_new_value_to_data_with_time(
                    tag.iec61850_L_DEV, tag.iec61850_L_NODE, tag.iec61850_L_DATA,
                    static_cast<float>(rtl::StrToFloatDef(newText, 0)), newText == "1", IsRealText(newText) ? 0 : 2,
                    rtl::DateTimeToUnixMs(DateTimeOrNow(val.Source_timestamp1)));
            } catch (...) {
            }
        }
        Step(tag, 9);
        if (tag.is_mqtt_publish_retrans) {
            try {
                out.links->MqttPublishTag(Nomer, newText, true);
            } catch (...) {
            }
        }
        Step(tag, 10);
        const std::int32_t napr = tag.Napravl_retrans_IEC_or_ModBus;
        if (tag.MB_TypeReg == 0 && (napr == 0 || napr == 2)) {
            if (IsOn(newText)) out.modbus_slave_map->SetCoil(tag.MB_NomerReg, true);
            else if (IsOff(newText)) out.modbus_slave_map->SetCoil(tag.MB_NomerReg, false);
        }
        if (tag.MB_TypeReg == 1) DiscreteToSlaves(tag, Nomer, newText, val);
        Step(tag, 12);
        if (tag.MB_TypeReg == 4) AnalogueToSlaves(tag, Nomer, newText, val);
    }

    Step(tag, 14);
    if (ps.Value_context_enabled && !tag.Reg_Name.empty() && !tag.Obj_Rus_Name.empty() &&
        !tag.Obj_Eng_Name.empty())
        Set_value_context(newText, OldText);

    Step(tag, 15);
    const bool newReal = IsRealText(newText);
    const bool oldReal = IsRealText(OldText);
    if (tag.Arch_Izmen && newReal)
        out.history->Write_history_file(tag.perem.Get(), Nomer, true, rtl::StrToFloatDef(newText, 0));
    if (tag.Arch_Ghurnal && newReal && oldReal)
        out.history->Write_history_file_at(tag.perem.Get(), Nomer, newText, "", false);

    Step(tag, 16);
    // For tags without analog_perem, going to or from an unreadable text is no event: it starts no
    // switch record, alarm or script.
    const bool significant = (newReal && oldReal) || tag.analog_perem;
    // Times are days counted from the end of 1899, so a stamp of 4000 or less, before about 1911,
    // is taken as not set and replaced by the current time.
    if (tag.diskr_perem && ps.Archive_enabled && tag.archiv_to_bd && store.Archive_db_count > 0 && significant)
        out.history->Add_switch_event(Nomer, val.Source_timestamp1 > 4000 ? val.Source_timestamp1 : rtl::Now());
    if (tag.diskr_perem && tag.importance == 1 && significant) ToAlarmRing(tag, val);
    ToChangeArchive(tag, Nomer, val);
    // Scripts come last, when history, alarms and the archive queue already have this change.
    if (significant && tag.Find_scriptLUA) out.scripts->RunTagScriptLua(Nomer);
    if (significant && tag.Find_script) out.scripts->RunTagScriptDws(Nomer);
    Step(tag, 17);
}

void Add_chg_insert(std::int32_t Nomer, std::uint8_t Quality, double Value, rtl::TDateTime Time) {
    // Each archive database maps the tag number to its own archive id and writes its own row.
    if (!ProjectSettings().Archive_enabled || Store().Archive_dbs.empty()) return;
    // Only queues the record, which is why ToChangeArchive may call it with the tag's mutex held.
    Retro_events().Append(TArchiveChange{Nomer, Quality, Value, Time});
}

void Release_debounced_values() {
    const rtl::TDateTime now = rtl::Now();
    // Scans at most once a minute, so a held value may leave up to about a minute after its hold
    // time has ended. The start value 0 lets the first call through.
    if (!(now > gLastDebounceRelease + rtl::kOneMinute)) return;
    gLastDebounceRelease = now;
    TStore& store = Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        Tx2& tag = store.Tags[n];
        if (!tag.drebezg.is_control_drebezg) continue;
        bool release = false;
        TTagValue val;
        std::int32_t held = 0;
        // The block is tested and lifted in one update, so a value is released once. The held
        // value and the stamps are copied out, because the new value is stored only after this
        // update has finished.
        tag.UpdateValue([&](Tx2& t) {
            Tdrebezg& d = t.drebezg;
            if (d.value_is_blocked && now > d.Last_changed_time_good + d.Second * rtl::kOneSecond) {
                d.value_is_blocked = false;
                release = true;
                held = d.Real_value_TS;
                val.Source_timestamp1 = t.Source_timestamp1;
                val.Server_timestamp1 = t.Server_timestamp1;
            }
        });
        if (release)
            SetNewValueToPeremNomer(tag.perem.Get(), n, rtl::IntToStr(held), held, 0, kQualityGood,
                                    DateTimeOrNow(val.Source_timestamp1), DateTimeOrNow(val.Server_timestamp1));
    }
}

void Reset_release_debounced_values() {
    // Makes the next call scan at once instead of waiting out the minute.
    gLastDebounceRelease = 0;
}

}  // namespace tarvik::core

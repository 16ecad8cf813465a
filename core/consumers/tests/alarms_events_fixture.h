// Fixture of the formula, alarm, events log and history file tests: the value path fixture with
// the core's own consumers in place of the recording fakes, and helpers to make tags.
#pragma once

#include "core/base/start_stop_flags.h"
#include "core/consumers/alarms.h"
#include "core/values/tests/value_paths_fixture.h"

namespace tarvik::core::test {

class AlarmsEventsTest : public ValuePathsTest {
  protected:
    AlarmsEventsTest() {
        ResetValueConsumers();
        Reset_alarm_state();
        Values_loaded = true;
    }
    ~AlarmsEventsTest() override {
        Reset_alarm_state();
        Values_loaded = false;
    }

    // Stores a value as the source path would (good quality, time stamps of now).
    static void SetTagValue(Tx2& t, const std::string& text, std::uint8_t quality = kQualityGood) {
        TTagValue v;
        v.Text = text;
        v.AsFloat = rtl::StrToFloatDef(text, 0);
        v.Quality = quality;
        v.Source_timestamp1 = rtl::Now();
        v.Server_timestamp1 = rtl::Now();
        t.SetValue(v);
    }
    static void EnableArchive(const std::string& protocol) {
        ProjectSettings().Archive_enabled = true;
        Store().Archive_db_count = 1;
        Store().Archive_dbs.resize(1);
        Tdatabase_connection_zeos& db = Store().Archive_dbs[0];
        db.Protocol = protocol;
        db.kav_val = "'";
        db.format_for_reg_date_time = "YYYY-MM-DD hh:nn:ss";
    }
    static std::vector<std::string> Queue() { return Retro_events().Snapshot(); }
};

}  // namespace tarvik::core::test

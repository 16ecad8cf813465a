// Signals of the tests: a fresh configuration and signal list per test.
#pragma once

#include <gtest/gtest.h>

#include "iec/config/stations.h"
#include "iec/signals/tag_signal_list.h"

namespace tarvik::iec {

class IecSignalTest : public ::testing::Test {
  protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    static void Clean() {
        IecConfig().Reset();
        IecTagSignals().Clear();
    }
    // A signal of class `cls` at common address 1 with its own configuration record of station 1.
    static TTagSignal Signal(const std::string& name, std::int32_t obj,
                             TagCategName cls = TagCategName::tcn_TS, std::int32_t asdu = 1) {
        const std::int32_t ind = IecConfig().IecArmSignals.Count();
        TArmRec* rec = IecConfig().IecArmSignals.AddRec(
            1, cls == TagCategName::tcn_TS ? SignalType::stTS : SignalType::stTIT, name, 0);
        rec->SetParam(0, "", asdu, obj, 0, 0, nullptr);
        TTagSignal s;
        s.Init(name, asdu, obj, IecTagClasses().GetPtc(cls), ind);
        return s;
    }
    static const TTypeIdent* Type(NameTypeIdent n) { return IecTypeIdents().FindTypeIdent(n); }
};

}  // namespace tarvik::iec

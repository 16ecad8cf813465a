#include <gtest/gtest.h>

#include <string>

#include "core/store/store.h"
#include "core/store/subj_tx.h"
#include "core/values/source_path.h"

namespace tarvik::core {
namespace {

rtl::TDateTime FixedNow() { return 45200.5; }

class SubjTxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Store().Reset();
    rtl::SetNowSource(&FixedNow);
    TStore& s = Store();
    s.Total = 3;
    s.Tags[1].perem = "int1";
    s.Tags[1].slot = kSlotInternal;
    s.Tags[1].Text = "12.5";
    s.Tags[2].perem = "opc2";
    s.Tags[2].slot = kSlotOpcDa;
    s.Tags[2].Text = "7";
    s.Tags[3].perem = "txt3";
    s.Tags[3].slot = kSlotInternal;
    s.Tags[3].Text = "abc";
  }
  void TearDown() override {
    rtl::SetNowSource(nullptr);
    Store().Reset();
  }
  static TScriptValue Read(std::int32_t id) {
    TSubjTX subj;
    subj.F_id = id;
    TScriptValue v;
    subj.DoReadVar(nullptr, v);
    return v;
  }
  static void Write(std::int32_t id, const TScriptValue& v) {
    TSubjTX subj;
    subj.F_id = id;
    subj.DoWriteVar(nullptr, v);
  }
};

TEST_F(SubjTxTest, ReadGivesTheNumberOfTheTextOrMinusOneOutsideTheTags) {
  EXPECT_EQ(Read(1), TScriptValue(12.5));
  EXPECT_EQ(Read(3), TScriptValue(0.0));
  EXPECT_EQ(Read(0), TScriptValue(std::int64_t{-1}));
  EXPECT_EQ(Read(4), TScriptValue(std::int64_t{-1}));
  EXPECT_EQ(Read(-5), TScriptValue(std::int64_t{-1}));
}

TEST_F(SubjTxTest, WriteToInternalTagGoesThroughTheSourcePath) {
  Write(1, 3.5);
  const TTagValue v = Store().Tags[1].GetValue();
  EXPECT_EQ(v.Text, "3.5");
  EXPECT_EQ(v.AsFloat, 3.5);
  EXPECT_EQ(v.Quality, 192);
  EXPECT_EQ(v.Source_timestamp1, 45200.5);
  EXPECT_EQ(v.Server_timestamp1, 45200.5);
}

TEST_F(SubjTxTest, WriteOfAValueThatIsNoNumberSendsQuestionMarks) {
  Write(3, TScriptValue{});
  EXPECT_EQ(Store().Tags[3].GetText(), "??");
  EXPECT_EQ(Store().Tags[3].GetValue().Quality, 0);
  Write(1, std::string("abc"));
  EXPECT_EQ(Store().Tags[1].GetText(), "??");
}

TEST_F(SubjTxTest, WriteToOtherKindsOrOutsideTheTagsChangesNothing) {
  Write(2, 5.0);
  Write(0, 5.0);
  Write(4, 5.0);
  EXPECT_EQ(Store().Tags[2].Text, "7");
  EXPECT_EQ(Store().Tags[4].Text, "");
}

TEST_F(SubjTxTest, CreateForAllTagsGivesEachTagItsNumber) {
  CreateSubjTXForAllPerems();
  for (int n = 1; n <= 3; ++n) {
    ASSERT_TRUE(Store().Tags[n].Subj_tx);
    EXPECT_EQ(Store().Tags[n].Subj_tx->F_id, n);
  }
  EXPECT_FALSE(Store().Tags[0].Subj_tx);
  EXPECT_FALSE(Store().Tags[4].Subj_tx);
  FreeSubjTXForAllPerems();
  EXPECT_FALSE(Store().Tags[1].Subj_tx);
}

}  // namespace
}  // namespace tarvik::core

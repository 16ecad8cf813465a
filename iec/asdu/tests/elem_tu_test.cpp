#include "iec/asdu/elem_tu.h"

#include <gtest/gtest.h>

#include "iec/base/tests/link_params_fixture.h"

namespace tarvik::iec {
namespace {

TEST(IecTelecontrol, CommandOctetsOfSelectAndExecute) {
    struct Case {
        TTUCommand command;
        TStepTU step;
        std::uint8_t octet;
    } cases[] = {
        {TTUCommand::tuCommand_On, TStepTU::stuFormSelect, 0x85},
        {TTUCommand::tuCommand_On, TStepTU::stuFormExecute1, 0x05},
        {TTUCommand::tuCommand_Off, TStepTU::stuFormSelect, 0x84},
        {TTUCommand::tuCommand_Off, TStepTU::stuFormExecute1, 0x04},
    };
    for (const Case& c : cases) {
        std::unique_ptr<TIEC_ASDUt> asdu;
        EXPECT_EQ(CreateAsduTUCommand(c.command, c.step, 3, 2001, Prm104(), asdu), "");
        ASSERT_NE(asdu, nullptr);
        EXPECT_EQ(asdu->ptid->Name, NameTypeIdent::C_SC_NA);
        EXPECT_EQ(std::tuple(asdu->SeqNumb1, asdu->COT, asdu->ASDUAddress, asdu->ObjAddress),
                  std::tuple(1, 6, 3, 2001));
        EXPECT_EQ(asdu->Data1, std::vector<std::uint8_t>{c.octet});
    }
    std::unique_ptr<TIEC_ASDUt> asdu;
    EXPECT_EQ(
        CreateAsduTUCommand(TTUCommand::tuCommand_Empty, TStepTU::stuFormSelect, 3, 2001, Prm104(), asdu),
        "CreateAsduTUCommand() Команда не опознана!");
    EXPECT_EQ(asdu, nullptr);
}

TEST(IecTelecontrol, StepsFromInitThroughSelectToExecute) {
    TElemTU tu(1000);
    EXPECT_EQ(tu.step1, TStepTU::stuNone);
    EXPECT_FALSE(tu.tmCommand.Started());
    tu.ExecuteNextStep();  // nothing to do
    EXPECT_EQ(tu.asdu, nullptr);

    tu.Init(TTUCommand::tuCommand_On, 3, 0, Prm104(), true);  // no object address
    EXPECT_EQ(tu.step1, TStepTU::stuNone);
    EXPECT_EQ(tu.fl.Flags(), 0);

    tu.Init(TTUCommand::tuCommand_On, 3, 2001, Prm104(), true);
    EXPECT_EQ(tu.step1, TStepTU::stuInit);
    EXPECT_TRUE(tu.fl.Yes(TBitTuExecute::btue_TU_Init));
    EXPECT_TRUE(tu.tmCommand.Started());
    tu.ExecuteNextStep();
    EXPECT_EQ(tu.step1, TStepTU::stuFormSelect);
    EXPECT_TRUE(tu.fl.Yes(TBitTuExecute::btue_TU_FormSelect));
    ASSERT_NE(tu.asdu, nullptr);
    EXPECT_EQ(tu.asdu->Data1.front(), 0x85);
    tu.ExecuteNextStep();  // waits for the confirmation of the select
    EXPECT_EQ(tu.step1, TStepTU::stuFormSelect);

    tu.step1 = TStepTU::stuActSelect;  // the controlling side took the confirmation
    tu.ExecuteNextStep();
    EXPECT_EQ(tu.step1, TStepTU::stuFormExecute1);
    EXPECT_TRUE(tu.fl.Yes(TBitTuExecute::btue_TU_FormExecute1));
    EXPECT_EQ(tu.asdu->Data1.front(), 0x05);

    TElemTU selectOnly(1000);
    selectOnly.Init(TTUCommand::tuCommand_Off, 3, 2001, Prm104(), false);
    selectOnly.ExecuteNextStep();
    selectOnly.step1 = TStepTU::stuActSelect;
    selectOnly.ExecuteNextStep();
    EXPECT_EQ(selectOnly.step1, TStepTU::stuActSelect);
    EXPECT_EQ(selectOnly.asdu->Data1.front(), 0x84);
}

// Each command kind: single or double, a select first or the execute at once.
TEST(IecTelecontrol, CommandKindsFormTheirFirstStep) {
    struct TCase {
        TTUKind kind;
        TTUCommand command;
        TStepTU first;
        std::int32_t type;
        std::uint8_t octet;
    };
    for (const TCase c : {TCase{TTUKind::SingleSelect, TTUCommand::tuCommand_On, TStepTU::stuFormSelect, 45, 0x85},
                          TCase{TTUKind::SingleDirect, TTUCommand::tuCommand_Off, TStepTU::stuFormExecute1, 45, 0x04},
                          TCase{TTUKind::DoubleSelect, TTUCommand::tuCommand_Off, TStepTU::stuFormSelect, 46, 0x85},
                          TCase{TTUKind::DoubleDirect, TTUCommand::tuCommand_On, TStepTU::stuFormExecute1, 46, 0x06}}) {
        TElemTU tu(1000);
        tu.Init(c.command, 3, 2001, Prm104(), true, c.kind);
        tu.ExecuteNextStep();
        EXPECT_EQ(tu.step1, c.first) << static_cast<int>(c.kind);
        ASSERT_NE(tu.asdu, nullptr);
        ASSERT_NE(tu.asdu->ptid, nullptr);
        EXPECT_EQ(tu.asdu->ptid->Code, c.type) << static_cast<int>(c.kind);
        EXPECT_EQ(tu.asdu->Data1.front(), c.octet) << static_cast<int>(c.kind);
    }
}

}  // namespace
}  // namespace tarvik::iec

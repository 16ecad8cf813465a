// A single command (C_SC_NA) stepped through select and execute on the controlling side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "iec/asdu/asdu.h"
#include "iec/base/flags.h"
#include "iec/base/link_params.h"
#include "iec/base/time_check.h"

namespace tarvik::iec {

enum class TStepTU : std::uint8_t {
    stuNone,
    stuInit,
    stuFormSelect,
    stuSendSelect,
    stuActSelect,
    stuFormExecute1,
    stuSendExecute,
};

enum class TTUCommand : std::uint8_t { tuCommand_Empty, tuCommand_On, tuCommand_Off };

enum class TBitTuExecute : std::uint8_t {
    btue_TU_Init,
    btue_TU_TimeOut1,
    btue_TU_FormSelect,
    btue_TU_SendSelect,
    btue_TU_ActSelect,
    btue_TU_FormExecute1,
    btue_TU_SendExecute,
    btue_TU_Start,
};

using TFlagTuExecute = TFlagOf<TBitTuExecute>;

// How a command is sent: single (C_SC_NA) or double (C_DC_NA), with a select first or executed
// at once.
enum class TTUKind : std::uint8_t { SingleSelect = 0, SingleDirect = 1, DoubleSelect = 2, DoubleDirect = 3 };

// The command octet: the state (single: 1 on, 0 off; double: 2 on, 1 off), qualifier 1 (short
// pulse, 0x04) and, except for the execute step, the select bit 0x80; as C_SC_NA or C_DC_NA, one
// element, cause 6 (activation). An error text and no ASDU for a command that is neither on nor
// off.
std::string CreateAsduTUCommand(TTUCommand command, TStepTU step, std::int32_t ASDUAddress,
                                std::int32_t ObjAddress, const TPrmn& pprm,
                                std::unique_ptr<TIEC_ASDUt>& asdu, bool doublePoint = false);

class TElemTU {
  public:
    explicit TElemTU(std::int32_t timeout) : AckTimeout(timeout) {}

    // Stores the command; with both addresses set, also the addresses and parameters, the step
    // stuInit and the flag btue_TU_Init, and starts tmCommand.
    void Init(TTUCommand ATUCommand, std::int32_t ACtrlASDUAddr, std::int32_t ACtrlObjAddr, const TPrmn& pprm,
              bool prDoExec, TTUKind AKind = TTUKind::SingleSelect);
    // stuInit: forms the select (the execute for a kind executed at once); stuActSelect with
    // prDoExecute: forms the execute; else nothing.
    void ExecuteNextStep();

    TStepTU step1 = TStepTU::stuNone;
    TFlagTuExecute fl;
    bool prDoExecute = false;
    TTUCommand TUCommand = TTUCommand::tuCommand_Empty;
    TTUKind Kind = TTUKind::SingleSelect;
    std::int32_t CtrlASDUAddr = 0;
    std::int32_t CtrlObjAddr = 0;
    TPrmn pprm;
    std::unique_ptr<TIEC_ASDUt> asdu;  // the ASDU formed for the current step
    std::int32_t AckTimeout;           // ms allowed for a confirmation
    TTimeCheckPause tmCommand;
};

}  // namespace tarvik::iec

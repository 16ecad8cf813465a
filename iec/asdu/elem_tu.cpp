#include "iec/asdu/elem_tu.h"

#include "iec/base/messages.h"

namespace tarvik::iec {

namespace {

constexpr std::int32_t kTypeSingleCommand = 45;  // C_SC_NA
constexpr std::int32_t kTypeDoubleCommand = 46;  // C_DC_NA
constexpr std::uint8_t kShortPulse = 0x04;       // qualifier of command 1
constexpr std::uint8_t kSelect = 0x80;

void Report(std::int32_t kind, const std::string& text) {
    IecMessBuff().Put(kind, text, rtl::Now());
}

}  // namespace

std::string CreateAsduTUCommand(TTUCommand command, TStepTU step, std::int32_t ASDUAddress,
                                std::int32_t ObjAddress, const TPrmn& pprm,
                                std::unique_ptr<TIEC_ASDUt>& asdu, bool doublePoint) {
    asdu.reset();
    std::uint8_t state;
    if (command == TTUCommand::tuCommand_On)
        state = doublePoint ? 2 : 1;
    else if (command == TTUCommand::tuCommand_Off)
        state = doublePoint ? 1 : 0;
    else
        return "CreateAsduTUCommand() Команда не опознана!";
    const std::uint8_t octet = state | kShortPulse | (step != TStepTU::stuFormExecute1 ? kSelect : 0);
    asdu = std::make_unique<TIEC_ASDUt>(doublePoint ? kTypeDoubleCommand : kTypeSingleCommand, 1, kCotActivation, ASDUAddress, ObjAddress,
                                        std::span(&octet, 1), pprm);
    return {};
}

void TElemTU::Init(TTUCommand ATUCommand, std::int32_t ACtrlASDUAddr, std::int32_t ACtrlObjAddr,
                   const TPrmn& Apprm, bool prDoExec, TTUKind AKind) {
    TUCommand = ATUCommand;
    Kind = AKind;
    prDoExecute = prDoExec;
    if (ACtrlASDUAddr == 0 || ACtrlObjAddr == 0) {
        Report(kMessError, "Error: Ошибка инициализации ТУ. Нет МЭК-адреса ТУ!");
        return;
    }
    CtrlASDUAddr = ACtrlASDUAddr;
    CtrlObjAddr = ACtrlObjAddr;
    pprm = Apprm;
    step1 = TStepTU::stuInit;
    fl.Op(TFlagOperation::FSet, TBitTuExecute::btue_TU_Init);
    tmCommand.Start();
    Report(kMessTelecontrol, "(iec3)TU: Инициализация команды ТУ");
}

void TElemTU::ExecuteNextStep() {
    TBitTuExecute formed;
    std::string done;
    const bool direct = Kind == TTUKind::SingleDirect || Kind == TTUKind::DoubleDirect;
    if (step1 == TStepTU::stuInit && direct) {
        step1 = TStepTU::stuFormExecute1;
        formed = TBitTuExecute::btue_TU_FormExecute1;
        done = "TU: Сформирована TU-Execute";
    } else if (step1 == TStepTU::stuInit) {
        step1 = TStepTU::stuFormSelect;
        formed = TBitTuExecute::btue_TU_FormSelect;
        done = "TU: Сформирована TU-Select";
    } else if (step1 == TStepTU::stuActSelect && prDoExecute) {
        step1 = TStepTU::stuFormExecute1;
        formed = TBitTuExecute::btue_TU_FormExecute1;
        done = "TU: Сформирована TU-Execute";
    } else {
        return;
    }
    const std::string error = CreateAsduTUCommand(TUCommand, step1, CtrlASDUAddr, CtrlObjAddr, pprm, asdu,
                                                    Kind == TTUKind::DoubleSelect || Kind == TTUKind::DoubleDirect);
    if (error.empty()) fl.Op(TFlagOperation::FSet, formed);
    Report(kMessTelecontrol, "(iec3)" + (error.empty() ? done : error));
}

}  // namespace tarvik::iec

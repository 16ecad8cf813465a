#include "iec/types/type_ident.h"

#include "iec/base/limits.h"

namespace tarvik::iec {

namespace {

// clang-format off
constexpr std::array<std::string_view, kNameTypeIdentCount> kMnemonics = {
    "M_EMPTY", "M_SP_NA", "M_SP_TA", "M_DP_NA", "M_DP_TA", "M_ST_NA", "M_ST_TA", "M_BO_NA", "M_BO_TA", "M_ME_NA",
    "M_ME_TA", "M_ME_NB", "M_ME_TB", "M_ME_NC", "M_ME_TC", "M_IT_NA", "M_IT_TA", "M_EP_TA", "M_EP_TB", "M_EP_TC",
    "M_PS_NA", "M_ME_ND", "M_SP_TB", "M_DP_TB", "M_ST_TB", "M_BO_TB", "M_ME_TD", "M_ME_TE", "M_ME_TF", "M_IT_TB",
    "M_EP_TD", "M_EP_TE", "M_EP_TF", "C_SC_NA", "C_DC_NA", "C_RC_NA", "C_SE_NA", "C_SE_NB", "C_SE_NC", "C_BO_NA",
    "M_EI_NA", "C_IC_NA", "C_CI_NA", "C_SC_TA", "C_DC_TA", "C_RC_TA", "C_SE_TA", "C_SE_TB", "C_SE_TC", "C_BO_TA",
    "C_RD_NA", "C_CS_NA", "C_TS_NA", "C_RP_NA", "C_CD_NA", "C_TS_TA", "P_ME_NA", "P_ME_NB", "P_ME_NC", "P_AC_NA",
    "F_FR_NA", "F_SR_NA", "F_SC_NA", "F_LS_NA", "F_AF_NA", "F_SG_NA", "F_DR_NA", "M_BO_TC", "M_ME_NE", "M_ME_TI",
    "M_ME_TJ", "M_CB_TA", "M_CB_TB", "M_CB_TC",
};
// clang-format on

}  // namespace

std::string_view MnemonicText(NameTypeIdent name) {
    const auto i = static_cast<std::size_t>(name);
    return i < kMnemonics.size() ? kMnemonics[i] : std::string_view("?");
}

TTypeIdentList::TTypeIdentList() {
    List.reserve(kTypeIdentCapacity);
    byCode_.fill(-1);
    using N = NameTypeIdent;
    using D = TDataType;
    using Q = TQualityType;
    // clang-format off
    Add(0, 1, 0, N::M_EMPTY, D::TS1, Q::Q0, "ERROR: идентификатор типа=0 не используется!");
    Add(1, 1, 0, N::M_SP_NA, D::TS1, Q::QTS1, "Одноэлементная информация ТС");
    Add(2, 1, 3, N::M_SP_TA, D::TS1, Q::QTS1, "Одноэлементная информация ТС с меткой времени 3 байта");
    Add(3, 1, 0, N::M_DP_NA, D::TS2, Q::QTS2, "Двухэлементная информация ТС");
    Add(4, 1, 3, N::M_DP_TA, D::TS2, Q::QTS2, "Двухэлементная информация ТС с меткой времени 3 байта");
    Add(5, 2, 0, N::M_ST_NA, D::BS8, Q::QBITS, "Многопозиционная дискретная информация с описателем качества");
    Add(6, 2, 3, N::M_ST_TA, D::BS8, Q::QBITS,
        "Многопозиционная дискретная информация с описателем качества с меткой времени 3 байта");
    Add(7, 5, 0, N::M_BO_NA, D::TS32, Q::QBITS, "Строка из 32 бит с описателем качества");
    Add(8, 5, 3, N::M_BO_TA, D::TS32, Q::QBITS, "Строка из 32 бит с описателем качества с меткой времени 3 байта");
    Add(9, 3, 0, N::M_ME_NA, D::I16, Q::Q8I, "Значение измеряемой величины нормализованное");
    Add(10, 3, 3, N::M_ME_TA, D::I16, Q::Q8I, "Значение измеряемой величины нормализованное с меткой времени 3 байта");
    Add(11, 3, 0, N::M_ME_NB, D::F16, Q::Q8F, "Значение измеряемой величины, масштабированное");
    Add(12, 3, 3, N::M_ME_TB, D::F16, Q::Q8F,
        "Значение измеряемой величины, масштабированное с меткой времени 3 байта");
    Add(13, 5, 0, N::M_ME_NC, D::F4, Q::Q8R, "Значение измеряемой величины, короткий формат с плавающей запятой");
    Add(14, 5, 3, N::M_ME_TC, D::F4, Q::Q8R,
        "Значение измеряемой величины, короткий формат с плавающей запятой с меткой времени 3 байта");
    Add(15, 5, 0, N::M_IT_NA, D::I32, Q::Q8TII, "Интегральная сумма");
    Add(16, 5, 3, N::M_IT_TA, D::I32, Q::Q8TII, "Интегральная сумма с меткой времени 3 байта");
    Add(17, 3, 3, N::M_EP_TA, D::RZ3, Q::Q0, "Информация о работе релейной защиты с меткой времени 3 байта");
    Add(18, 4, 3, N::M_EP_TB, D::RZ3, Q::Q1,
        "Упакованная информация о срабатывании пусковых органов защиты с меткой времени 3 байта");
    Add(19, 4, 3, N::M_EP_TC, D::RZ3, Q::Q1,
        "Упакованная информация о срабатывании выходных цепей защиты с меткой времени 3 байта");
    Add(20, 5, 0, N::M_PS_NA, D::TS16IZM, Q::QBITS,
        "Упакованная одноэлементная информация с определением изменения состояния");
    Add(21, 2, 0, N::M_ME_ND, D::I16, Q::Q0, "Значение измеряемой величины, нормализованное, без описателя качества");
    Add(30, 1, 7, N::M_SP_TB, D::TS1, Q::QTS1, "Одноэлементная информация ТС с меткой времени 7 байт");
    Add(31, 1, 7, N::M_DP_TB, D::TS2, Q::QTS2, "Двухэлементная информация ТС с меткой времени 7 байт");
    Add(32, 2, 7, N::M_ST_TB, D::BS8, Q::Q1,
        "Многопозиционная дискретная информация с описателем качества с меткой времени 7 байт");
    Add(33, 5, 7, N::M_BO_TB, D::TS32, Q::QBITS, "Строка из 32 бит с описателем качества с меткой времени 7 байт");
    Add(34, 3, 7, N::M_ME_TD, D::I16, Q::Q8I, "Значение измеряемой величины нормализованное с меткой времени 7 байт");
    Add(35, 3, 7, N::M_ME_TE, D::F16, Q::Q8F,
        "Значение измеряемой величины, масштабированное с меткой времени 7 байт");
    Add(36, 5, 7, N::M_ME_TF, D::F4, Q::Q8R,
        "Значение измеряемой величины, короткий формат с плавающей запятой с меткой времени 7 байт");
    Add(37, 5, 7, N::M_IT_TB, D::I32, Q::Q8TII, "Интегральная сумма с меткой времени 7 байт");
    Add(38, 3, 7, N::M_EP_TD, D::RZ3, Q::Q0, "Информация о работе релейной защиты с меткой времени 7 байт");
    Add(39, 4, 7, N::M_EP_TE, D::RZ3, Q::Q1,
        "Упакованная информация о срабатывании пусковых органов защиты с меткой времени 7 байт");
    Add(40, 4, 7, N::M_EP_TF, D::RZ3, Q::Q1,
        "Упакованная информация о срабатывании выходных цепей защиты с меткой времени 7 байт");
    Add(45, 1, 0, N::C_SC_NA, D::CSC, Q::Q0, "Однопозиционная команда");
    Add(46, 1, 0, N::C_DC_NA, D::CDC, Q::Q0, "Двухпозиционная команда");
    Add(47, 1, 0, N::C_RC_NA, D::CRC, Q::Q0, "Команда пошагового регулирования");
    Add(48, 3, 0, N::C_SE_NA, D::I16, Q::Q1S, "Команда уставки, нормализованное значение");
    Add(49, 3, 0, N::C_SE_NB, D::F16, Q::Q1S, "Команда уставки, масштабированное значение");
    Add(50, 5, 0, N::C_SE_NC, D::F4, Q::Q1S, "Команда уставки, короткий формат с плавающей запятой");
    Add(51, 4, 0, N::C_BO_NA, D::TS32, Q::Q0, "Строка из 32 бит");
    Add(58, 1, 7, N::C_SC_TA, D::CSC, Q::Q0, "Однопозиционная команда с меткой времени 7 байт");
    Add(59, 1, 7, N::C_DC_TA, D::CDC, Q::Q0, "Двухпозиционная команда с меткой времени 7 байт");
    Add(60, 1, 7, N::C_RC_TA, D::CRC, Q::Q0, "Команда пошагового регулирования с меткой времени 7 байт");
    Add(61, 3, 7, N::C_SE_TA, D::I16, Q::Q1S, "Команда уставки, нормализованное значение с меткой времени 7 байт");
    Add(62, 3, 7, N::C_SE_TB, D::F16, Q::Q1S, "Команда уставки, масштабированное значение с меткой времени 7 байт");
    Add(63, 5, 7, N::C_SE_TC, D::F4, Q::Q1S,
        "Команда уставки, короткий формат с плавающей запятой с меткой времени 7 байт");
    Add(64, 4, 7, N::C_BO_TA, D::TS32, Q::Q0, "Строка из 32 бит с меткой времени 7 байт");
    Add(70, 1, 0, N::M_EI_NA, D::U1, Q::Q0, "Конец инициализации");
    Add(100, 1, 0, N::C_IC_NA, D::U1, Q::Q0, "Команда опроса");
    Add(101, 1, 0, N::C_CI_NA, D::U1, Q::Q0, "Команда опроса счетчиков");
    Add(102, 0, 0, N::C_RD_NA, D::U0, Q::Q0, "Команда чтения");
    Add(103, 7, 0, N::C_CS_NA, D::U7, Q::Q0, "Команда синхронизации часов");
    Add(104, 2, 0, N::C_TS_NA, D::U2, Q::Q0, "Команда тестирования");
    Add(105, 1, 0, N::C_RP_NA, D::U1, Q::Q0, "Команда установки процесса в исходное состояние");
    Add(106, 2, 0, N::C_CD_NA, D::U2, Q::Q0, "Команда пердачи задержки");
    Add(107, 2, 7, N::C_TS_TA, D::U2, Q::Q0, "Команда тестирования с меткой времени 7 байт");
    Add(110, 3, 0, N::P_ME_NA, D::U2, Q::Q1, "Параметр измеряемой величины, нормализованное значение");
    Add(111, 3, 0, N::P_ME_NB, D::U2, Q::Q1, "Параметр измеряемой величины, масштабированное значение");
    Add(112, 5, 0, N::P_ME_NC, D::F4, Q::Q1, "Параметр измеряемой величины, короткий формат с плавающей запятой");
    Add(113, 1, 0, N::P_AC_NA, D::U1, Q::Q0, "Активация параметра");
    Add(136, 1, 7, N::M_BO_TC, D::TS8, Q::Q0, "8-битная информация ТС с меткой времени");
    Add(139, 1, 0, N::M_ME_NE, D::U1, Q::Q0,
        "Значение измеряемой величины,относительный целочисленный формат(1 байт)");
    Add(144, 3, 7, N::M_ME_TI, D::F16, Q::Q1,
        "Значение измеряемой величины,масштабированное значение(2 байта) с общей меткой времени 7 байт");
    Add(145, 5, 7, N::M_ME_TJ, D::F4, Q::Q1,
        "Значение измеряемой величины,с плавающей точкой(4 байта) с общей меткой времени 7 байт");
    Add(150, 2, 7, N::M_CB_TA, D::F16, Q::Q0, "Блок ЦБИ масштабированных-двухбайтный формат");
    Add(151, 1, 7, N::M_CB_TB, D::U1, Q::Q0, "Блок ЦБИ масштабированных-однобайтный формат");
    Add(152, 4, 7, N::M_CB_TC, D::F4, Q::Q0, "Блок ЦБИ короткий формат с плавающей запятой(4 байта)");
    // clang-format on
}

bool TTypeIdentList::Add(std::int32_t Code, std::int32_t objlen, std::int32_t timelen, NameTypeIdent Name,
                         TDataType dtype, TQualityType qtype, std::string_view description) {
    if (Code < 0 || Code > 255 || byCode_[static_cast<std::size_t>(Code)] >= 0 ||
        static_cast<std::int32_t>(List.size()) >= kTypeIdentCapacity || FindTypeIdent(Name) != nullptr)
        return false;
    byCode_[static_cast<std::size_t>(Code)] = static_cast<std::int16_t>(List.size());
    List.push_back({Code, objlen, timelen, dtype, qtype, Name,
                    "(" + std::string(MnemonicText(Name)) + ") " + std::string(description)});
    return true;
}

const TTypeIdent* TTypeIdentList::FindTypeIdent(std::int32_t Code) const {
    if (Code < 0 || Code > 255) return nullptr;
    const std::int16_t i = byCode_[static_cast<std::size_t>(Code)];
    return i >= 0 ? &List[static_cast<std::size_t>(i)] : nullptr;
}

const TTypeIdent* TTypeIdentList::FindTypeIdent(NameTypeIdent Name) const {
    for (const TTypeIdent& t : List)
        if (t.Name == Name) return &t;
    return nullptr;
}

const TTypeIdentList& IecTypeIdents() {
    static const TTypeIdentList list;
    return list;
}

const std::array<std::string, 50>& IecCotTexts() {
    static const std::array<std::string, 50> texts = [] {
        std::array<std::string, 50> t;
        const char* const first[] = {
            "не используется",
            "периодическая передача",
            "фоновое сканирование",
            "спорадическая передача",
            "сообщение об инициализации",
            "запрос или запрашиваемые данные",
            "активация",
            "подтверждение активации",
            "деактивация",
            "подтверждение деактивации",
            "завершение активации",
            "обратная информация,вызванная удаленной командой",
            "обратная информация,вызванная местной командой",
            "передача файлов",
        };
        for (std::size_t i = 0; i < std::size(first); ++i) t[i] = first[i];
        for (int i = 14; i <= 19; ++i) t[static_cast<std::size_t>(i)] = "резерв";
        t[20] = "общий опрос";
        for (int g = 1; g <= 16; ++g)
            t[static_cast<std::size_t>(20 + g)] = "опрос группы " + std::to_string(g);
        t[37] = "общий опрос счетчиков";
        for (int g = 1; g <= 4; ++g)
            t[static_cast<std::size_t>(37 + g)] = "запрос счетчиков группы " + std::to_string(g);
        t[42] = t[43] = "резерв";
        t[44] = "неизвестный тип идентификатора";
        t[45] = "неизвестная причина передачи";
        t[46] = "неизвестный общий адрес станции";
        t[47] = "неизвестный адрес объекта информации";
        return t;
    }();
    return texts;
}

}  // namespace tarvik::iec

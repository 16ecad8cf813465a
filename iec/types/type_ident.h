// The table of type identifiers through which every ASDU is built and read: for each type code
// its mnemonic, the octets of one information element and of its time tag, the kind of value and
// of quality descriptor, and a description; beside it the texts of the causes of transmission.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::iec {

// The mnemonics. The order counts: some operations pick a member by its position.
// clang-format off
enum class NameTypeIdent : std::uint8_t {
    M_EMPTY, M_SP_NA, M_SP_TA, M_DP_NA, M_DP_TA, M_ST_NA, M_ST_TA, M_BO_NA, M_BO_TA, M_ME_NA,
    M_ME_TA, M_ME_NB, M_ME_TB, M_ME_NC, M_ME_TC, M_IT_NA, M_IT_TA, M_EP_TA, M_EP_TB, M_EP_TC,
    M_PS_NA, M_ME_ND, M_SP_TB, M_DP_TB, M_ST_TB, M_BO_TB, M_ME_TD, M_ME_TE, M_ME_TF, M_IT_TB,
    M_EP_TD, M_EP_TE, M_EP_TF, C_SC_NA, C_DC_NA, C_RC_NA, C_SE_NA, C_SE_NB, C_SE_NC, C_BO_NA,
    M_EI_NA, C_IC_NA, C_CI_NA, C_SC_TA, C_DC_TA, C_RC_TA, C_SE_TA, C_SE_TB, C_SE_TC, C_BO_TA,
    C_RD_NA, C_CS_NA, C_TS_NA, C_RP_NA, C_CD_NA, C_TS_TA, P_ME_NA, P_ME_NB, P_ME_NC, P_AC_NA,
    F_FR_NA, F_SR_NA, F_SC_NA, F_LS_NA, F_AF_NA, F_SG_NA, F_DR_NA, M_BO_TC, M_ME_NE, M_ME_TI,
    M_ME_TJ, M_CB_TA, M_CB_TB, M_CB_TC,
};
// clang-format on
constexpr int kNameTypeIdentCount = 74;

enum class TDataType : std::uint8_t {
    U0,
    TS1,
    TS2,
    TS8,
    TS32,
    TS16IZM,
    BS8,
    U1,
    U2,
    I32,
    U5,
    U6,
    U7,
    I16,
    F16,
    F4,
    RZ3,
    CSC,
    CDC,
    CRC,
    CI2,
};

enum class TQualityType : std::uint8_t { Q0, QTS1, QTS2, Q1, QBITS, Q8TII, Q8I, Q8R, Q8F, Q1S };

// The mnemonic as written ("M_SP_NA").
std::string_view MnemonicText(NameTypeIdent name);

struct TTypeIdent {
    std::int32_t Code = 0;     // type identification on the wire (one octet)
    std::int32_t objlen = 0;   // octets of one element, without its address and time tag
    std::int32_t timelen = 0;  // octets of the element's time tag: 0, 3 or 7
    TDataType dtype = TDataType::U0;
    TQualityType qtype = TQualityType::Q0;
    NameTypeIdent Name = NameTypeIdent::M_EMPTY;
    std::string Text;  // "(" + mnemonic + ") " + description
};

class TTypeIdentList {
  public:
    // The 67 entries of the system, in order.
    TTypeIdentList();
    TTypeIdentList(const TTypeIdentList&) = delete;
    TTypeIdentList& operator=(const TTypeIdentList&) = delete;

    // Appends the entry unless its code or mnemonic is present or the table is full; a refused
    // entry is left out silently. Entries never move, so pointers to them stay valid.
    bool Add(std::int32_t Code, std::int32_t objlen, std::int32_t timelen, NameTypeIdent Name,
             TDataType dtype, TQualityType qtype, std::string_view description);
    const TTypeIdent* FindTypeIdent(std::int32_t Code) const;  // nullptr: none
    const TTypeIdent* FindTypeIdent(NameTypeIdent Name) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(List.size()); }
    const TTypeIdent& operator[](std::int32_t i) const { return List[static_cast<std::size_t>(i)]; }

  private:
    std::vector<TTypeIdent> List;
    std::array<std::int16_t, 256> byCode_;  // index into List by code, -1 when absent
};

// The process-wide table of the library (built once, never changed).
const TTypeIdentList& IecTypeIdents();

// Texts of the causes of transmission 0..49 (48 and 49 are empty).
const std::array<std::string, 50>& IecCotTexts();

}  // namespace tarvik::iec

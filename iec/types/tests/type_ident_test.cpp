#include "iec/types/type_ident.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tarvik::iec {
namespace {

// Octets of the information element parts of IEC 60870-5-101/104.
const std::map<std::string, int> kPartSize = {
    {"SIQ", 1}, {"DIQ", 1}, {"VTI", 1}, {"QDS", 1}, {"BSI", 4}, {"NVA", 2},  {"SVA", 2},  {"R32", 4},
    {"BCR", 5}, {"SEP", 1}, {"SPE", 1}, {"QDP", 1}, {"OCI", 1}, {"CP16", 2}, {"CP24", 3}, {"CP56", 7},
    {"SCD", 4}, {"SCO", 1}, {"DCO", 1}, {"RCO", 1}, {"QOS", 1}, {"COI", 1},  {"QOI", 1},  {"QCC", 1},
    {"FBP", 2}, {"QRP", 1}, {"TSC", 2}, {"QPM", 1}, {"QPA", 1},
};

// The standard's types: the parts of one element, then after "|" its time tag.
struct StandardType {
    int code;
    const char* mnemonic;
    const char* parts;
} const kStandard[] = {
    {1, "M_SP_NA", "SIQ|"},
    {2, "M_SP_TA", "SIQ|CP24"},
    {3, "M_DP_NA", "DIQ|"},
    {4, "M_DP_TA", "DIQ|CP24"},
    {5, "M_ST_NA", "VTI QDS|"},
    {6, "M_ST_TA", "VTI QDS|CP24"},
    {7, "M_BO_NA", "BSI QDS|"},
    {8, "M_BO_TA", "BSI QDS|CP24"},
    {9, "M_ME_NA", "NVA QDS|"},
    {10, "M_ME_TA", "NVA QDS|CP24"},
    {11, "M_ME_NB", "SVA QDS|"},
    {12, "M_ME_TB", "SVA QDS|CP24"},
    {13, "M_ME_NC", "R32 QDS|"},
    {14, "M_ME_TC", "R32 QDS|CP24"},
    {15, "M_IT_NA", "BCR|"},
    {16, "M_IT_TA", "BCR|CP24"},
    {17, "M_EP_TA", "SEP CP16|CP24"},
    {18, "M_EP_TB", "SPE QDP CP16|CP24"},
    {19, "M_EP_TC", "OCI QDP CP16|CP24"},
    {20, "M_PS_NA", "SCD QDS|"},
    {21, "M_ME_ND", "NVA|"},
    {30, "M_SP_TB", "SIQ|CP56"},
    {31, "M_DP_TB", "DIQ|CP56"},
    {32, "M_ST_TB", "VTI QDS|CP56"},
    {33, "M_BO_TB", "BSI QDS|CP56"},
    {34, "M_ME_TD", "NVA QDS|CP56"},
    {35, "M_ME_TE", "SVA QDS|CP56"},
    {36, "M_ME_TF", "R32 QDS|CP56"},
    {37, "M_IT_TB", "BCR|CP56"},
    {38, "M_EP_TD", "SEP CP16|CP56"},
    {39, "M_EP_TE", "SPE QDP CP16|CP56"},
    {40, "M_EP_TF", "OCI QDP CP16|CP56"},
    {45, "C_SC_NA", "SCO|"},
    {46, "C_DC_NA", "DCO|"},
    {47, "C_RC_NA", "RCO|"},
    {48, "C_SE_NA", "NVA QOS|"},
    {49, "C_SE_NB", "SVA QOS|"},
    {50, "C_SE_NC", "R32 QOS|"},
    {51, "C_BO_NA", "BSI|"},
    {58, "C_SC_TA", "SCO|CP56"},
    {59, "C_DC_TA", "DCO|CP56"},
    {60, "C_RC_TA", "RCO|CP56"},
    {61, "C_SE_TA", "NVA QOS|CP56"},
    {62, "C_SE_TB", "SVA QOS|CP56"},
    {63, "C_SE_TC", "R32 QOS|CP56"},
    {64, "C_BO_TA", "BSI|CP56"},
    {70, "M_EI_NA", "COI|"},
    {100, "C_IC_NA", "QOI|"},
    {101, "C_CI_NA", "QCC|"},
    {102, "C_RD_NA", "|"},
    {103, "C_CS_NA", "CP56|"},
    {104, "C_TS_NA", "FBP|"},
    {105, "C_RP_NA", "QRP|"},
    {106, "C_CD_NA", "CP16|"},
    {107, "C_TS_TA", "TSC|CP56"},
    {110, "P_ME_NA", "NVA QPM|"},
    {111, "P_ME_NB", "SVA QPM|"},
    {112, "P_ME_NC", "R32 QPM|"},
    {113, "P_AC_NA", "QPA|"},
};

int Octets(const std::string& parts) {
    std::istringstream in(parts);
    int sum = 0;
    for (std::string p; in >> p;) sum += kPartSize.at(p);
    return sum;
}

TEST(IecTypeIdents, ElementLengthsAreThoseOfTheStandard) {
    const TTypeIdentList& list = IecTypeIdents();
    for (const StandardType& s : kStandard) {
        SCOPED_TRACE(s.mnemonic);
        const TTypeIdent* t = list.FindTypeIdent(s.code);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(MnemonicText(t->Name), s.mnemonic);
        const std::string parts = s.parts;
        const std::size_t bar = parts.find('|');
        EXPECT_EQ(t->objlen, Octets(parts.substr(0, bar)));
        EXPECT_EQ(t->timelen, Octets(parts.substr(bar + 1)));
        EXPECT_EQ(t->Text.rfind("(" + std::string(s.mnemonic) + ") ", 0), 0u) << t->Text;
    }
}

TEST(IecTypeIdents, PrivateTypesAndTheUnusedCodeZero) {
    struct Private {
        int code;
        NameTypeIdent name;
        int objlen, timelen;
        TDataType dtype;
    } const cases[] = {
        {0, NameTypeIdent::M_EMPTY, 1, 0, TDataType::TS1},
        {136, NameTypeIdent::M_BO_TC, 1, 7, TDataType::TS8},
        {139, NameTypeIdent::M_ME_NE, 1, 0, TDataType::U1},
        {144, NameTypeIdent::M_ME_TI, 3, 7, TDataType::F16},
        {145, NameTypeIdent::M_ME_TJ, 5, 7, TDataType::F4},
        {150, NameTypeIdent::M_CB_TA, 2, 7, TDataType::F16},
        {151, NameTypeIdent::M_CB_TB, 1, 7, TDataType::U1},
        {152, NameTypeIdent::M_CB_TC, 4, 7, TDataType::F4},
    };
    for (const Private& c : cases) {
        const TTypeIdent* t = IecTypeIdents().FindTypeIdent(c.code);
        ASSERT_NE(t, nullptr) << c.code;
        EXPECT_EQ(t->Name, c.name);
        EXPECT_EQ(std::tuple(t->objlen, t->timelen, t->dtype), std::tuple(c.objlen, c.timelen, c.dtype))
            << c.code;
    }
    EXPECT_EQ(IecTypeIdents().FindTypeIdent(0)->Text,
              "(M_EMPTY) ERROR: идентификатор типа=0 не используется!");
    EXPECT_EQ(IecTypeIdents().Count(), 67);
}

TEST(IecTypeIdents, CodesWithoutEntriesAndLookupByMnemonic) {
    const TTypeIdentList& list = IecTypeIdents();
    int found = 0;
    for (int code = -5; code < 300; ++code) found += list.FindTypeIdent(code) != nullptr;
    EXPECT_EQ(found, 67);
    for (int code :
         {22, 29, 41, 44, 52, 57, 65, 69, 71, 99, 108, 109, 114, 135, 137, 138, 140, 143, 146, 149, 153, 255})
        EXPECT_EQ(list.FindTypeIdent(code), nullptr) << code;
    EXPECT_EQ(list.FindTypeIdent(58)->Name, NameTypeIdent::C_SC_TA);
    EXPECT_EQ(list.FindTypeIdent(58)->Text, "(C_SC_TA) Однопозиционная команда с меткой времени 7 байт");
    EXPECT_EQ(list.FindTypeIdent(59)->Name, NameTypeIdent::C_DC_TA);
    EXPECT_EQ(list.FindTypeIdent(NameTypeIdent::F_FR_NA), nullptr);
    EXPECT_EQ(list.FindTypeIdent(NameTypeIdent::M_ME_TF)->Code, 36);
    // positions of the mnemonics that operations pick by position
    EXPECT_EQ(static_cast<int>(NameTypeIdent::M_SP_TB), 22);
    EXPECT_EQ(static_cast<int>(NameTypeIdent::M_ME_TF), 28);
    EXPECT_EQ(static_cast<int>(NameTypeIdent::C_SC_NA), 33);
    EXPECT_EQ(static_cast<int>(NameTypeIdent::M_BO_TC), 67);
    // one element of C_TS_TA with a 3-octet address
    const TTypeIdent* t = list.FindTypeIdent(107);
    EXPECT_EQ(3 + t->objlen + t->timelen, 12);
}

TEST(IecTypeIdents, AddRefusesRepeatsAndAFullTable) {
    TTypeIdentList list;
    EXPECT_FALSE(list.Add(1, 9, 9, NameTypeIdent::F_FR_NA, TDataType::U0, TQualityType::Q0, "code again"));
    EXPECT_FALSE(list.Add(120, 9, 9, NameTypeIdent::M_SP_NA, TDataType::U0, TQualityType::Q0, "name again"));
    EXPECT_FALSE(list.Add(300, 9, 9, NameTypeIdent::F_SR_NA, TDataType::U0, TQualityType::Q0, "no octet"));
    const NameTypeIdent files[] = {NameTypeIdent::F_FR_NA, NameTypeIdent::F_SR_NA, NameTypeIdent::F_SC_NA,
                                   NameTypeIdent::F_LS_NA, NameTypeIdent::F_AF_NA, NameTypeIdent::F_SG_NA,
                                   NameTypeIdent::F_DR_NA};
    int code = 120;
    for (NameTypeIdent n : files)
        EXPECT_TRUE(list.Add(code++, 1, 0, n, TDataType::U0, TQualityType::Q0, "file"));
    EXPECT_EQ(list.Count(), 74);  // every mnemonic has its entry now
    EXPECT_EQ(list.FindTypeIdent(NameTypeIdent::F_SG_NA)->Text, "(F_SG_NA) file");
}

TEST(IecCotTexts, NumberedAsTheStandard) {
    const auto& t = IecCotTexts();
    EXPECT_EQ(t[3], "спорадическая передача");
    EXPECT_EQ(t[7], "подтверждение активации");
    EXPECT_EQ(t[14], "резерв");
    EXPECT_EQ(t[20], "общий опрос");
    EXPECT_EQ(t[21], "опрос группы 1");
    EXPECT_EQ(t[36], "опрос группы 16");
    EXPECT_EQ(t[37], "общий опрос счетчиков");
    EXPECT_EQ(t[41], "запрос счетчиков группы 4");
    EXPECT_EQ(t[43], "резерв");
    EXPECT_EQ(t[47], "неизвестный адрес объекта информации");
    EXPECT_EQ(t[48], "");
    EXPECT_EQ(t[49], "");
}

}  // namespace
}  // namespace tarvik::iec

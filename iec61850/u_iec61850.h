// The model that the IEC 61850 server bridge builds from the tags' IEC 61850 names: logical
// devices holding logical nodes holding data objects. Indices count from 0 in the order of
// creation, as the library's arrays do.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::iec61850 {

struct TIec61850_datas {
    std::string Name;
    std::int32_t Nom_tx = 0;        // the tag number
    std::int32_t Nom_tx_TU = 0;     // stays 0
    std::int32_t Diskr_analog = 0;  // 0 discrete value, 1 analogue value, 2 control point
};

struct TIec61850_Logical_nodes {
    std::string Name;
    std::int32_t Kol_Iec61850_datas = 0;
    std::vector<TIec61850_datas> Iec61850_datas;
};

struct TIec61850_Logical_devices {
    std::string Name;
    std::int32_t Kol_Iec61850_Logical_nodes = 0;
    std::vector<TIec61850_Logical_nodes> Iec61850_Logical_nodes;
};

struct TIec61850Model {
    std::int32_t Kol_Iec61850_Logical_devices = 0;
    std::vector<TIec61850_Logical_devices> Iec61850_Logical_devices;
};

// Fills the model from the tag store (in store order: value points first, then control points)
// and sets each tag's IEC 61850 marks and indices. The model starts empty.
void BuildIec61850Model(TIec61850Model& model);

// A name as the library takes it: the low byte of each character (UTF-16 code unit) in a buffer
// of 250 bytes. The length passed is cut to the 249 characters the buffer holds.
constexpr std::int32_t kIecNameMaxChars = 249;
struct TIecName {
    std::array<std::uint8_t, 250> buffer{};
    std::int32_t length = 0;
};
TIecName MakeIecName(const std::string& text);

}  // namespace tarvik::iec61850

// A register tag as a test case: its place and decoding, the register image it is read from and
// the tag text that image gives; and the register tags of a group built from such cases.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "modbus/model.h"

namespace tarvik::e2e {

// Word types of register tags.
enum : int { kUint16 = 0, kInt16 = 1, kUint32 = 2, kInt32 = 3, k16O = 4, kFloat32 = 5 };

// One register tag: its place and decoding, the words of the image from its register on, and
// the tag text that those words give.
struct TTagCase {
    const char* name;    // register tag name
    int kind;            // group kind: modbus::kCoils, kDiscreteInputs, kInputRegisters, ...
    int reg;             // 1-based register or coil
    int type = kUint16;  // word type
    int order = 0;       // word order
    int bit = 0;
    int invers = 0;
    double factor = 1;
    double offset = 0;
    std::vector<int> words{};  // image at reg, reg + 1, ...; empty: no image
    const char* text = "";     // the tag's text once read
};

// Adds a register tag to `group` for each case of the group's kind.
inline void AddRegisterTags(modbus::TREG_MB& group, std::span<const TTagCase> tags) {
    for (const TTagCase& c : tags) {
        if (c.kind != group.Type_OF_REG) continue;
        modbus::TTAG_REG& r = group.TagS[++group.Kol_TagS];
        r.Name_Tag = c.name;
        r.Nomer_Regist = c.reg;
        r.Type_4xxx = c.type;
        r.Rasp_WORDS_r = c.order;
        r.Nomer_bita = static_cast<std::uint8_t>(c.bit);
        r.Invers = c.invers;
        r.Mnogitel = c.factor;
        r.Smeshenie = c.offset;
    }
}

}  // namespace tarvik::e2e

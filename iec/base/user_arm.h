// A workstation user of the IEC master plug-ins: a name and three texts cut to their lengths,
// two numbers, a state and a timer started when the record is made. The frame keeps one default
// record and uses it no further.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "iec/base/time_check.h"

namespace tarvik::iec {

class TUserArm1 {
  public:
    // The name "???", empty texts, zeros.
    TUserArm1();
    // Texts longer than their fields (16, 20, 60, 30 characters) are cut.
    TUserArm1(std::string_view name, std::string_view text20, std::string_view text60, std::string_view text30,
              std::int32_t number1, std::int32_t number2);

    static constexpr int kNameLength = 16;
    static constexpr int kText20Length = 20;
    static constexpr int kText60Length = 60;
    static constexpr int kText30Length = 30;

    std::string Name;
    std::string Text20;
    std::string Text60;
    std::string Text30;
    std::int32_t Number1 = 0;
    std::int32_t Number2 = 0;
    std::int32_t State = 0;
    TTimeCheckPause Timer;
};

}  // namespace tarvik::iec

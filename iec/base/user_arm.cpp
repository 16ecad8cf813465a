#include "iec/base/user_arm.h"

#include "platform/rtl/text.h"

namespace tarvik::iec {

TUserArm1::TUserArm1() : TUserArm1("???", "", "", "", 0, 0) {}

TUserArm1::TUserArm1(std::string_view name, std::string_view text20, std::string_view text60,
                     std::string_view text30, std::int32_t number1, std::int32_t number2)
    : Name(rtl::Copy(name, 1, kNameLength)),
      Text20(rtl::Copy(text20, 1, kText20Length)),
      Text60(rtl::Copy(text60, 1, kText60Length)),
      Text30(rtl::Copy(text30, 1, kText30Length)),
      Number1(number1),
      Number2(number2) {
    Timer.Start();
}

}  // namespace tarvik::iec

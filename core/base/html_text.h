// The markup escaping of the platform layer, under the core's names its callers use.
#pragma once

#include "platform/rtl/html_text.h"

namespace tarvik::core {

using rtl::HtmlText;
using rtl::JsTextInAttribute;

}  // namespace tarvik::core

// The ps dialect's texts pass through the system's single-byte code page before they are
// compiled, as stored scripts always did: a character the code page lacks becomes "?". The
// compile says so in a hint naming the character and where it stood (hints do not stop a ps
// script).
#pragma once

#include <string>
#include <string_view>

#include "scripting/pascal/source/messages.h"

namespace tarvik::pascal {

// Hints named one by one; further replaced characters are counted in one last hint, so the
// message list keeps room for the errors of the text.
constexpr int kMaxCodePageHints = 5;

// The text with every character the ANSI code page lacks replaced by "?", still UTF-8; bytes
// that are not UTF-8 are left for the lexer to report. With a UTF-8 code page nothing changes.
std::string PassThroughCodePage(std::string_view text, TMessages& messages);

}  // namespace tarvik::pascal

// The tags as variables of DWScript scripts. Instead of declaring every tag in every script, the
// set-up builds one index of the tag names, and each compile asks it for the names the script
// uses that nothing else declares: such a name (without regard to case, Latin and Cyrillic)
// becomes a Float variable whose reads and writes go through the core's TSubjTX of that tag.
// A tag named like a keyword or a routine of the scripts is no variable; of tags whose names
// differ only in case, the first in number order is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scripting/pascal/eval/host.h"

namespace tarvik::scripting::dws {

class TTagVariables {
  public:
    // Indexes tags 1..Total of the store; `note` gets one line for each tag that is no variable
    // (named like a keyword or routine, or like an earlier tag but for case).
    void Build(const std::function<void(const std::string&)>& note);
    // The variable of a name, or none.
    std::optional<pascal::THostVariable> Resolve(std::string_view name) const;
    std::size_t Size() const { return byName_.size(); }

  private:
    std::unordered_map<std::string, std::int32_t> byName_;  // upper-case name -> tag number
};

// True when a name stands for something of the scripts' own: a keyword, a standard routine or
// type, a function of the catalogue, a standard class.
bool IsScriptWord(std::string_view name);

}  // namespace tarvik::scripting::dws

// A tag seen by DWScript scripts as a Float variable: reads and writes of the variable come here.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tarvik::core {

// A script variable's value as the script host passes it.
using TScriptValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class TSubjTX {
 public:
  TSubjTX() = default;  // create
  virtual ~TSubjTX();   // Destroy
  TSubjTX(const TSubjTX&) = delete;
  TSubjTX& operator=(const TSubjTX&) = delete;

  // value := the tag's Text as a number (0 when not a number); the integer -1 when F_id is not
  // a tag number 1..Total. `info` is the script host's call context, unused here.
  void DoReadVar(void* info, TScriptValue& value);
  // For an internal tag (kind 1) hands the value to the source path; other kinds ignore writes.
  void DoWriteVar(void* info, const TScriptValue& value);

  std::int32_t F_id = 0;  // tag number
};

// Gives every tag 1..Total its script variable object (Subj_tx, F_id = tag number).
void CreateSubjTXForAllPerems();
// Frees the script variable objects of all tags (stop sequence).
void FreeSubjTXForAllPerems();

}  // namespace tarvik::core

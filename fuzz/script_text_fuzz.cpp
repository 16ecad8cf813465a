// The scripts' readers of request texts and JSON on arbitrary input: the first line is the name
// of the parameter or member, the rest the text. Form arrays stay within their item bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scripting/library/json_functions.h"
#include "web/operators/request_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace lib = tarvik::scripting::library;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t eol = input.find('\n');
    const std::string name(input.substr(0, eol));
    const std::string_view text = eol == std::string_view::npos ? std::string_view() : input.substr(eol + 1);

    (void)tarvik::web::GetParamVal(text, name, "default");
    if (tarvik::web::ParsePhpArray(text).size() > tarvik::web::kPhpArrayMaxItems) std::abort();
    (void)tarvik::web::GetItemOfPHPArray(text, 1);
    (void)lib::GetFromJSONValueString(text, name);
    (void)lib::GetFromJSONValueInteger(text, name);
    (void)lib::GetFromJSONValueBoolean(text, name);
    (void)lib::GetFromJSONValueDouble(text, name);
    return 0;
}

// The database, JSON and request-text rows of the catalogue, and the archive database rows that
// only the Pascal Script host declares.
#include <utility>

#include "scripting/library/catalogue.h"
#include "scripting/library/db_functions.h"
#include "scripting/library/json_functions.h"
#include "web/operators/request_text.h"

namespace tarvik::scripting::library {

void AddDbRows(std::vector<TLibFunction>& rows) {
    using T = TLibType;
    constexpr std::uint8_t D = kEngineDws;
    constexpr std::uint8_t P = kEnginePascalScript;
    constexpr std::uint8_t L = kEngineLua;
    const auto str = [](const char* n) { return TLibParam{n, T::String, false}; };
    const auto add = [&rows](std::string name, std::vector<TLibParam> params, T result, std::uint8_t engines,
                             TLibHandler h) {
        rows.push_back({std::move(name), std::move(params), result, engines, std::move(h)});
    };
    const auto json = [](TLibCall& c, int form, bool cleanKeys, const std::string& dateFormat,
                         const std::string& importance) {
        c.result.text = RunSqlQueryToJson(c.Str(0), c.Str(1), form, cleanKeys, dateFormat, importance);
    };

    // Database connectors
    add("ExecSQL", {str("NameDBConnector"), str("SQLscript")}, T::None, D | L,
        [](TLibCall& c) { ExecSQL(c.Str(0), c.Str(1)); });
    add("SQLQueryToJSON", {str("NameDBConnector"), str("SQLQuery")}, T::String, D | L,
        [json](TLibCall& c) { json(c, kJsonFormArray, false, {}, {}); });
    add("SQLQueryToJSON_DateTimeFormat", {str("NameDBConnector"), str("SQLQuery"), str("format_date_time")}, T::String,
        D, [json](TLibCall& c) { json(c, kJsonFormArray, false, c.Str(2), {}); });
    add("SQLQueryToJSON_DateTimeFormatNotDot", {str("NameDBConnector"), str("SQLQuery"), str("format_date_time")},
        T::String, D, [json](TLibCall& c) { json(c, kJsonFormArray, true, c.Str(2), {}); });
    add("SQLQueryToJSON_w2ui", {str("NameDBConnector"), str("SQLQuery"), str("importace_name")}, T::String, D,
        [json](TLibCall& c) { json(c, kJsonFormW2ui, false, {}, c.Str(2)); });
    add("SQLQueryToJsonForChartJS", {str("NameDBConnector"), str("SQLQuery"), str("FieldNameLabel")}, T::String, D | L,
        [](TLibCall& c) { c.result.text = RunSqlQueryToChartJson(c.Str(0), c.Str(1), c.Str(2), kChartFormChartJs); });
    add("SQLQueryToJsonForChartC3", {str("NameDBConnector"), str("SQLQuery")}, T::String, D,
        [](TLibCall& c) { c.result.text = RunSqlQueryToChartJson(c.Str(0), c.Str(1), {}, kChartFormC3); });

    // JSON readers
    add("GetFromJSONValueString", {str("JSONText"), str("JSONproperty")}, T::String, D,
        [](TLibCall& c) { c.result.text = GetFromJSONValueString(c.Str(0), c.Str(1)); });
    add("GetFromJSONValueInteger", {str("JSONText"), str("JSONproperty")}, T::Integer, D,
        [](TLibCall& c) { c.result.integer = GetFromJSONValueInteger(c.Str(0), c.Str(1)); });
    add("GetFromJSONValueBoolean", {str("JSONText"), str("JSONproperty")}, T::Boolean, D,
        [](TLibCall& c) { c.result.boolean = GetFromJSONValueBoolean(c.Str(0), c.Str(1)); });
    add("GetFromJSONValueDouble", {str("JSONText"), str("JSONproperty")}, T::Float, D,
        [](TLibCall& c) { c.result.real = GetFromJSONValueDouble(c.Str(0), c.Str(1)); });

    // Request texts
    add("GetParamVal", {str("StrokaOfParametrs"), str("NameParametr"), str("DefaultResult")}, T::String, D | P | L,
        [](TLibCall& c) { c.result.text = web::GetParamVal(c.Str(0), c.Str(1), c.Str(2)); });
    add("GetCountOfPHPArray", {str("PHPArray")}, T::Integer, D | P,
        [](TLibCall& c) { c.result.integer = web::GetCountOfPHPArray(c.Str(0)); });
    add("GetItemOfPHPArray", {str("PHPArray"), {"item_number", T::Integer, false}}, T::String, D | P,
        [](TLibCall& c) { c.result.text = web::GetItemOfPHPArray(c.Str(0), c.Int(1)); });

    // The archive database (Pascal Script only)
    add("DB_HostName", {}, T::String, P, [](TLibCall& c) { c.result.text = DB_HostName(); });
    add("DB_Database", {}, T::String, P, [](TLibCall& c) { c.result.text = DB_Database(); });
    add("DB_User", {}, T::String, P, [](TLibCall& c) { c.result.text = DB_User(); });
    add("DB_Password", {}, T::String, P, [](TLibCall& c) { c.result.text = DB_Password(); });
    add("DB_Protocol", {}, T::String, P, [](TLibCall& c) { c.result.text = DB_Protocol(); });
    add("DB_LibraryLocation", {}, T::String, P, [](TLibCall& c) { c.result.text = DB_LibraryLocation(); });
    add("DB_ID_OF_TAG", {str("NamePerem")}, T::Integer, P,
        [](TLibCall& c) { c.result.integer = DB_ID_OF_TAG(c.Str(0)); });
    add("DB_NameTableChg", {str("NamePerem")}, T::String, P,
        [](TLibCall& c) { c.result.text = DB_NameTableChg(c.Str(0)); });
    add("DB_NameTablePeriod", {str("NamePerem"), {"nomer_retro", T::Integer, false}}, T::String, P,
        [](TLibCall& c) { c.result.text = DB_NameTablePeriod(c.Str(0), c.Int(1)); });
}

}  // namespace tarvik::scripting::library

#include "scripting/lua/my_lua.h"

#include <lua5.3/lauxlib.h>
#include <lua5.3/lua.h>
#include <lua5.3/lualib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include "core/store/records.h"
#include "core/values/source_path.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/platform_ini.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "scripting/exec_script.h"
#include "scripting/library/db_functions.h"
#include "scripting/library/tag_functions.h"
#include "web/operators/request_text.h"

namespace tarvik::scripting::lua {
namespace {

// Instructions between two looks at the run's control.
constexpr int kHookCount = 1000;

TMyLua& Self(lua_State* L) {
    return **static_cast<TMyLua**>(lua_getextraspace(L));
}

// Texts from the server into Lua: the ANSI code page.
void PushText(lua_State* L, const std::string& utf8) {
    const std::string ansi = rtl::Utf8ToAnsi(utf8);
    lua_pushlstring(L, ansi.data(), ansi.size());
}

// Texts from Lua into the server: UTF-8, invalid bytes of a UTF-8 code page as "?".
std::string ToUtf8(const char* s, std::size_t len) {
    const std::string_view ansi(s, len);
    if (!rtl::AnsiIsUtf8()) return rtl::AnsiToUtf8(ansi);
    if (rtl::IsUtf8(ansi)) return std::string(ansi);
    std::string out;
    for (std::size_t i = 0; i < ansi.size();) {
        const std::size_t n = rtl::Utf8SequenceAt(ansi, i);
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out.append(ansi.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string TextArg(lua_State* L, int index) {
    std::size_t len = 0;
    const char* s = lua_tolstring(L, index, &len);
    return s ? ToUtf8(s, len) : std::string();
}

// The error value on top of the stack as text.
std::string ErrorText(lua_State* L) {
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) return TextArg(L, -1);
    return std::string("(error object is a ") + luaL_typename(L, -1) + " value)";
}

// "Answers 1 with nothing pushed": the arguments stay, so the script gets its last argument
// back; with no argument at all that is nil, not whatever lies below the call.
int Unchanged(lua_State* L) {
    if (lua_gettop(L) == 0) lua_pushnil(L);
    return 1;
}

// Runs fn, turning a C++ exception into a Lua error once every C++ object of fn is gone.
template <int (*Fn)(lua_State*)>
int Guarded(lua_State* L) {
    char message[512];
    message[0] = '\0';
    try {
        return Fn(L);
    } catch (const std::exception& e) {
        std::snprintf(message, sizeof message, "%s", rtl::Utf8ToAnsi(e.what()).c_str());
    } catch (...) {
        std::snprintf(message, sizeof message, "%s", rtl::Utf8ToAnsi("неизвестная ошибка").c_str());
    }
    return luaL_error(L, "%s", message);
}

void Hook(lua_State* L, lua_Debug*);

// Ends the run that its control stopped.
int RaiseStop(lua_State* L, TRunControl& control) {
    Self(L).MarkStopped();
    // From now on every instruction raises again, so a pcall cannot keep the run going.
    lua_sethook(L, Hook, LUA_MASKCOUNT, 1);
    // No C++ object may be alive when lua_error jumps out.
    char text[128];
    {
        const std::string ansi = rtl::Utf8ToAnsi(control.Reason() == TStopReason::kTimeLimit
                                                     ? "превышен предел времени выполнения"
                                                     : "выполнение прервано");
        std::snprintf(text, sizeof text, "%s", ansi.c_str());
    }
    lua_pushstring(L, text);
    return lua_error(L);
}

void Hook(lua_State* L, lua_Debug*) {
    TRunControl* control = Self(L).Control();
    if (control && control->ShouldStop()) RaiseStop(L, *control);
}

// --- The functions

// The tag functions are the script library's own; only the argument rules are Lua's.
int GetStrValue(lua_State* L) {
    if (lua_gettop(L) != 1 || !lua_isstring(L, 1)) return Unchanged(L);
    const std::string name = TextArg(L, 1);
    lua_settop(L, 0);
    PushText(L, library::GetStrValue(name));
    return 1;
}

int GetFloatValue(lua_State* L) {
    if (lua_gettop(L) != 1 || !lua_isstring(L, 1)) return Unchanged(L);
    const std::string name = TextArg(L, 1);
    lua_settop(L, 0);
    lua_pushnumber(L, library::GetFloatValue(name));
    return 1;
}

// Unlike the other engines, Lua writes a tag of any source kind.
int SetNewValue(lua_State* L) {
    if (lua_gettop(L) != 2 || !lua_isstring(L, 1) || !lua_isnumber(L, 2)) return 0;
    const std::string name = TextArg(L, 1);
    const double value = lua_tonumber(L, 2);
    lua_settop(L, 0);
    library::SetNewValueToAnyTag(name, value);
    return 0;
}

// A string argument, or empty text when it fails the string test.
std::string TextOrEmpty(lua_State* L, int index) { return lua_isstring(L, index) ? TextArg(L, index) : std::string(); }

// The database functions are the script library's own; only the argument rules are Lua's.
int ExecSQL(lua_State* L) {
    if (lua_gettop(L) != 2) return 0;
    const std::string connector = TextOrEmpty(L, 1);
    const std::string sql = TextOrEmpty(L, 2);
    lua_settop(L, 0);
    library::ExecSQL(connector, sql);
    return 0;
}

int SQLQueryToJSON(lua_State* L) {
    if (lua_gettop(L) != 2) return Unchanged(L);
    const std::string connector = TextOrEmpty(L, 1);
    const std::string query = TextOrEmpty(L, 2);
    lua_settop(L, 0);
    const std::string json = library::RunSqlQueryToJson(connector, query, library::kJsonFormArray, false, {}, {});
    PushText(L, json.empty() ? "NULL" : json);
    return 1;
}

int SQLQueryToJsonForChartJS(lua_State* L) {
    if (lua_gettop(L) != 3) return Unchanged(L);
    const std::string connector = TextOrEmpty(L, 1);
    const std::string query = TextOrEmpty(L, 2);
    const std::string label = TextOrEmpty(L, 3);
    lua_settop(L, 0);
    const std::string json = library::RunSqlQueryToChartJson(connector, query, label, library::kChartFormChartJs);
    PushText(L, json.empty() ? "{}" : json);
    return 1;
}

// The name passes through a single-byte string: at most 255 characters.
int GetParamVal(lua_State* L) {
    if (lua_gettop(L) != 3 || !lua_isstring(L, 3)) return Unchanged(L);
    const std::string text = TextOrEmpty(L, 1);
    std::string name;
    if (lua_isstring(L, 2)) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, 2, &len);
        name = ToUtf8(s, std::min<std::size_t>(len, 255));
    }
    const std::string defaultResult = TextArg(L, 3);
    lua_settop(L, 0);
    PushText(L, web::GetParamVal(text, name, defaultResult));
    return 1;
}

int GetParamCount(lua_State* L) {
    lua_settop(L, 0);
    lua_pushinteger(L, Self(L).ParamCount_lua);
    return 1;
}

int ParamStrLua(lua_State* L) {
    if (lua_gettop(L) != 1 || !lua_isinteger(L, 1)) return Unchanged(L);
    const lua_Integer index = lua_tointeger(L, 1);
    lua_settop(L, 0);
    const TMyLua& self = Self(L);
    if (index >= 0 && index < static_cast<lua_Integer>(self.Params_lua.size()))
        PushText(L, self.Params_lua[static_cast<std::size_t>(index)]);
    else
        lua_pushstring(L, "Error");
    return 1;
}

int sleeplua(lua_State* L) {
    if (lua_gettop(L) != 1 || !lua_isinteger(L, 1)) return 0;
    const lua_Integer ms = lua_tointeger(L, 1);
    lua_settop(L, 0);
    if (ms <= 0) return 0;
    TRunControl* control = Self(L).Control();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Wakes for the run's end: the count hook then ends the run at its next instruction.
    while (std::chrono::steady_clock::now() < end && !(control && control->ShouldStop()))
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    if (control && control->ShouldStop()) return RaiseStop(L, *control);
    return 0;
}

int NowLua(lua_State* L) {
    lua_settop(L, 0);
    lua_pushnumber(L, rtl::Now());
    return 1;
}

int FormatDateTimeLua(lua_State* L) {
    if (lua_gettop(L) != 2 || !lua_isnumber(L, 2)) return Unchanged(L);
    const std::string format = lua_isstring(L, 1) ? TextArg(L, 1) : std::string();
    const double value = lua_tonumber(L, 2);
    lua_settop(L, 0);
    PushText(L, rtl::FormatDateTime(format, value));
    return 1;
}

int FloatToStrFormatLua(lua_State* L) {
    if (lua_gettop(L) != 3 || !lua_isinteger(L, 3)) return Unchanged(L);
    const double value = lua_isnumber(L, 1) ? lua_tonumber(L, 1) : 0;
    const lua_Integer precision = lua_isinteger(L, 2) ? lua_tointeger(L, 2) : 0;
    const lua_Integer digits = lua_tointeger(L, 3);
    lua_settop(L, 0);
    const auto clampInt = [](lua_Integer v) { return static_cast<int>(v < -1000 ? -1000 : v > 1000 ? 1000 : v); };
    PushText(L, FloatToStrFormat(value, clampInt(precision), clampInt(digits)));
    return 1;
}

int IntArg(lua_State* L, int index) {
    if (!lua_isinteger(L, index)) return 0;
    const lua_Integer v = lua_tointeger(L, index);
    return static_cast<int>(v < -100000 ? -100000 : v > 100000 ? 100000 : v);
}

int EncodeTimeLua(lua_State* L) {
    if (lua_gettop(L) != 4) {
        lua_settop(L, 0);
        lua_pushnumber(L, 0);
        return 1;
    }
    const int h = IntArg(L, 1), m = IntArg(L, 2), s = IntArg(L, 3), ms = IntArg(L, 4);
    lua_settop(L, 0);
    rtl::TDateTime t = 0;
    // Raised by Guarded once no C++ object of this call is alive.
    if (!rtl::TryEncodeTime(h, m, s, ms, t)) throw std::runtime_error("Неверное время");
    lua_pushnumber(L, t);
    return 1;
}

int EncodeDateLua(lua_State* L) {
    if (lua_gettop(L) != 3) {
        lua_settop(L, 0);
        lua_pushnumber(L, 0);
        return 1;
    }
    int isNum = 0;
    const auto whole = [&](int index) {
        const lua_Integer v = lua_tointegerx(L, index, &isNum);
        return isNum ? static_cast<int>(v < -100000 ? -100000 : v > 100000 ? 100000 : v) : 0;
    };
    const int y = whole(1), m = whole(2), d = IntArg(L, 3);
    lua_settop(L, 0);
    rtl::TDateTime t = 0;
    if (!rtl::TryEncodeDate(y, m, d, t)) throw std::runtime_error("Неверная дата");
    lua_pushnumber(L, t);
    return 1;
}

// The test functions write to standard output (the journal of the service).
void Out(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int HelloWorld(lua_State* L) {
    const int n = lua_gettop(L);
    Out("Hello World from Lua");
    Out("Arguments: " + rtl::IntToStr(n));
    for (int i = 1; i <= n; ++i) Out("Arg" + rtl::IntToStr(i) + ": " + rtl::IntToStr(lua_tointeger(L, i)));
    lua_pushinteger(L, 101);
    lua_pushinteger(L, 102);
    return 2;
}

int HelloWorld2(lua_State*) {
    Out("Hello World 2 from Lua");
    return 0;
}

int HelloWorld3(lua_State*) {
    Out("Hello World 3 from Lua");
    return 0;
}

// print: the tostring texts of the arguments joined with tabs; the last call's text is kept.
int Print(lua_State* L) {
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        if (i > 1) luaL_addchar(&b, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    TMyLua& self = Self(L);
    std::string text = ToUtf8(s, len);
    if (self.OnPrint) self.OnPrint(text);
    self.OnPrint2(text);
    return 0;
}

}  // namespace

void RegisterServerFunctions(lua_State* L) {
    static const luaL_Reg kFunctions[] = {
        {"GetStrValue", Guarded<GetStrValue>},
        {"GetFloatValue", Guarded<GetFloatValue>},
        {"SetNewValue", Guarded<SetNewValue>},
        {"ExecSQL", Guarded<ExecSQL>},
        {"SQLQueryToJSON", Guarded<SQLQueryToJSON>},
        {"SQLQueryToJsonForChartJS", Guarded<SQLQueryToJsonForChartJS>},
        {"GetParamVal", Guarded<GetParamVal>},
        {"GetParamCount", Guarded<GetParamCount>},
        {"ParamStrLua", Guarded<ParamStrLua>},
        {"sleeplua", Guarded<sleeplua>},
        {"NowLua", Guarded<NowLua>},
        {"FormatDateTimeLua", Guarded<FormatDateTimeLua>},
        {"FloatToStrFormat", Guarded<FloatToStrFormatLua>},
        {"EncodeTimeLua", Guarded<EncodeTimeLua>},
        {"EncodeDateLua", Guarded<EncodeDateLua>},
        {"HelloWorld", Guarded<HelloWorld>},
        {"HelloWorld2", Guarded<HelloWorld2>},
        {"HelloWorld3", Guarded<HelloWorld3>},
        {"print", Guarded<Print>},
        {nullptr, nullptr},
    };
    lua_pushglobaltable(L);
    luaL_setfuncs(L, kFunctions, 0);
    lua_pop(L, 1);
}

std::string ChunkName(const std::string& scriptName) {
    return "=" + rtl::Utf8ToAnsi(scriptName.empty() ? std::string("script") : scriptName);
}

TMyLua::TMyLua(std::size_t memoryLimit)
    : limit_(memoryLimit ? memoryLimit : static_cast<std::size_t>(plat::LuaMemoryLimitMb()) * 1024 * 1024) {}

TMyLua::~TMyLua() {
    if (L_) lua_close(L_);
}

void* TMyLua::Alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    auto* self = static_cast<TMyLua*>(ud);
    const std::size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        self->used_ -= old;
        return nullptr;
    }
    if (nsize > old && self->used_ - old + nsize > self->limit_) {
        self->refused_ = true;
        return nullptr;
    }
    void* p = std::realloc(ptr, nsize);
    if (p) self->used_ = self->used_ - old + nsize;
    return p;
}

void TMyLua::Open() {
    if (L_) return;
    L_ = lua_newstate(&TMyLua::Alloc, this);
    if (!L_) throw std::runtime_error("Lua: нет памяти для состояния");
    *static_cast<TMyLua**>(lua_getextraspace(L_)) = this;
    luaL_openlibs(L_);
    RegisterServerFunctions(L_);
}

int TMyLua::Call(int status) {
    stopped_ = false;
    refused_ = false;
    if (status == LUA_OK) {
        lua_sethook(L_, Hook, LUA_MASKCOUNT, kHookCount);
        status = lua_pcall(L_, 0, 0, 0);
        lua_sethook(L_, nullptr, 0, 0);
    }
    if (status != LUA_OK) {
        lastError_ = ErrorText(L_);
        // The cap refused an allocation: Lua's own error (LUA_ERRMEM) or the error that a library
        // function raises for it ("not enough memory for buffer allocation") reads the same.
        if (status == LUA_ERRMEM || (refused_ && lastError_.find("not enough memory") != std::string::npos))
            lastError_ = "нехватка памяти (предел " + rtl::IntToStr(limit_ / 1024 / 1024) + " МБ)";
        lua_settop(L_, 0);
    } else {
        lastError_.clear();
    }
    return status;
}

int TMyLua::DoString(const std::string& text) {
    Open();
    const std::string ansi = rtl::Utf8ToAnsi(text);
    // Text chunks only: byte code is not checked by the interpreter and could break the process.
    const int status = luaL_loadbufferx(L_, ansi.data(), ansi.size(), ChunkName(Name_script).c_str(), "t");
    return Call(status);
}

int TMyLua::LoadString(const std::string& text) {
    Open();
    const std::string ansi = rtl::Utf8ToAnsi(text);
    const int status = luaL_loadbufferx(L_, ansi.data(), ansi.size(), ChunkName(Name_script).c_str(), "t");
    if (status != LUA_OK) {
        lastError_ = ErrorText(L_);
        lua_settop(L_, 0);
        chunkLoaded_ = false;
        return status;
    }
    // Kept in the registry, so Run can call it again.
    lua_setfield(L_, LUA_REGISTRYINDEX, "tarvik.chunk");
    chunkLoaded_ = true;
    lastError_.clear();
    return LUA_OK;
}

int TMyLua::Run() {
    Open();
    if (!chunkLoaded_) {
        lastError_ = "нет загруженного скрипта";
        if (OnError) OnError(lastError_);
        return LUA_ERRRUN;
    }
    lua_getfield(L_, LUA_REGISTRYINDEX, "tarvik.chunk");
    const int status = Call(LUA_OK);
    if (status != LUA_OK && OnError) OnError(lastError_);
    return status;
}

void TMyLua::OnErr2(const std::string& msg) {
    Err_message = msg;
    plat::AppendLogLine(ScriptLogFileName(Name_script), msg);
}

}  // namespace tarvik::scripting::lua

// plghost: tries a device plug-in without the server. Loads the plug-in by path, binds its
// exports by name, hands it a configuration text from a file, lists its version, devices and
// tags and its configuration as it gives it back; with --poll it starts polling, prints the
// first values and every callback, writes the tags asked for, and stops polling at the end.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "links/plugin_host/plugin_binding.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"

namespace {

using namespace tarvik;
using links::TTextIn;
using links::TTextOut;

std::mutex print_mutex;

int Usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr,
                 "usage: plghost PLUGIN [--config FILE] [--folder DIR] [--poll SECONDS] [--write TAG=VALUE]...\n"
                 "  PLUGIN        path of the plug-in library (e.g. plg/plg_anyplug.so)\n"
                 "  --config      a file with the plug-in's configuration text (UTF-8)\n"
                 "  --folder      the host folder handed to the plug-in (default: the current folder)\n"
                 "  --poll        start polling and print values for SECONDS seconds\n"
                 "  --write       after the first read, write VALUE to plug-in tag number TAG\n");
    return code;
}

void Print(const std::string& line) {
    std::lock_guard lock(print_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Stamp(double t) {
    return rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", t);
}

void OnNewValue(std::int32_t nom_t, std::int32_t ival, double fval, std::int32_t quality, double timestamp,
                std::uint32_t hour, std::uint32_t minute, std::uint32_t second, std::uint32_t msec, std::uint32_t year,
                std::uint32_t month, std::uint32_t day) {
    Print("callback " + rtl::IntToStr(nom_t) + " ival=" + rtl::IntToStr(ival) + " fval=" + rtl::FloatToStr(fval) +
          " quality=" + rtl::IntToStr(quality) + " time=" + Stamp(timestamp) + " (" + rtl::IntToStr(year) + "." +
          rtl::IntToStr(month) + "." + rtl::IntToStr(day) + " " + rtl::IntToStr(hour) + ":" + rtl::IntToStr(minute) +
          ":" + rtl::IntToStr(second) + "." + rtl::IntToStr(msec) + ")");
}

struct TOptions {
    std::string plugin;
    std::string config;
    std::string folder;
    double pollSeconds = -1;
    std::vector<std::pair<std::int32_t, std::string>> writes;
};

bool ParseArgs(int argc, char** argv, TOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--config" && hasValue) {
            o.config = argv[++i];
        } else if (arg == "--folder" && hasValue) {
            o.folder = argv[++i];
        } else if (arg == "--poll" && hasValue) {
            if (!rtl::TryStrToFloat(argv[++i], o.pollSeconds) || o.pollSeconds < 0) return false;
        } else if (arg == "--write" && hasValue) {
            const std::string w = argv[++i];
            const auto eq = w.find('=');
            int tag = 0;
            if (eq == std::string::npos || !rtl::TryStrToInt(w.substr(0, eq), tag)) return false;
            o.writes.emplace_back(tag, w.substr(eq + 1));
        } else if (!arg.starts_with("--") && o.plugin.empty()) {
            o.plugin = arg;
        } else {
            return false;
        }
    }
    return !o.plugin.empty();
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

void PrintValue(const links::TPluginEntries& e, std::int32_t i) {
    std::int32_t ival = 0, quality = 0;
    double fval = 0, timestamp = 0;
    std::uint16_t w[7] = {};
    e.Func_GetValByNumber(i, &ival, &fval, &quality, &timestamp, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6]);
    Print("value " + rtl::IntToStr(i) + " ival=" + rtl::IntToStr(ival) + " fval=" + rtl::FloatToStr(fval) +
          " quality=" + rtl::IntToStr(quality) + " time=" + Stamp(timestamp));
}

int Run(const TOptions& o) {
    plat::TDynLib library;
    if (!library.Load(std::filesystem::absolute(o.plugin))) {
        std::fprintf(stderr, "plghost: не удалось загрузить %s: %s\n", o.plugin.c_str(), library.LastError().c_str());
        return 1;
    }
    links::TPluginEntries e;
    links::BindPluginExports(library, e, true);
    const std::vector<std::string> missing = links::MissingServerExports(e, false);
    if (!missing.empty()) {
        std::fprintf(stderr, "plghost: в %s нет функций %s\n", o.plugin.c_str(), JoinNames(missing).c_str());
        return 1;
    }

    std::string folder = o.folder.empty() ? std::filesystem::current_path().string() : o.folder;
    if (folder.back() != '/') folder += '/';
    if (e.Func_SetApplicationExeName) {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        e.Func_SetApplicationExeName(TTextIn(ec ? folder + "plghost" : self.string()).Arg());
    }
    e.Func_Initdll(TTextIn(folder).Arg());

    TTextOut text;
    std::int32_t version = 0;
    e.Func_GetVersionAndComment(text.Arg(), &version);
    Print("version: " + rtl::IntToStr(version));
    Print("comment: " + text.Text());

    if (!o.config.empty()) {
        std::string config;
        if (!rtl::ReadTextFile(o.config, config, rtl::TextEncoding::Utf8)) {
            std::fprintf(stderr, "plghost: не удалось прочитать %s\n", o.config.c_str());
            return 1;
        }
        e.Func_LoadConfigFromStr(TTextIn(config).Arg());
    }

    if (e.Func_GetDevicesCount && e.Func_GetDeviceName) {
        const std::int32_t devices = e.Func_GetDevicesCount();
        Print("devices: " + rtl::IntToStr(devices));
        TTextOut name(plg_api::kPlgDeviceTextOutUnits), port(plg_api::kPlgDeviceTextOutUnits);
        for (std::int32_t i = 0; i < devices; ++i) {
            name.Clear();
            port.Clear();
            e.Func_GetDeviceName(i, name.Arg(), port.Arg());
            Print("device " + rtl::IntToStr(i) + ": " + name.Text() + (port.Text().empty() ? "" : " " + port.Text()));
        }
    }

    const std::int32_t tags = e.Func_PrapareTagsBeforeStartPolling();
    Print("tags: " + rtl::IntToStr(tags));
    TTextOut tagName, devName;
    for (std::int32_t i = 0; i < tags; ++i) {
        tagName.Clear();
        devName.Clear();
        std::int32_t type = -1, device = -1;
        e.Func_GetNameTagByNumber(i, &type, tagName.Arg(), devName.Arg(), &device);
        Print("tag " + rtl::IntToStr(i) + ": " + devName.Text() + " / " + tagName.Text() + " (device " +
              rtl::IntToStr(device) + ", type " + rtl::IntToStr(type) + ")");
    }

    if (e.Func_SaveConfigToString) {
        text.Clear();
        e.Func_SaveConfigToString(text.Arg());
        Print("config: " + text.Text());
    }

    if (o.pollSeconds >= 0) {
        e.Func_RegisterCallbackNewValuePlg(&OnNewValue);
        const std::int32_t r = e.Func_StartPolling(TTextIn(folder).Arg());
        Print("start: " + rtl::IntToStr(r));
        e.Func_WorkTimer();
        for (std::int32_t i = 0; i < tags; ++i) PrintValue(e, i);
        for (const auto& [tag, value] : o.writes) {
            Print("write " + rtl::IntToStr(tag) + " " + value);
            e.Func_WriteToTag(tag, rtl::StrToIntDef(value, 0), rtl::StrToFloatDef(value, 0), 0);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.pollSeconds);
        while (std::chrono::steady_clock::now() < until) e.Func_WorkTimer();
        if (e.Func_StopPolling) Print("stop: " + rtl::IntToStr(e.Func_StopPolling()));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) return Usage(0);
    if (!ParseArgs(argc, argv, options)) return Usage(2);
    return Run(options);
}

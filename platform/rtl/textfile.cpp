#include "platform/rtl/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/rtl/codepage.h"

namespace tarvik::rtl {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool ReadAll(const std::filesystem::path& path, std::string& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    data.clear();
    char buf[65536];
    bool ok = true;
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string Decode(std::string_view raw, TextEncoding encoding) {
    if (raw.substr(0, kBom.size()) == kBom) return std::string(raw.substr(kBom.size()));
    return encoding == TextEncoding::Ansi ? AnsiToUtf8(raw) : std::string(raw);
}

std::string Encode(std::string_view text, TextEncoding encoding) {
    return encoding == TextEncoding::Ansi ? Utf8ToAnsi(text) : std::string(text);
}

}  // namespace

bool ReadTextFile(const std::filesystem::path& path, std::string& text, TextEncoding encoding) {
    std::string raw;
    if (!ReadAll(path, raw)) return false;
    text = Decode(raw, encoding);
    return true;
}

bool ReadTextLines(const std::filesystem::path& path, std::vector<std::string>& lines,
                   TextEncoding encoding) {
    std::string text;
    if (!ReadTextFile(path, text, encoding)) return false;
    lines.clear();
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text, start, i - start);
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.emplace_back(text, start, n - start);
    return true;
}

bool WriteTextLines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                    TextEncoding encoding) {
    static std::atomic<unsigned> counter{0};
    std::filesystem::path tmp = path;
    tmp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));

    std::string data;
    for (const std::string& line : lines) {
        data += Encode(line, encoding);
        data += "\r\n";
    }
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // A file that is replaced keeps its permissions (a file kept private stays private).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    bool ok = WriteAll(fd, data) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(tmp, path, ec);
        ok = !ec;
    }
    if (!ok) std::filesystem::remove(tmp, ec);
    return ok;
}

bool AppendTextLine(const std::filesystem::path& path, std::string_view line, TextEncoding encoding) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    std::string data = Encode(line, encoding);
    data += "\r\n";
    bool ok = WriteAll(fd, data);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

}  // namespace tarvik::rtl

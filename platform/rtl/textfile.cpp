#include "platform/rtl/textfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>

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

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, int mode,
                     std::string* error) {
    auto fail = [&](const char* what, const std::filesystem::path& p, int err) {
        if (error) *error = std::string(what) + " " + p.string() + ": " + std::strerror(err);
        return false;
    };
    // pid, a counter and a random number: unique among the threads and processes (also on
    // other hosts sharing the folder); O_EXCL never takes over a file that exists.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    std::filesystem::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path;
        tmp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(salt) + "_" +
               std::to_string(counter.fetch_add(1));
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode < 0 ? 0666 : 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail("Не удалось создать", tmp, errno);

    auto failAndClean = [&](const char* what, const std::filesystem::path& p) {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return fail(what, p, err);
    };
    struct stat st {};
    if (mode >= 0) {
        if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return failAndClean("Не удалось установить права", tmp);
    } else if (::stat(path.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);  // a private file stays private
    }
    if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) return failAndClean("Ошибка записи", tmp);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return failAndClean("Ошибка записи", tmp);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return failAndClean("Не удалось заменить", path);
    // The rename itself reaches the disk with the folder.
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool WriteTextLines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                    TextEncoding encoding) {
    std::string data;
    for (const std::string& line : lines) {
        data += Encode(line, encoding);
        data += "\r\n";
    }
    return WriteFileAtomic(path, data);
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

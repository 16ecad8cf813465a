#include "platform/rtl/textfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "platform/rtl/codepage.h"
#include "platform/rtl/text_lines.h"

namespace tarvik::rtl {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The temporary file of WriteFileAtomic: "<target>.tmp<pid>_<salt>_<counter>".
const std::string kTempMark = ".tmp";

}  // namespace

bool ReadFileBounded(const std::filesystem::path& path, std::string& data, std::uintmax_t maxBytes,
                     std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    // O_NONBLOCK: opening a FIFO without a writer must not wait; a FIFO or device is refused
    // below anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(std::string("не открывается: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("не обычный файл");
    }
    const auto tooLarge = [&] {
        ::close(fd);
        return fail("больше " + std::to_string(maxBytes) + " байт");
    };
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge();
    data.clear();
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            data.append(buf, static_cast<std::size_t>(n));
            if (data.size() > maxBytes) return tooLarge();  // it grew while being read
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int err = errno;
            ::close(fd);
            return fail(std::string("ошибка чтения: ") + std::strerror(err));
        }
    }
    ::close(fd);
    return true;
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

namespace {

std::string Decode(std::string_view raw, TextEncoding encoding) {
    if (raw.substr(0, kBom.size()) == kBom) return std::string(raw.substr(kBom.size()));
    return encoding == TextEncoding::Ansi ? AnsiToUtf8(raw) : std::string(raw);
}

std::string Encode(std::string_view text, TextEncoding encoding) {
    return encoding == TextEncoding::Ansi ? Utf8ToAnsi(text) : std::string(text);
}

}  // namespace

bool ReadTextFile(const std::filesystem::path& path, std::string& text, TextEncoding encoding,
                  std::uintmax_t maxBytes, std::string* error) {
    std::string raw;
    if (!ReadFileBounded(path, raw, maxBytes, error)) return false;
    text = Decode(raw, encoding);
    return true;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.emplace_back(text.substr(start));
    return lines;
}

bool ReadTextLines(const std::filesystem::path& path, std::vector<std::string>& lines,
                   TextEncoding encoding) {
    std::string text;
    if (!ReadTextFile(path, text, encoding)) return false;
    lines = SplitTextLines(text);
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
        tmp += kTempMark + std::to_string(::getpid()) + "_" + std::to_string(salt) + "_" +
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

std::vector<std::filesystem::path> RemoveStaleTemporaryFiles(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> removed;
    const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string prefix = path.filename().string() + kTempMark;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        // "<pid>_<salt>_<counter>", digits only.
        const std::string rest = name.substr(prefix.size());
        int parts = 1;
        bool digits = true;
        for (const char c : rest) {
            if (c == '_') ++parts;
            else if (c < '0' || c > '9') digits = false;
        }
        if (!digits || parts != 3 || rest.front() == '_') continue;
        const long pid = std::strtol(rest.c_str(), nullptr, 10);
        const bool alive = pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
        std::error_code rm;
        if (!alive && it->is_regular_file(rm) && std::filesystem::remove(it->path(), rm)) removed.push_back(it->path());
    }
    return removed;
}

}  // namespace tarvik::rtl

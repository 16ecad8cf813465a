#include "platform/rtl/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/rtl/text.h"

namespace tarvik::rtl {

namespace {

constexpr const char* kDefaultCodePage = "CP1251";

std::mutex gCodePageMutex;
std::string gCodePage;  // empty until first use


// "utf-8", "UTF8", "utf_8" all name UTF-8.
bool IsUtf8Name(std::string_view name) {
    std::string n;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        n += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    return n == "UTF8";
}

// The code page to use for `name`: the name itself when iconv knows it, otherwise CP1251, so
// that ANSI files never silently receive UTF-8. The fallback is reported on stderr each time such
// a name is set, not on every conversion.
std::string UsableCodePage(std::string name) {
    if (IsUtf8Name(name)) return name;
    const iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
        return name;
    }
    std::fprintf(stderr, "unknown ANSI code page \"%s\", using %s\n", name.c_str(), kDefaultCodePage);
    return kDefaultCodePage;
}

std::string DefaultCodePage() {
    const char* env = std::getenv("TARVIK_ANSI_CP");
    return env && *env ? UsableCodePage(env) : std::string(kDefaultCodePage);
}

// iconv descriptors are not safe to share between threads; each thread keeps its own, closed
// when the thread ends.
class TIconvCache {
  public:
    ~TIconvCache() {
        for (auto& [key, cd] : map_) {
            if (cd != kInvalid) iconv_close(cd);
        }
    }
    // (iconv_t)-1 when the pair is unknown to iconv.
    iconv_t Get(const std::string& from, const std::string& to) {
        auto key = std::make_pair(from, to);
        auto it = map_.find(key);
        if (it == map_.end()) {
            it = map_.emplace(std::move(key), iconv_open(to.c_str(), from.c_str())).first;
        }
        iconv(it->second, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
        return it->second;
    }
    static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);

  private:
    std::map<std::pair<std::string, std::string>, iconv_t> map_;
};

TIconvCache& Cache() {
    thread_local TIconvCache cache;
    return cache;
}

// Length of the UTF-8 sequence at s[0], 1 for an invalid byte.
std::size_t Utf8SequenceLength(const char* s, std::size_t left) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    std::size_t len = b0 < 0x80                  ? 1
                      : b0 >= 0xC2 && b0 <= 0xDF ? 2
                      : b0 >= 0xE0 && b0 <= 0xEF ? 3
                      : b0 >= 0xF0 && b0 <= 0xF4 ? 4
                                                 : 1;
    if (len > left) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

// How many source bytes make the character at `in` that could not be converted: the shortest
// prefix that is a whole character of the source encoding, or 1 when the bytes are not valid.
std::size_t FailedCharLength(const std::string& from, const char* in, std::size_t left) {
    if (IsUtf8Name(from)) return Utf8SequenceLength(in, left);
    const iconv_t probe = Cache().Get(from, "UTF-32LE");
    if (probe == TIconvCache::kInvalid) return 1;
    for (std::size_t n = 1; n <= 4 && n <= left; ++n) {
        iconv(probe, nullptr, nullptr, nullptr, nullptr);
        char buf[16];
        char* src = const_cast<char*>(in);
        std::size_t srcLeft = n;
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        if (iconv(probe, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1) && srcLeft == 0)
            return n;
    }
    return 1;
}

// "?" in the target encoding.
std::string QuestionMark(const std::string& to) {
    if (IsUtf8Name(to)) return "?";
    const iconv_t cd = Cache().Get("ASCII", to);
    if (cd == TIconvCache::kInvalid) return "?";
    char src[] = "?";
    char* in = src;
    std::size_t inLeft = 1;
    char buf[16];
    char* out = buf;
    std::size_t outLeft = sizeof buf;
    if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) return "?";
    return std::string(buf, out - buf);
}

std::string Convert(std::string_view text, const std::string& from, const std::string& to) {
    if (text.empty() || SameText(from, to) || (IsUtf8Name(from) && IsUtf8Name(to))) return std::string(text);
    const iconv_t cd = Cache().Get(from, to);
    if (cd == TIconvCache::kInvalid) return std::string(text);  // unknown encoding: left as it is
    std::string out;
    out.resize(text.size() * 2 + 16);
    char* in = const_cast<char*>(text.data());
    std::size_t inLeft = text.size();
    std::size_t used = 0;
    std::string question;
    while (inLeft > 0) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        const std::size_t r = iconv(cd, &in, &inLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ (a character the target lacks, or invalid source bytes) or EINVAL (a character
        // cut off at the end): write "?" and go on after that one character.
        if (question.empty()) question = QuestionMark(to);
        const std::size_t skip = FailedCharLength(from, in, inLeft);
        in += skip;
        inLeft -= skip;
        if (out.size() - used < question.size()) out.resize(out.size() * 2 + question.size());
        out.replace(used, question.size(), question);
        used += question.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // Write what a stateful target needs to end in its initial state.
    while (true) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        const std::size_t r = iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r == static_cast<std::size_t>(-1) && errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        break;
    }
    out.resize(used);
    return out;
}

}  // namespace

std::string AnsiCodePage() {
    std::lock_guard lock(gCodePageMutex);
    if (gCodePage.empty()) gCodePage = DefaultCodePage();
    return gCodePage;
}

void SetAnsiCodePage(std::string_view iconvName) {
    std::lock_guard lock(gCodePageMutex);
    gCodePage = iconvName.empty() ? DefaultCodePage() : UsableCodePage(std::string(iconvName));
}

bool AnsiIsUtf8() {
    return IsUtf8Name(AnsiCodePage());
}

std::string Utf8ToAnsi(std::string_view utf8) {
    return Convert(utf8, "UTF-8", AnsiCodePage());
}

std::string AnsiToUtf8(std::string_view ansi) {
    return Convert(ansi, AnsiCodePage(), "UTF-8");
}

std::string ConvertEncoding(std::string_view text, const char* from, const char* to) {
    return Convert(text, from ? from : "UTF-8", to ? to : "UTF-8");
}

bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t len = Utf8SequenceAt(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

TBytes ToBytes(std::string_view raw) {
    return TBytes(raw.begin(), raw.end());
}

std::string FromBytes(const TBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace tarvik::rtl

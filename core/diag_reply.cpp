/*
 * Turns diagnostic requests and answers into what a web server needs. Parameters are brought to
 * UTF-8, file names are resolved and accepted just below the home folder, and an answer becomes a
 * reply with status, headers and either a text or a file to send.
 */
#include "core/diag_reply.h"

#include <cstdint>
#include <system_error>

#include "platform/home.h"
#include "platform/rtl/codepage.h"

namespace tarvik::core {
namespace {

bool IsImageType(const std::string& type) {
    return type == "image/jpeg" || type == "image/gif" || type == "image/png";
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, <= U+10FFFF.
bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int more = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // i + more is the index of the last byte needed, so it must lie within the text before the
        // loop reads it.
        if (i + more >= text.size()) return false;  // cut short
        for (int k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: D0 9F starts as 0x10 and becomes 0x41F.
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

// Compares whole path elements, so /data/homework does not count as inside /data/home, as it would
// with a string prefix.
bool IsInside(const std::filesystem::path& path, const std::filesystem::path& dir) {
    auto p = path.begin();
    for (auto d = dir.begin(); d != dir.end(); ++d, ++p) {
        if (d->empty()) continue;  // the empty last element of "dir/"
        if (p == path.end() || *p != *d) return false;
    }
    return p != path.end();  // something below the folder, not the folder itself
}

}  // namespace

std::string Diag_param_text(std::string_view raw) {
    return IsUtf8(raw) ? std::string(raw) : rtl::AnsiToUtf8(raw);
}

std::optional<std::filesystem::path> Diag_file_path(std::string_view name) {
    std::error_code ec;
    // Both paths are made canonical first, so ".." and symbolic links are resolved before the
    // comparison. The weak form also accepts a file that does not exist.
    const std::filesystem::path home = std::filesystem::weakly_canonical(plat::HomeDir(), ec);
    if (ec) return std::nullopt;
    const std::filesystem::path path = std::filesystem::weakly_canonical(plat::HomePath(name), ec);
    if (ec || !IsInside(path, home)) return std::nullopt;
    return path;
}

TDiagReply Make_diag_reply(const TDiagAnswer& answer) {
    TDiagReply reply;
    reply.content_type = answer.content_type;
    // An explicit status wins; otherwise empty content means 404 and the rest 200.
    reply.status = answer.status != 0 ? answer.status : answer.content.empty() ? 404 : 200;
    if (reply.status == 401) reply.authenticate = std::string("Basic realm=\"") + kDiagRealm + "\"";
    reply.cache_control = answer.cache_control;
    // For images the content is the name of a file, not the body.
    if (IsImageType(answer.content_type)) {
        reply.send_file = !answer.content.empty();
        reply.file = answer.content;
        return reply;
    }
    if (answer.content_type == "text/html") {
        // The declared charset has to match the conversion on the next line.
        reply.content_type = "text/html; charset=windows-1251";
        reply.text = rtl::ConvertEncoding(answer.content, "UTF-8", "CP1251");
    } else {
        reply.text = answer.content;
    }
    return reply;
}

}  // namespace tarvik::core

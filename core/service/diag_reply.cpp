#include "core/service/diag_reply.h"

#include "platform/rtl/codepage.h"

namespace tarvik::core {
namespace {

bool IsImageType(const std::string& type) {
    return type == "image/jpeg" || type == "image/gif" || type == "image/png";
}

}  // namespace

std::string Diag_param_text(std::string_view raw) {
    return rtl::IsUtf8(raw) ? std::string(raw) : rtl::AnsiToUtf8(raw);
}

TDiagReply Make_diag_reply(const TDiagAnswer& answer) {
    TDiagReply reply;
    reply.content_type = answer.content_type;
    reply.status = answer.status != 0 ? answer.status : answer.content.empty() ? 404 : 200;
    if (reply.status == 401) reply.authenticate = std::string("Basic realm=\"") + kDiagRealm + "\"";
    reply.cache_control = answer.cache_control;
    if (IsImageType(answer.content_type)) {
        reply.send_file = !answer.content.empty();
        reply.file = answer.content;
        return reply;
    }
    if (answer.content_type == "text/html") {
        reply.content_type = "text/html; charset=windows-1251";
        reply.text = rtl::ConvertEncoding(answer.content, "UTF-8", "CP1251");
    } else {
        reply.text = answer.content;
    }
    return reply;
}

}  // namespace tarvik::core

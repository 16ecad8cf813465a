#include "plg/snmp/snmp_session.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cctype>
#include <mutex>

#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"

namespace tarvik::plg {
namespace {

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Nothing from outside changes what the driver sends: no snmp.conf, no saved engine
        // state, no MIB files (identifiers are numeric).
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
        // "mibs :" as snmp.conf would say it: an empty list of MIB modules to load.
        static char noMibs[] = "mibs :";
        netsnmp_config_remember(noMibs);
        netsnmp_set_mib_directory("");
        init_snmp("tarvik_plg");
    });
}

// "0x"-prefixed or plain hexadecimal text as bytes; false when it is not whole bytes of hex.
bool HexBytes(std::string text, std::vector<u_char>& out) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.erase(0, 2);
    if (text.empty() || text.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int v = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const int c = std::tolower(static_cast<unsigned char>(text[k]));
            if (!std::isxdigit(c)) return false;
            v = v * 16 + (std::isdigit(c) ? c - '0' : c - 'a' + 10);
        }
        out.push_back(static_cast<u_char>(v));
    }
    return true;
}

// The number an answered variable holds, if any.
bool VariableNumber(const netsnmp_variable_list& v, double& out) {
    switch (v.type) {
        case ASN_INTEGER:
            out = static_cast<double>(*v.val.integer);
            return true;
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS:
            out = static_cast<double>(static_cast<unsigned long>(*v.val.integer) & 0xFFFFFFFFul);
            return true;
        case ASN_COUNTER64:
            out = static_cast<double>(static_cast<std::uint64_t>(v.val.counter64->high) << 32 |
                                      static_cast<std::uint64_t>(v.val.counter64->low & 0xFFFFFFFFul));
            return true;
#ifdef NETSNMP_WITH_OPAQUE_SPECIAL_TYPES
        case ASN_OPAQUE_FLOAT:
            out = static_cast<double>(*v.val.floatVal);
            return true;
        case ASN_OPAQUE_DOUBLE:
            out = *v.val.doubleVal;
            return true;
#endif
        case ASN_OCTET_STR:
            return SnmpTextNumber(std::string(reinterpret_cast<const char*>(v.val.string), v.val_len), out);
        default:  // NoSuchObject, NoSuchInstance, EndOfMibView, addresses, identifiers, NULL
            return false;
    }
}

// net-snmp (built without its own locks) keeps the SNMPv3 users and engine times in process-wide
// tables that opening a session fills: sessions open and close one at a time. Opening an SNMPv3
// session asks the agent for its engine id, so a silent agent holds the others' opening up to its
// time-out; exchanges on open sessions do not wait for each other.
std::mutex sessionTablesMutex;

std::string SessionError(void* session) {
    int libErr = 0, sysErr = 0;
    char* text = nullptr;
    snmp_sess_error(session, &libErr, &sysErr, &text);
    std::string out = text != nullptr ? text : "";
    std::free(text);
    return out;
}

}  // namespace

bool ParseNumericOid(const std::string& text, std::vector<std::uint64_t>& out) {
    out.clear();
    std::size_t i = text.starts_with(".") ? 1 : 0;
    if (i >= text.size()) return false;
    while (i <= text.size()) {
        const std::size_t dot = std::min(text.find('.', i), text.size());
        if (dot == i || dot - i > 10) return false;
        std::uint64_t v = 0;
        for (std::size_t k = i; k < dot; ++k) {
            if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
            v = v * 10 + static_cast<std::uint64_t>(text[k] - '0');
        }
        if (v > 0xFFFFFFFFull) return false;
        out.push_back(v);
        i = dot + 1;
    }
    return out.size() >= 2 && out.size() <= MAX_OID_LEN;
}

bool SnmpTextNumber(const std::string& text, double& out) {
    return rtl::TryStrToFloat(text, out);
}

TSnmpSession::~TSnmpSession() {
    Close();
}

void TSnmpSession::Close() {
    if (session_ == nullptr) return;
    std::lock_guard lock(sessionTablesMutex);
    snmp_sess_close(session_);
    session_ = nullptr;
}

bool TSnmpSession::Open(const TSnmpTarget& t, std::string& error) {
    Close();
    InitLibraryOnce();
    if (t.version == 3 && t.securityLevel == 2 && t.priv == TSnmpPriv::TripleDES) {
        error = "шифрование 3DES не поддерживается библиотекой net-snmp";
        return false;
    }
    netsnmp_session s;
    snmp_sess_init(&s);
    std::string peer = "udp:" + t.host + ":" + rtl::IntToStr(t.port);
    if (t.host.find(':') != std::string::npos) peer = "udp6:[" + t.host + "]:" + rtl::IntToStr(t.port);
    s.peername = peer.data();
    s.timeout = static_cast<long>(t.timeoutMs) * 1000L;
    s.retries = 0;
    const std::string community = rtl::Utf8ToAnsi(t.community);
    const std::string user = rtl::Utf8ToAnsi(t.user);
    const std::string password = rtl::Utf8ToAnsi(t.password);
    const std::string privPassword = rtl::Utf8ToAnsi(t.privPassword);
    const std::string context = rtl::Utf8ToAnsi(t.contextName);
    // The library may keep pointers to the keys until its first exchange: they live with the session.
    std::vector<u_char>& authLocal = authLocal_;
    std::vector<u_char>& privLocal = privLocal_;
    if (t.version != 3) {
        s.version = t.version == 1 ? SNMP_VERSION_2c : SNMP_VERSION_1;
        s.community = const_cast<u_char*>(reinterpret_cast<const u_char*>(community.data()));
        s.community_len = community.size();
    } else {
        s.version = SNMP_VERSION_3;
        s.securityName = const_cast<char*>(user.c_str());
        s.securityNameLen = user.size();
        s.securityLevel = t.securityLevel == 2   ? SNMP_SEC_LEVEL_AUTHPRIV
                          : t.securityLevel == 1 ? SNMP_SEC_LEVEL_AUTHNOPRIV
                                                 : SNMP_SEC_LEVEL_NOAUTH;
        if (!context.empty()) {
            s.contextName = const_cast<char*>(context.c_str());
            s.contextNameLen = context.size();
        }
        const oid* authProto = t.auth == TSnmpAuth::SHA1 ? usmHMACSHA1AuthProtocol : usmHMACMD5AuthProtocol;
        s.securityAuthProto = const_cast<oid*>(authProto);
        s.securityAuthProtoLen = USM_AUTH_PROTO_MD5_LEN;
        if (t.securityLevel >= 1) {
            // A key, when set, stands for the password: the localized key as hexadecimal text.
            if (!t.authKey.empty()) {
                if (!HexBytes(t.authKey, authLocal)) {
                    error = "AuthKey не является шестнадцатеричным ключом";
                    return false;
                }
                s.securityAuthLocalKey = authLocal.data();
                s.securityAuthLocalKeyLen = authLocal.size();
            } else {
                s.securityAuthKeyLen = USM_AUTH_KU_LEN;
                if (password.size() < 8 ||
                    generate_Ku(authProto, USM_AUTH_PROTO_MD5_LEN, reinterpret_cast<const u_char*>(password.data()),
                                password.size(), s.securityAuthKey, &s.securityAuthKeyLen) != SNMPERR_SUCCESS) {
                    error = "пароль аутентификации SNMPv3 короче 8 символов";
                    return false;
                }
            }
        }
        if (t.securityLevel == 2) {
            s.securityPrivProto = const_cast<oid*>(t.priv == TSnmpPriv::AES ? usmAESPrivProtocol : usmDESPrivProtocol);
            s.securityPrivProtoLen = USM_PRIV_PROTO_DES_LEN;
            if (!t.privKey.empty()) {
                if (!HexBytes(t.privKey, privLocal)) {
                    error = "PrivKey не является шестнадцатеричным ключом";
                    return false;
                }
                s.securityPrivLocalKey = privLocal.data();
                s.securityPrivLocalKeyLen = privLocal.size();
            } else {
                s.securityPrivKeyLen = USM_PRIV_KU_LEN;
                if (privPassword.size() < 8 ||
                    generate_Ku(authProto, USM_AUTH_PROTO_MD5_LEN, reinterpret_cast<const u_char*>(privPassword.data()),
                                privPassword.size(), s.securityPrivKey, &s.securityPrivKeyLen) != SNMPERR_SUCCESS) {
                    error = "пароль шифрования SNMPv3 короче 8 символов";
                    return false;
                }
            }
        }
    }
    {
        std::lock_guard lock(sessionTablesMutex);
        session_ = snmp_sess_open(&s);
    }
    if (session_ == nullptr) {
        int libErr = 0, sysErr = 0;
        char* text = nullptr;
        snmp_error(&s, &libErr, &sysErr, &text);
        error = text != nullptr ? text : "snmp_sess_open";
        std::free(text);
        return false;
    }
    return true;
}

bool TSnmpSession::Get(const std::vector<std::vector<std::uint64_t>>& oids, std::vector<TSnmpValue>& values,
                       std::string& error) {
    values.assign(oids.size(), {});
    if (session_ == nullptr) {
        error = "нет сессии";
        return false;
    }
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    std::vector<std::vector<oid>> names;
    for (const auto& o : oids) {
        names.emplace_back(o.begin(), o.end());
        snmp_add_null_var(pdu, names.back().data(), names.back().size());
    }
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(session_, pdu, &response);  // frees pdu
    bool ok = status == STAT_SUCCESS && response != nullptr;
    if (!ok)
        error = status == STAT_TIMEOUT ? "нет ответа" : SessionError(session_);
    else if (response->errstat != SNMP_ERR_NOERROR) {
        error = std::string("ошибка агента: ") + snmp_errstring(static_cast<int>(response->errstat));
        ok = false;
    }
    if (ok) {
        for (std::size_t i = 0; i < names.size(); ++i)
            for (const netsnmp_variable_list* v = response->variables; v != nullptr; v = v->next_variable)
                if (snmp_oid_compare(v->name, v->name_length, names[i].data(), names[i].size()) == 0) {
                    values[i].good = VariableNumber(*v, values[i].value);
                    break;
                }
    }
    if (response != nullptr) snmp_free_pdu(response);
    return ok;
}

}  // namespace tarvik::plg

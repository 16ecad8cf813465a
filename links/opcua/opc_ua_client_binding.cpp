#include "links/opcua/opc_ua_client_binding.h"

namespace tarvik::links {

namespace {

// Texts one after another, one byte (or word) a character; false when they do not fit in the
// buffer.
template <class T>
bool Pack(std::initializer_list<const std::string*> texts, std::vector<T>& buffer, std::size_t extra = 0) {
    std::size_t total = extra;
    for (const auto* t : texts) total += t->size();
    if (total > static_cast<std::size_t>(kUaTextBuffer)) return false;
    buffer.assign(static_cast<std::size_t>(kUaTextBuffer), 0);
    std::size_t at = 0;
    for (const auto* t : texts)
        for (const unsigned char ch : *t) buffer[at++] = static_cast<T>(ch);
    return true;
}

template <class F>
void Bind(plat::TDynLib& lib, F*& f, const char* name) {
    f = lib.Get<F>(name);
}

}  // namespace

std::filesystem::path ProgramDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

bool TOpcUaClientDll::Load(const std::filesystem::path& folder) {
    Free();
    if (!lib_.Load(folder / kOpcUaClientLibraryName)) return false;
    Bind(lib_, create_din_arrays_cli, "create_din_arrays_cli");
    Bind(lib_, create_din_array_tag, "create_din_array_tag");
    Bind(lib_, add_tag_to_cli_with_numeric_dll, "add_tag_to_cli_with_numeric_dll");
    Bind(lib_, add_tag_to_cli_dll, "add_tag_to_cli_dll");
    Bind(lib_, create_new_client_dll, "create_new_client_dll");
    Bind(lib_, Subscriptions_manuallySendPublishRequest_dll, "Subscriptions_manuallySendPublishRequest_dll");
    Bind(lib_, Get_monitor_id_tag_dll, "Get_monitor_id_tag_dll");
    Bind(lib_, Get_is_changed_tag_dll, "Get_is_changed_tag_dll");
    Bind(lib_, Get_type_tag_dll, "Get_type_tag_dll");
    Bind(lib_, Get_status_tag_dll, "Get_status_tag_dll");
    Bind(lib_, Get_bool_val_tag_dll, "Get_bool_val_tag_dll");
    Bind(lib_, Get_int32_val_tag_dll, "Get_int32_val_tag_dll");
    Bind(lib_, Get_double_val_tag_dll, "Get_double_val_tag_dll");
    Bind(lib_, Get_source_timesamp_tag_dll, "Get_source_timesamp_tag_dll");
    Bind(lib_, Get_server_timesamp_tag_dll, "Get_server_timesamp_tag_dll");
    Bind(lib_, write_tag_dll, "write_tag_dll");
    Bind(lib_, write_tag_highlevel_dll, "write_tag_highlevel_dll");
    Bind(lib_, Delete_server_dll, "Delete_server_dll");
    Bind(lib_, Delete_UA_subscription_dll, "Delete_UA_subscription_dll");
    Bind(lib_, UA_getEndpoints_dll, "UA_getEndpoints_dll");
    Bind(lib_, UA_connect_and_browse_dll, "UA_connect_and_browse_dll");
    Bind(lib_, UA_get_bresp_resultssize_dll, "UA_get_bresp_resultssize_dll");
    Bind(lib_, UA_get_bresp_results_referencessize_dll, "UA_get_bresp_results_referencessize_dll");
    Bind(lib_, UA_get_info_ref_dll, "UA_get_info_ref_dll");
    Bind(lib_, UA_free_breq_dll, "UA_free_breq_dll");
    Bind(lib_, UA_free_client_dll, "UA_free_client_dll");
    return true;
}

void TOpcUaClientDll::Free() {
    *this = TOpcUaClientDll{};  // every entry point unbound, the library unloaded
}

std::int32_t TOpcUaClientDll::CreateClient(std::int32_t cli, const std::string& user, const std::string& password,
                                           const std::string& url, bool usePassword) {
    if (!create_new_client_dll) return kUaCreateUnbound;
    std::vector<std::uint8_t> buffer;
    if (!Pack({&user, &password, &url}, buffer)) return kUaTextsTooLong;
    return create_new_client_dll(usePassword ? 1 : 0, cli, 250, static_cast<std::int32_t>(user.size()),
                                 static_cast<std::int32_t>(password.size()), static_cast<std::int32_t>(url.size()), 1,
                                 0, buffer.data(), kUaTextBuffer);
}

bool TOpcUaClientDll::AddTag(std::int32_t cli, std::int32_t tag, std::uint16_t ns, std::int32_t idType,
                             std::uint32_t numeric, const std::string& identifier, const TUaGuidBytes& guid) {
    std::vector<std::uint8_t> buffer;
    if (idType == kUaIdGuid) {
        buffer.assign(guid.begin(), guid.end());
        buffer.resize(static_cast<std::size_t>(kUaTextBuffer), 0);
    } else if (!Pack({&identifier}, buffer) || identifier.size() >= static_cast<std::size_t>(kUaTextBuffer)) {
        return false;  // at most 349 characters
    }
    if (add_tag_to_cli_with_numeric_dll)
        add_tag_to_cli_with_numeric_dll(cli, tag, ns, idType, static_cast<std::int32_t>(numeric),
                                        idType == kUaIdGuid ? 16 : static_cast<std::int32_t>(identifier.size()),
                                        buffer.data(), kUaTextBuffer);
    return true;
}

std::int32_t GetOpcUaEndpoints(TOpcUaClientDll& dll, const std::string& user, const std::string& password,
                               const std::string& url, bool usePassword, std::vector<std::string>& list) {
    if (!dll.UA_getEndpoints_dll) return kUaCreateUnbound;
    std::vector<std::uint16_t> buffer;
    if (!Pack({&user, &password, &url}, buffer)) return kUaTextsTooLong;
    std::int32_t count = 0;
    const std::int32_t result = dll.UA_getEndpoints_dll(
        usePassword ? 1 : 0, static_cast<std::int32_t>(user.size()), static_cast<std::int32_t>(password.size()),
        static_cast<std::int32_t>(url.size()), &count, buffer.data(), kUaTextBuffer);
    if (result != 0) return result;
    const std::int32_t n = buffer[0];
    if (n <= 0 || n >= kUaTextBuffer) return result;
    std::string piece;
    for (std::int32_t i = 2; i < n; ++i) {
        const char ch = static_cast<char>(buffer[static_cast<std::size_t>(i)] & 0xFF);
        if (ch == '&') {
            if (!piece.empty()) list.push_back(piece);
            piece.clear();
        } else {
            piece.push_back(ch);
        }
    }
    if (!piece.empty()) list.push_back(piece);
    return result;
}

std::int32_t ConnectAndBrowseOpcUa(TOpcUaClientDll& dll, const std::string& user, const std::string& password,
                                   const std::string& url, bool usePassword, std::int32_t ns, std::int32_t numeric,
                                   std::int32_t idType, const std::string& identifier, const TUaGuidBytes& guid) {
    if (!dll.UA_connect_and_browse_dll) return kUaCreateUnbound;
    // A GUID node goes as numeric id 4 with a name and the 16 GUID bytes behind it.
    const bool isGuid = idType == kUaIdGuid;
    const std::string id = isGuid && identifier.empty() ? std::string("guid") : identifier;
    std::vector<std::uint16_t> buffer;
    const std::string& idText = isGuid || idType == kUaIdString ? id : std::string();
    if (!Pack({&user, &password, &url, &idText}, buffer, isGuid ? 16 : 0)) return kUaTextsTooLong;
    if (isGuid) {
        const std::size_t at = user.size() + password.size() + url.size() + idText.size();
        for (std::size_t k = 0; k < 16; ++k) buffer[at + k] = guid[k];
    }
    return dll.UA_connect_and_browse_dll(usePassword ? 1 : 0, static_cast<std::int32_t>(user.size()),
                                         static_cast<std::int32_t>(password.size()),
                                         static_cast<std::int32_t>(url.size()), ns, isGuid ? 4 : numeric,
                                         static_cast<std::int32_t>(idText.size()), buffer.data(), kUaTextBuffer);
}

bool DecodeUaReference(const std::int32_t* a, std::size_t size, TUA_ReferenceDescription& ref) {
    std::size_t at = 0;
    bool ok = true;
    auto next = [&]() -> std::int32_t {
        if (at >= size) {
            ok = false;
            return 0;
        }
        return a[at++];
    };
    auto text = [&]() {
        const std::int32_t n = next();
        std::string s;
        if (n < 0 || static_cast<std::size_t>(n) > size - std::min(at, size)) {
            ok = false;
            return s;
        }
        for (std::int32_t i = 0; i < n; ++i) s.push_back(static_cast<char>(next() & 0xFF));
        return s;
    };
    TUA_ReferenceDescription r = ref;
    r.UA_NODEIDTYPE = next();
    r.namespaceIndex = next();
    switch (r.UA_NODEIDTYPE) {
        case 0:
            r.nodeId_numeric = next();
            r.browseName = text();
            r.displayName = text();
            break;
        case 3:
            r.nodeId_identifier_string = text();
            r.browseName = text();
            r.displayName = text();
            break;
        case 4: {
            next();
            r.browseName = text();
            r.displayName = text();
            next();
            const auto d1 = static_cast<std::uint32_t>(next());
            const auto d2 = static_cast<std::uint32_t>(next());
            const auto d3 = static_cast<std::uint32_t>(next());
            r.GUID = {static_cast<std::uint8_t>(d1 >> 24), static_cast<std::uint8_t>(d1 >> 16),
                      static_cast<std::uint8_t>(d1 >> 8),  static_cast<std::uint8_t>(d1),
                      static_cast<std::uint8_t>(d2 >> 8),  static_cast<std::uint8_t>(d2),
                      static_cast<std::uint8_t>(d3 >> 8),  static_cast<std::uint8_t>(d3)};
            for (std::size_t k = 8; k < 16; ++k) r.GUID[k] = static_cast<std::uint8_t>(next());
            r.nodeId_numeric = 4;
            r.nodeId_identifier_string = r.displayName;
            break;
        }
        default: return false;
    }
    if (!ok) return false;
    ref = r;
    return true;
}

std::vector<TUA_ReferenceDescription> ReadUaBrowseResults(TOpcUaClientDll& dll, bool& hasServerFolder,
                                                          std::int32_t* skipped) {
    std::vector<TUA_ReferenceDescription> list;
    hasServerFolder = false;
    if (skipped) *skipped = 0;
    if (!dll.UA_get_bresp_resultssize_dll || !dll.UA_get_bresp_results_referencessize_dll || !dll.UA_get_info_ref_dll)
        return list;
    std::vector<std::int32_t> a(static_cast<std::size_t>(kUaReferenceBuffer));
    const std::int32_t results = dll.UA_get_bresp_resultssize_dll(0);
    for (std::int32_t r = 0; r < results; ++r) {
        const std::int32_t refs = dll.UA_get_bresp_results_referencessize_dll(r);
        for (std::int32_t k = 0; k < refs; ++k) {
            std::int32_t nodeClass = 0;
            std::int32_t dataType = 0;
            std::fill(a.begin(), a.end(), 0);
            TUA_ReferenceDescription ref;
            if (dll.UA_get_info_ref_dll(r, k, &nodeClass, &dataType, kUaReferenceBuffer, a.data(), kUaReferenceBuffer) != 0 ||
                !DecodeUaReference(a.data(), a.size(), ref)) {
                if (skipped) ++*skipped;
                continue;
            }
            ref.UA_NODECLASS_t = nodeClass;
            ref.UA_VARIABLE_TYPE_t = dataType != 0 ? 10 : 0;
            if (ref.UA_NODEIDTYPE == 0 && (ref.nodeId_numeric == 80000 || ref.nodeId_numeric == 80001))
                hasServerFolder = true;
            list.push_back(std::move(ref));
        }
    }
    if (dll.UA_free_breq_dll) dll.UA_free_breq_dll(0);
    return list;
}

}  // namespace tarvik::links

#include "platform/opcda/registry.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace tarvik::plat::opcda {

namespace {

std::string ComputerKey(const std::string& computer) {
    std::size_t from = 0;
    while (from < computer.size() && computer[from] == '\\') ++from;
    std::string key = computer.substr(from);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

struct TRegistry {
    std::mutex mutex;
    std::map<std::string, std::vector<TServerClass>> computers;  // by computer key, in registration order
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

bool FindClass(const std::string& computer, const TGUID& clsid, TServerClass& found) {
    TRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.computers.find(ComputerKey(computer));
    if (it == r.computers.end()) return false;
    for (const TServerClass& c : it->second)
        if (c.clsid == clsid) {
            found = c;
            return true;
        }
    return false;
}

class TServerBrowser final : public IOPCServerList2 {
  public:
    explicit TServerBrowser(std::string computer) : computer_(std::move(computer)) {}
    HRESULT EnumClassesOfCategories(const std::vector<TGUID>& implemented,
                                    std::vector<TGUID>& clsids) override {
        clsids.clear();
        for (const TServerClass& c : RegisteredClasses(computer_)) {
            const bool fits = std::any_of(implemented.begin(), implemented.end(), [&](const TGUID& cat) {
                return std::find(c.categories.begin(), c.categories.end(), cat) != c.categories.end();
            });
            if (fits) clsids.push_back(c.clsid);
        }
        return S_OK;
    }
    HRESULT GetClassDetails(const TGUID& clsid, std::string& progId, std::string& userType,
                            std::string& verIndProgId) override {
        TServerClass c;
        if (!FindClass(computer_, clsid, c)) return REGDB_E_CLASSNOTREG;
        progId = c.progId;
        userType = c.description;
        verIndProgId = c.progId;
        return S_OK;
    }

  private:
    std::string computer_;
};

}  // namespace

void RegisterServerClass(const std::string& computer, TServerClass serverClass) {
    TRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    auto& classes = r.computers[ComputerKey(computer)];
    std::erase_if(classes, [&](const TServerClass& c) { return c.clsid == serverClass.clsid; });
    classes.push_back(std::move(serverClass));
}

void UnregisterServerClass(const std::string& computer, const TGUID& clsid) {
    TRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.computers.find(ComputerKey(computer));
    if (it == r.computers.end()) return;
    std::erase_if(it->second, [&](const TServerClass& c) { return c.clsid == clsid; });
    if (it->second.empty()) r.computers.erase(it);
}

void ClearServerRegistry() {
    TRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    r.computers.clear();
}

HRESULT CLSIDFromProgID(const std::string& computer, const std::string& progId, TGUID& clsid) {
    TRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.computers.find(ComputerKey(computer));
    if (it != r.computers.end())
        for (const TServerClass& c : it->second)
            if (c.progId == progId) {
                clsid = c.clsid;
                return S_OK;
            }
    return CO_E_CLASSSTRING;
}

HRESULT CreateServerInstance(const std::string& computer, const TGUID& clsid,
                             std::shared_ptr<IOPCServer>& server) {
    server.reset();
    TServerClass c;
    if (!FindClass(computer, clsid, c)) return REGDB_E_CLASSNOTREG;
    if (!c.factory) return CO_E_SERVER_EXEC_FAILURE;
    server = c.factory();
    return server ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

std::vector<TServerClass> RegisteredClasses(const std::string& computer) {
    TRegistry& r = Registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.computers.find(ComputerKey(computer));
    return it == r.computers.end() ? std::vector<TServerClass>{} : it->second;
}

HRESULT CreateServerBrowser(const std::string& computer, std::shared_ptr<IOPCServerList2>& browser) {
    browser.reset();
    {
        TRegistry& r = Registry();
        std::lock_guard lock(r.mutex);
        if (!r.computers.contains(ComputerKey(computer))) return REGDB_E_CLASSNOTREG;
    }
    browser = std::make_shared<TServerBrowser>(computer);
    return S_OK;
}

}  // namespace tarvik::plat::opcda

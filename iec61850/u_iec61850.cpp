#include "iec61850/u_iec61850.h"

#include <algorithm>

#include "core/store/store.h"
#include "platform/rtl/text.h"

namespace tarvik::iec61850 {

namespace {

// The index of the element named `name`, appended when missing (exact comparison).
template <class T>
std::int32_t FindOrAdd(std::vector<T>& list, std::int32_t& count, const std::string& name) {
    for (std::size_t k = 0; k < list.size(); ++k)
        if (list[k].Name == name) return static_cast<std::int32_t>(k);
    T added;
    added.Name = name;
    list.push_back(std::move(added));
    count = static_cast<std::int32_t>(list.size());
    return count - 1;
}

// Appends data object `data` to node `node` of device `dev`; its three indices.
struct TPlace {
    std::int32_t dev = 0, node = 0, data = 0;
};
TPlace AddPoint(TIec61850Model& model, const std::string& dev, const std::string& node,
                const std::string& data, std::int32_t nomTx, std::int32_t diskrAnalog) {
    TPlace p;
    p.dev = FindOrAdd(model.Iec61850_Logical_devices, model.Kol_Iec61850_Logical_devices, dev);
    TIec61850_Logical_devices& d = model.Iec61850_Logical_devices[static_cast<std::size_t>(p.dev)];
    p.node = FindOrAdd(d.Iec61850_Logical_nodes, d.Kol_Iec61850_Logical_nodes, node);
    TIec61850_Logical_nodes& n = d.Iec61850_Logical_nodes[static_cast<std::size_t>(p.node)];
    n.Iec61850_datas.push_back({data, nomTx, 0, diskrAnalog});
    n.Kol_Iec61850_datas = static_cast<std::int32_t>(n.Iec61850_datas.size());
    p.data = n.Kol_Iec61850_datas - 1;
    return p;
}

}  // namespace

void BuildIec61850Model(TIec61850Model& model) {
    model = {};
    core::TStore& store = core::Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        core::Tx2& t = store.Tags[n];
        t.iec61850_tag_is =
            !t.iec61850_logic_dev.empty() && !t.iec61850_logic_node.empty() && !t.iec61850_data.empty();
        if (!t.iec61850_tag_is) continue;
        const TPlace p = AddPoint(model, t.iec61850_logic_dev, t.iec61850_logic_node, t.iec61850_data, n,
                                  t.diskr_perem ? 0 : 1);
        t.iec61850_L_DEV = p.dev;
        t.iec61850_L_NODE = p.node;
        t.iec61850_L_DATA = p.data;
    }
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        core::Tx2& t = store.Tags[n];
        t.iec61850_TU_is =
            !t.iec61850_logic_dev.empty() && !t.iec61850_logic_node_w.empty() && !t.iec61850_data_w.empty();
        if (!t.iec61850_TU_is) continue;
        const TPlace p =
            AddPoint(model, t.iec61850_logic_dev, t.iec61850_logic_node_w, t.iec61850_data_w, n, 2);
        t.iec61850_L_DEV = p.dev;
        t.iec61850_L_NODE_Write = p.node;
        t.iec61850_L_DATA_Write = p.data;
    }
}

TIecName MakeIecName(const std::string& text) {
    TIecName name;
    const std::u16string chars = rtl::Utf8ToUtf16(text);
    const std::size_t n = std::min<std::size_t>(chars.size(), kIecNameMaxChars);
    for (std::size_t k = 0; k < n; ++k) name.buffer[k] = static_cast<std::uint8_t>(chars[k] & 0xFF);
    name.length = static_cast<std::int32_t>(n);
    return name;
}

}  // namespace tarvik::iec61850

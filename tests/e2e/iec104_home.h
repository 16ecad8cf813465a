// A tarviksrv home whose IEC 104 station serves `points` single points (object addresses
// 1..points) and `measured` measured values (the addresses after them) under one common address,
// and the master plug-in's signal list for the same layout. The e2e test of the master's
// connections and its bench share it.
#pragma once


#include <filesystem>
#include <memory>
#include <string>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "iec/config/stations.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"
#include "tests/peers/free_port.h"

namespace tarvik::e2e {

struct TIec104Home {
    std::filesystem::path dir;
    int webPort = 0, iecPort = 0;
    int points = 0, measured = 0, commonAddress = 1;
};

// The tag of object address `ioa`: "p<ioa>" for a single point, "m<ioa>" for a measured value.
inline std::string Iec104HomeTag(const TIec104Home& h, int ioa) {
    return (ioa <= h.points ? "p" : "m") + std::to_string(ioa);
}

// Writes main.gpr into a fresh h.dir; the ports are chosen here. False when it was not written.
inline bool WriteIec104Home(TIec104Home& h) {
    std::filesystem::remove_all(h.dir);
    std::filesystem::create_directories(h.dir);
    h.webPort = peers::FreeLoopbackPort();
    h.iecPort = peers::FreeLoopbackPort();
    core::TStore& st = core::Store();
    core::TProjectSettings& ps = core::ProjectSettings();
    st.Reset();
    ps.Reset();
    st.TS_map.resize(static_cast<std::size_t>(h.points) + 2);
    st.TIT_map.resize(static_cast<std::size_t>(h.measured) + 2);
    for (int ioa = 1; ioa <= h.points + h.measured; ++ioa) {
        const bool point = ioa <= h.points;
        core::Tx2& t = st.Tags[++st.Total];
        t.perem = Iec104HomeTag(h, ioa);
        t.slot = core::kSlotInternal;
        t.Text = "0";
        t.MB_TypeReg = point ? 1 : 4;
        t.MB_NomerReg = ioa;
        t.IEC_Type_TS = point ? 1 : 0;
        core::TMBConnections& row = point ? st.TS_map[static_cast<std::size_t>(++st.TS_map_count)]
                                          : st.TIT_map[static_cast<std::size_t>(++st.TIT_map_count)];
        row.Name_Perem = t.perem;
        row.Nomer_Reg = ioa;
        row.Type_Inf_TS = point ? 1 : 0;
    }
    ps.Main_web_enabled = true;
    ps.Main_web_port = h.webPort;
    ps.Slave_address = h.commonAddress;
    ps.IEC104_enabled = true;
    ps.IEC104_port = h.iecPort;
    ps.IEC104_k = 12;
    ps.IEC104_w = 8;
    ps.IEC104_t0 = 30;
    ps.IEC104_t1 = 15;
    ps.IEC104_t2 = 10;
    ps.IEC104_t3 = 20;
    const bool written = core::WriteProjectFileAt(h.dir / "main.gpr", false);
    st.Reset();
    ps.Reset();
    return written;
}

// The master's legacy station entry for 127.0.0.1:h.iecPort and one signal per object of the
// home, signal index = object address - 1.
inline void AddIec104HomeSignals(const TIec104Home& h) {
    static const iec::TTagCategoryList classes(1);
    iec::TIecConfig& config = iec::IecConfig();
    const std::int32_t id = 1001;
    config.IecKpList.Add(std::make_unique<iec::TKpEthernet>(id, id, iec::KpTypeAddr::kpta_KP, "KP", "127.0.0.1",
                                                            h.iecPort));
    for (int ioa = 1; ioa <= h.points + h.measured; ++ioa) {
        const bool point = ioa <= h.points;
        iec::TArmRec* rec = config.IecArmSignals.AddRec(id, point ? iec::SignalType::stTS : iec::SignalType::stTIT,
                                                        Iec104HomeTag(h, ioa), 0);
        rec->SetParam(id, "", h.commonAddress, ioa, 0, 0, nullptr);
        iec::TTagSignal tag;
        tag.Init(Iec104HomeTag(h, ioa), h.commonAddress, ioa,
                 classes.GetPtc(point ? iec::TagCategName::tcn_TS : iec::TagCategName::tcn_TIT),
                 config.IecArmSignals.Count() - 1);
        iec::IecTagSignals().AddTag(tag);
    }
}

inline void ClearIec104HomeSignals() {
    iec::IecTagSignals().Clear();
    iec::IecConfig().IecArmSignals.Clear();
    iec::IecConfig().IecKpList.Clear();
}

}  // namespace tarvik::e2e

// The IEC 101 master plug-in plg_iec101.so: the frame over the poll threads of TIec101Engine,
// its settings file cnf.ini and the exchange log of the threads.
#include <mutex>

#include "plugins/iec/frame/plugin_exports.h"
#include "plugins/iec/iec101plug/engine.h"
#include "plugins/iec/iec101plug/plugin_state.h"

namespace tarvik::iec_master {

namespace {

TIecFrameVariant Variant101() {
    TIecFrameVariant v;
    v.maxTags = 19999;
    v.text = kIec101Text;
    v.comment = "МЭК 60870-5-101 (Приём данных)";
    v.errorLog = "error_iec101.txt";
    return v;
}

class THooks101 : public TIecPluginHooks {
  public:
    void Initialised(const std::string& folder) override {
        iec101plug::TIec101Plugin& p = iec101plug::Iec101Plugin();
        {
            std::lock_guard guard(p.Lock);
            p.HostFolder = folder;
        }
        // The receive time-out until a "Timeoutm230" line of the configuration sets it.
        const iec101plug::TIec101Settings s = p.ReadSettings();
        IecPluginFrame().MutableConfig().ReceiveTimeout = s.ReceiveTimeout;
    }
    void BeforeStart() override {
        iec101plug::TIec101Plugin& p = iec101plug::Iec101Plugin();
        p.Shared.Folder = IecPluginFrame().BaseFolder();
        p.Shared.ReceiveTimeout = IecPluginFrame().Config().ReceiveTimeout;
    }
    void AfterStart() override { iec101plug::Iec101Plugin().StartServices(); }
    void ExchangeLog(bool on) override { iec101plug::Iec101Plugin().Shared.ExchangeLog = on; }
    std::int32_t TickPause() override { return IecPluginFrame().Started() ? 245 : 45; }
};

}  // namespace

TIecFrame& IecPluginFrame() {
    // The plug-in's state first: the poll threads use it until the frame has stopped them.
    static iec101plug::TIec101Plugin& state = iec101plug::Iec101Plugin();
    (void)state;
    static TIecFrame frame{Variant101()};
    static const bool withEngine = [] {
        auto engine = std::make_unique<iec101plug::TIec101Engine>(iec101plug::Iec101Plugin().Shared);
        iec101plug::Iec101Plugin().Engine = engine.get();
        frame.SetEngine(std::move(engine));
        return true;
    }();
    (void)withEngine;
    return frame;
}

TIecPluginHooks& IecPluginHooks() {
    static THooks101 hooks;
    return hooks;
}

}  // namespace tarvik::iec_master

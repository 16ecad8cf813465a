// A driver for tests, built only into the test plug-in: "Driver_Name" "test". Each device has
// the settings "Name_dev" and "Period_ms" and tags {"Name", "Type" (0, 5, 10 or another code),
// "Value", "Step", "Bad"}. Started, one thread per device reports every tag once, then adds each
// tag's "Step" to its value every "Period_ms" (0: never) and reports it, and reports every value
// that the host writes; writes are also logged to test_writes.txt in the plug-in's base folder.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/rtl/numbers.h"
#include "plg/frame/frame.h"

namespace tarvik::plg {
namespace {

struct TTestTag {
    std::int32_t number = 0;  // in the table, from 1
    std::string name;
    std::int32_t type = 10;
    double value = 0;
    double step = 0;
    bool bad = false;
};

struct TTestDevice {
    std::vector<TTestTag> tags;
    int period_ms = 0;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::int32_t, double>> writes;  // (tag number, value)
    bool stop = false;
    std::thread thread;
};

double NumberMember(const TJson& tag, const char* name, double def) {
    const auto it = tag.find(name);
    if (it == tag.end()) return def;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) return rtl::StrToFloatDef(it->get<std::string>(), def);
    return def;
}

class TTestDriver final : public TPlgDriver {
  public:
    TTestDriver() { RegisterPlgDriver(this); }
    ~TTestDriver() override { StopDevices(); }

    const char* DriverName() const override { return "test"; }
    void ClearDevices() override {
        StopDevices();
        devices_.clear();
    }

    std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                             TTagTableBuilder& table) override {
        auto dev = std::make_unique<TTestDevice>();
        dev->period_ms = rtl::StrToIntDef(DeviceParam(device, "Period_ms", "0"), 0);
        const auto tags = device.find("tags");
        std::int32_t count = 0;
        if (tags != device.end() && tags->is_array()) {
            for (const TJson& t : *tags) {
                if (!t.is_object()) continue;
                TTestTag tag;
                tag.name = TextMember(t, "Name");
                tag.type = static_cast<std::int32_t>(NumberMember(t, "Type", 10));
                tag.value = NumberMember(t, "Value", 0);
                tag.step = NumberMember(t, "Step", 0);
                tag.bad = TextMember(t, "Bad") == "True";
                TAll_tags_of_opc entry;
                entry.Name_param = tag.name;
                entry.nomer_dev = nomer_dev;
                entry.nomer_tag_in_dev = static_cast<std::uint64_t>(count++);
                entry.vtDataType_OPC_UA = static_cast<std::uint64_t>(tag.type);
                tag.number = table.AddTag(entry);
                dev->tags.push_back(tag);
            }
        }
        if (start) devices_.push_back(std::move(dev));
        return count;
    }

    void StartDevices() override {
        for (auto& d : devices_) {
            TTestDevice* dev = d.get();
            dev->stop = false;
            dev->thread = std::thread([dev] { Run(*dev); });
        }
    }

    void StopDevices() override {
        for (auto& d : devices_) {
            {
                std::lock_guard lock(d->mutex);
                d->stop = true;
            }
            d->wake.notify_all();
            if (d->thread.joinable()) d->thread.join();
        }
    }

    void WriteTag(std::int32_t tag, std::int32_t ival, bool flag, double fval) override {
        for (auto& d : devices_) {
            for (const TTestTag& t : d->tags) {
                if (t.number != tag) continue;
                AppendDatedLogLine("write " + t.name + " ival=" + rtl::IntToStr(ival) + " fval=" + rtl::FloatToStr(fval) +
                                       " flag=" + (flag ? "1" : "0"),
                                   PlgModule().BaseFolder() + "test_writes.txt");
                const bool whole = t.type == plg_api::kPlgTypeBoolean || t.type == plg_api::kPlgTypeInt32;
                {
                    std::lock_guard lock(d->mutex);
                    d->writes.emplace_back(tag, whole ? ival : fval);
                }
                d->wake.notify_all();
                return;
            }
        }
    }

  private:
    static void Report(const TTestTag& t) {
        if (!PlgModule().DriversRunning()) return;
        PlgModule().UpdateTagValue(t.bad, t.number, t.type, RoundToInt32(t.value), t.value);
    }

    static void Run(TTestDevice& dev) {
        for (const TTestTag& t : dev.tags) Report(t);
        std::unique_lock lock(dev.mutex);
        while (!dev.stop) {
            const auto ready = [&] { return dev.stop || !dev.writes.empty(); };
            bool timedOut = false;
            if (dev.period_ms > 0)
                timedOut = !dev.wake.wait_for(lock, std::chrono::milliseconds(dev.period_ms), ready);
            else
                dev.wake.wait(lock, ready);
            if (dev.stop) break;
            std::vector<TTestTag> changed;
            while (!dev.writes.empty()) {
                const auto [number, value] = dev.writes.front();
                dev.writes.pop_front();
                for (TTestTag& t : dev.tags)
                    if (t.number == number) {
                        t.value = value;
                        t.bad = false;
                        changed.push_back(t);
                    }
            }
            if (timedOut)
                for (TTestTag& t : dev.tags)
                    if (t.step != 0) {
                        t.value += t.step;
                        changed.push_back(t);
                    }
            lock.unlock();
            for (const TTestTag& t : changed) Report(t);
            lock.lock();
        }
    }

    std::vector<std::unique_ptr<TTestDevice>> devices_;
};

TTestDriver test_driver;

}  // namespace
}  // namespace tarvik::plg

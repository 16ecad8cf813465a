#include "core/service/tag_groups.h"

#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include "core/service/services.h"
#include "core/service/shell_calls.h"
#include "core/service/translit.h"
#include "core/store/store.h"
#include "platform/mainloop.h"
#include "platform/rtl/datetime.h"
#include "platform/thread.h"

namespace tarvik::core {
namespace {

// Seconds between two points of a moving average, and the shortest averaging window.
constexpr std::int32_t kAvgPointSeconds = 10;

void AddSubGroup(TTx_groups& group, const Tx2& tag, std::int32_t nomer) {
    TTx_pod_groups sub;
    sub.Name_gr_En = tag.Pod_Group_Eng;
    sub.Name_gr_RUS = tag.Pod_Group;
    sub.Kol_tags_in_group = 1;
    sub.Numbers_tags_in_group = {0, nomer};
    if (group.Tx_pod_groups.empty()) group.Tx_pod_groups.resize(1);  // element 0 unused
    group.Tx_pod_groups.push_back(std::move(sub));
    group.Kol_Pod_group = static_cast<std::int32_t>(group.Tx_pod_groups.size()) - 1;
}

void AddToGroup(TTx_groups& group, const Tx2& tag, std::int32_t nomer) {
    group.Numbers_tags_in_group.push_back(nomer);
    ++group.Kol_tags_in_group;
    if (TTx_pod_groups* sub = FindSubGroup(group, tag.Pod_Group)) {
        sub->Numbers_tags_in_group.push_back(nomer);
        ++sub->Kol_tags_in_group;
        return;
    }
    AddSubGroup(group, tag, nomer);
}

// The sub-group search of FindSubGroup, for a const or a mutable group.
template <class TGroup>
auto* SubGroupOf(TGroup& group, std::string_view name) {
    for (std::int32_t k = 1;
         k <= group.Kol_Pod_group && k < static_cast<std::int32_t>(group.Tx_pod_groups.size()); ++k)
        if (group.Tx_pod_groups[k].Name_gr_RUS == name) return &group.Tx_pod_groups[k];
    return decltype(&group.Tx_pod_groups[0]){nullptr};
}

}  // namespace

const TTx_pod_groups* FindSubGroup(const TTx_groups& group, std::string_view name) {
    return SubGroupOf(group, name);
}

TTx_pod_groups* FindSubGroup(TTx_groups& group, std::string_view name) {
    return SubGroupOf(group, name);
}

void PrepareDebounceAndAverage(Tx2& tag, rtl::TDateTime now) {
    Tdrebezg& d = tag.drebezg;
    tag.tx_avg.is_avg = false;
    d.is_control_drebezg = d.Second > 0 && d.permiss_Count_of_operation > 0 && tag.diskr_perem;
    d.is_bad_value = false;
    d.Last_changed_time_good = now;
    d.Count_of_operation_real = 0;
    d.value_is_blocked = false;
    if (d.Second > 0 && tag.analog_perem) {
        Ttx_avg& avg = tag.tx_avg;
        avg.is_avg = true;
        avg.is_full = false;
        avg.tek_point = 0;
        if (d.Second < kAvgPointSeconds) d.Second = kAvgPointSeconds;
        avg.count_of_points = d.Second / kAvgPointSeconds;
        avg.vals.assign(static_cast<std::size_t>(avg.count_of_points) + 2, 0.0);
        avg.Last_time_recalc = now;
    }
}

namespace {

template <class Field>
std::int32_t FindGroup(std::string_view name, Field field) {
    const TStore& store = Store();
    for (std::int32_t i = 1; i <= store.Group_count; ++i)
        if (store.Groups[i].*field == name) return i;
    return 0;
}

// Nice value of the page builder: below the normal priority, so the pages never slow the
// protocols down.
constexpr int kBuilderNice = 5;

// The mimic page builder: runs the web server's page builder once, at the lower priority, and
// ends.
class Tsvg_create_thread final : public plat::TThread {
  protected:
    void Execute() override {
        // On Linux the nice value of one thread is set through its thread id; lowering it needs no
        // rights, and a failure only leaves the normal priority.
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBuilderNice);
        Services().web->Build_scheme_pages();
    }
};

std::mutex gSvgMutex;
std::unique_ptr<Tsvg_create_thread> gSvgThread;  // guarded by gSvgMutex

}  // namespace

std::int32_t FindGroupByRusName(std::string_view name) {
    return FindGroup(name, &TTx_groups::Name_gr_RUS);
}

std::int32_t FindGroupByEngName(std::string_view name) {
    return FindGroup(name, &TTx_groups::Name_gr_En);
}

void Build_tag_groups() {
    TStore& store = Store();
    for (std::int32_t j = 1; j <= store.Total; ++j) {
        Tx2& tag = store.Tags[j];
        if (!tag.Obj_Rus_Name.empty()) tag.Obj_Eng_Name = Transliterate_rus_lat(tag.Obj_Rus_Name, false);
        tag.Pod_Group_Eng = tag.Pod_Group.empty() ? std::string() : Transliterate_rus_lat(tag.Pod_Group, false);
    }

    store.Groups.assign(1, {});  // element 0 unused
    store.Group_count = 0;
    for (std::int32_t j = 1; j <= store.Total; ++j) {
        const Tx2& tag = store.Tags[j];
        if (tag.Obj_Eng_Name.empty()) continue;
        if (const std::int32_t g = FindGroupByEngName(tag.Obj_Eng_Name); g > 0) {
            AddToGroup(store.Groups[g], tag, j);
            continue;
        }
        TTx_groups group;
        group.Name_gr_En = tag.Obj_Eng_Name;
        group.Name_gr_RUS = tag.Obj_Rus_Name;
        group.Kol_tags_in_group = 1;
        group.Numbers_tags_in_group = {0, j};
        AddSubGroup(group, tag, j);
        store.Groups.push_back(std::move(group));
        store.Group_count = static_cast<std::int32_t>(store.Groups.size()) - 1;
    }

    const rtl::TDateTime now = rtl::Now();
    for (std::int32_t j = 1; j <= store.Total; ++j) PrepareDebounceAndAverage(store.Tags[j], now);
}

// Builds the tag groups, then starts the mimic page builder thread. The thread is owned and
// joined at stop (Join_scheme_thread), so it never outlives the store it reads.
void Start_scheme_thread() {
    Build_tag_groups();
    Join_scheme_thread();  // a previous builder (a second start) ends first
    auto thread = std::make_unique<Tsvg_create_thread>();
    thread->Start();
    std::lock_guard lock(gSvgMutex);
    gSvgThread = std::move(thread);
}

void Join_scheme_thread() {
    std::unique_ptr<Tsvg_create_thread> thread;
    {
        std::lock_guard lock(gSvgMutex);
        thread = std::move(gSvgThread);
    }
    if (thread) thread->WaitFor();
}

}  // namespace tarvik::core

/*
 * Turns alarm, acknowledgement and switch events into archive rows: texts are cut to their column
 * limits and the row is appended to the event queue. Both entry points return at once when the
 * archive is off or has no database, so callers need not check that first.
 */
#include "core/consumers/events_log.h"

#include <utility>

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/archive_queue.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {
namespace {

// Rows are queued only while the archive is on and has a database.
bool ArchiveOn() {
    return ProjectSettings().Archive_enabled && !Store().Archive_dbs.empty();
}

std::string Cut(const std::string& text, int chars) {
    return rtl::Length(text) > chars ? rtl::Copy(text, 1, chars) : text;
}

}  // namespace

void Add_event_to_events_log(const std::string& Group, const std::string& SubGroup, const std::string& Object,
                             rtl::TDateTime Time, const std::string& Message, const std::string& Disp,
                             std::int32_t Importance, std::int32_t Value) {
    if (!ArchiveOn()) return;
    TArchiveEvent e;
    e.time = Time;
    e.group = Cut(Group, kEventGroupChars);
    e.sub_group = Cut(SubGroup, kEventGroupChars);
    e.object = Cut(Object, kEventObjectChars);
    e.message = Cut(Message, kEventMessageChars);
    e.disp = Cut(Disp, kEventGroupChars);
    e.importance = Importance;
    e.value = Value;
    Retro_events().Append(std::move(e));
}

// Describes a discrete tag's switch by the value it holds at the time of the call, while `Time`
// comes from the caller. An unknown tag number adds no row.
void Add_switch_event(std::int32_t Nomer, rtl::TDateTime Time) {
    if (!ArchiveOn()) return;
    const Tx2* tag = Store().TagAt(Nomer);
    if (!tag) return;
    const double value = tag->GetValue().AsFloat;
    // A value other than 0 or 1 leaves the message empty, but the row is still queued.
    std::string message;
    if (value == 1)
        message = tag->Text1.empty() ? "Включение" : tag->Text1;
    else if (value == 0)
        message = tag->Text0.empty() ? "Отключение" : tag->Text0;
    const std::string object = tag->Rus_name.empty() ? tag->perem.Get() : tag->Rus_name;
    TArchiveEvent e;
    e.time = Time;
    e.group = Cut(tag->Obj_Rus_Name, kEventGroupChars);
    e.sub_group = Cut(tag->Pod_Group, kEventGroupChars);
    e.object = Cut(object, kEventObjectChars);
    e.message = Cut(message, kEventMessageChars);
    e.importance = tag->importance;
    // The fraction is dropped, so 2.7 is stored as 2.
    e.value = rtl::Trunc(value);
    Retro_events().Append(std::move(e));
}

}  // namespace tarvik::core

/*
 * Builds INSERT statements for the event log and queues them for the archive. Both public
 * functions first take the SQL form from the first archive database and do nothing when archiving
 * is off or no database is set up. They then shorten the texts and hand columns and values to one
 * helper, which writes the same row to two tables.
 */
#include "core/events_log.h"

#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/archive_queue.h"
#include "core/archive_sql.h"
#include "core/project_settings.h"
#include "core/store.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {
namespace {

// The statement form of the first archive database: its own value quote and date format when
// it has them, else those of its protocol.
bool EventsForm(TArchiveSqlForm& form) {
    const TStore& store = Store();
    if (!ProjectSettings().Archive_enabled || store.Archive_dbs.empty()) return false;
    const Tdatabase_connection_zeos& db = store.Archive_dbs[0];
    form = ArchiveSqlFormOf(db.Protocol);
    if (!db.kav_val.empty()) form.kav_val = db.kav_val;
    if (!db.format_for_reg_date_time.empty()) form.format_for_reg_date_time = db.format_for_reg_date_time;
    return true;
}

std::string Cut(const std::string& text, int chars) {
    // Copy counts from 1, so this keeps the first chars characters.
    return rtl::Length(text) > chars ? rtl::Copy(text, 1, chars) : text;
}

// The same row for events_log and then events_log_last, queued together.
void QueueRow(const TArchiveSqlForm& form, std::string_view columns,
              std::initializer_list<std::string> values) {
    // The quoted list is built once and used in both statements. Its order must match the column
    // string, as nothing here checks that the two agree.
    std::string list;
    for (const std::string& v : values) {
        if (!list.empty()) list += ", ";
        list += SqlQuoteValue(v, form);
    }
    std::vector<std::string> statements;
    for (const char* table : {"events_log", "events_log_last"})
        statements.push_back("INSERT INTO " + std::string(table) + " (" + std::string(columns) +
                             ") VALUES (" + list + ");");
    Retro_events().AppendAll(std::move(statements));
}

}  // namespace

void Add_event_to_events_log(const std::string& Group, const std::string& SubGroup, const std::string& Object,
                             rtl::TDateTime Time, const std::string& Message, const std::string& Disp,
                             std::int32_t Importance, std::int32_t Value) {
    TArchiveSqlForm form;
    if (!EventsForm(form)) return;
    QueueRow(form,
             "millisec_p, dt_p, group_ev, sub_group_ev, object_ev, message_ev, disp_ev, importance, value_ev",
             {rtl::FormatDateTime("zzz", Time), rtl::FormatDateTime(form.format_for_reg_date_time, Time),
              Cut(Group, kEventGroupChars), Cut(SubGroup, kEventGroupChars), Cut(Object, kEventObjectChars),
              Cut(Message, kEventMessageChars), Cut(Disp, kEventGroupChars), rtl::IntToStr(Importance),
              rtl::IntToStr(Value)});
}

// Reads the tag's value at the time of the call, whereas the time is the one passed in. Nothing is
// queued for an unknown tag number. There is no operator column here, so the row has eight fields
// against nine above.
void Add_switch_event(std::int32_t Nomer, rtl::TDateTime Time) {
    TArchiveSqlForm form;
    if (!EventsForm(form)) return;
    const Tx2* tag = Store().TagAt(Nomer);
    if (!tag) return;
    const double value = tag->GetValue().AsFloat;
    std::string message;
    // Other values leave the message empty but still produce a row: 2.7 is logged without text and
    // with value 2.
    if (value == 1)
        message = tag->Text1.empty() ? "Включение" : tag->Text1;
    else if (value == 0)
        message = tag->Text0.empty() ? "Отключение" : tag->Text0;
    // Falls back to the tag's own name when it has no display name.
    const std::string object = tag->Rus_name.empty() ? tag->perem.Get() : tag->Rus_name;
    QueueRow(form, "millisec_p, dt_p, group_ev, sub_group_ev, object_ev, message_ev, importance, value_ev",
             {rtl::FormatDateTime("zzz", Time), rtl::FormatDateTime(form.format_for_reg_date_time, Time),
              Cut(tag->Obj_Rus_Name, kEventGroupChars), Cut(tag->Pod_Group, kEventGroupChars),
              Cut(object, kEventObjectChars), Cut(message, kEventMessageChars),
              rtl::IntToStr(tag->importance), rtl::IntToStr(rtl::Trunc(value))});
}

}  // namespace tarvik::core

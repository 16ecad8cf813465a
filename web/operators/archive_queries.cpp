/*
 * Answers archive requests by turning the query into SQL, running it on a shared read connection
 * and writing the rows as JSON lines. Web_archive_json drives the path: it holds a read slot,
 * opens the connection, picks the SQL form of the database, builds the statement and formats the
 * result. Lines are added only once the result is in or there is nothing to ask, so an empty list
 * tells the caller that the database was not reached. Builders signal "nothing to ask" with an
 * empty statement, and other failures leave as exceptions.
 */
#include "web/operators/archive_queries.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/archive/archive_read.h"
#include "core/consumers/history_files.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/store_text.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "web/operators/request_text.h"
#include "web/operators/tag_access.h"
#include "web/operators/tag_functions.h"

namespace tarvik::web {

namespace {

// This is 65 days less 65 milliseconds. A range that starts further back than this is read from
// events_log, a later one from events_log_last.
constexpr rtl::TDateTime kEventsRecentDays = 65 * (1.0 - 1.0 / rtl::kMSecsPerDay);
constexpr rtl::TDateTime kTenMinutes = 10 * rtl::kOneMinute;

// A date or time part of the query: the integer, or `fallback` when the text is not one.
int RangePart(std::string_view query, const char* key, const std::string& def, int fallback) {
    // There are two defaults: def is the text handed to GetParamVal, and fallback replaces a text
    // that is not an integer. So "p_mounth=abc" gives month 1, not the month of the default date.
    return rtl::StrToIntDef(GetParamVal(query, key, def), fallback);
}

// The suffix chooses which end of the range is read: "" reads p_year, p_mounth and so on, "_to"
// reads p_year_to, p_mounth_to. The numbers passed in are the defaults for keys of that end.
rtl::TDateTime RangeEnd(std::string_view query, const char* suffix, int y, int mo, int d, int h, int mi, int s) {
    // Returns a temporary string; its c_str() stays valid until the end of the RangePart call it
    // is passed to, and must not be kept longer.
    const auto key = [&](const char* part) { return std::string(part) + suffix; };
    const int year = RangePart(query, key("p_year").c_str(), rtl::IntToStr(y), 2019);
    const int month = RangePart(query, key("p_mounth").c_str(), rtl::IntToStr(mo), 1);
    const int day = RangePart(query, key("p_day").c_str(), rtl::IntToStr(d), 1);
    const int hour = RangePart(query, key("p_Hour").c_str(), rtl::IntToStr(h), 0);
    const int minute = RangePart(query, key("p_Min").c_str(), rtl::IntToStr(mi), 0);
    const int second = RangePart(query, key("p_Sec").c_str(), rtl::IntToStr(s), 0);
    rtl::TDateTime date = 0, time = 0;
    // Out-of-range parts are not rolled over into the next month or day: 30 February throws and
    // the message shows the parts as they were read.
    if (!rtl::TryEncodeDate(year, month, day, date) || !rtl::TryEncodeTime(hour, minute, second, 0, time))
        throw std::invalid_argument("Неверная дата или время " + rtl::IntToStr(day) + "." + rtl::IntToStr(month) +
                                    "." + rtl::IntToStr(year) + " " + rtl::IntToStr(hour) + ":" +
                                    rtl::IntToStr(minute) + ":" + rtl::IntToStr(second));
    // A TDateTime counts days and holds the time as a fraction, so the sum joins both: 12:00 adds
    // 0.5.
    return date + time;
}

// The range limits go into the statement as quoted literals, so their text must follow the date
// format that the database's form prescribes.
std::string SqlTime(rtl::TDateTime t, const core::TArchiveSqlForm& form) {
    return core::SqlQuoteValue(rtl::FormatDateTime(form.format_for_date_time, t), form);
}

// BETWEEN includes both ends, so a row stamped exactly at range.to is part of the answer.
std::string Between(const TArchiveRange& range, const core::TArchiveSqlForm& form, const std::string& column) {
    return column + " BETWEEN " + SqlTime(range.from, form) + " AND " + SqlTime(range.to, form);
}

// The tag of a name, or nullptr.
const core::Tx2* TagByName(const std::string& name) {
    // Tag numbers start at 1; a result of 0 or less means that no tag has this name. The pointer
    // refers into the store, not to a copy.
    const std::int32_t n = core::FindNomerPeremByName(name);
    return n > 0 ? &core::Store().Tags[n] : nullptr;
}

// The form of the archive database that the read connections serve.
core::TArchiveSqlForm ArchiveForm() {
    const core::TStore& store = core::Store();
    core::TArchiveSqlForm form;
    // Without a configured archive the default form is returned, so callers need no check of their
    // own.
    if (store.Archive_dbs.empty()) return form;
    const core::Tdatabase_connection_zeos& db = store.Archive_dbs[0];
    form = core::ArchiveSqlFormOf(db.Protocol);
    // The protocol gives the base form; the quote character and date format from the settings
    // replace its values only when they are filled in.
    if (!db.kav_val.empty()) form.kav_val = db.kav_val;
    if (!db.format_for_date_time.empty()) form.format_for_date_time = db.format_for_date_time;
    return form;
}

// With this flag a null cell is written as an empty text, without it as the text null.
bool NullEmpty(std::string_view query) { return query.find("p_null=empty") != std::string_view::npos; }

// The three digits of a millisec_p text ("7", "250", "250.0"); "000" for anything else.
std::string ThreeDigits(const std::optional<std::string>& text) {
    double ms = 0;
    // A non-finite number is set back to 0 because it has no meaningful rounding.
    if (!text || !rtl::TryStrToFloat(*text, ms) || !std::isfinite(ms)) ms = 0;
    // Rounding can reach 1000, as with "999.7"; the clamp makes that 999 so the result never grows
    // to four digits. "7" becomes "007".
    const auto v = std::clamp<std::int64_t>(rtl::Round(ms), 0, 999);
    return std::string(v < 10 ? "00" : v < 100 ? "0" : "") + rtl::IntToStr(v);
}

// How the date-times of a document are written.
enum class TTimeForm { kDotted, kDottedSeconds, kIso };

// A value that does not read as a date-time is returned unchanged. With msFromColumn the fraction
// comes from ms3: 29 February 2020 10:00:05 with "007" in the kIso form gives
// "2020-02-29T10:00:05.007".
std::string TimeText(std::string_view value, TTimeForm form, bool msFromColumn, const std::string& ms3) {
    const auto dt = core::SqlDateTimeValue(value);
    if (!dt) return std::string(value);
    switch (form) {
        case TTimeForm::kDottedSeconds: return rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss", *dt);
        case TTimeForm::kDotted:
            return msFromColumn ? rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss", *dt) + "." + ms3
                                : rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", *dt);
        case TTimeForm::kIso:
            return rtl::FormatDateTime("yyyy-mm-dd", *dt) + "T" +
                   (msFromColumn ? rtl::FormatDateTime("hh:nn:ss", *dt) + "." + ms3
                                 : rtl::FormatDateTime("hh:nn:ss.zzz", *dt));
    }
    return std::string(value);
}

// Names are compared without regard to case. The -1 for a missing column may be passed on to Cell,
// which answers it with nullopt.
int ColumnIndex(const core::TSqlTable& table, std::string_view name) {
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (rtl::SameText(table.columns[i].name, name)) return static_cast<int>(i);
    return -1;
}

// A missing column, a short row and a null cell all look the same to the caller: nullopt.
std::optional<std::string> Cell(const core::TSqlRow& row, int column) {
    return column >= 0 && static_cast<std::size_t>(column) < row.size() ? row[static_cast<std::size_t>(column)]
                                                                         : std::nullopt;
}

// The error line of a failed document, as the answer's text.
[[noreturn]] void FailWith(const std::string& error, const std::string& sql) {
    throw TArchiveQueryError(rtl::TimeToStr(rtl::Now()) + " " + "   Error = " + error + ". SQL Query = " + sql);
}

// One slot of the read connections, held for the lifetime of this object.
class TReadSlot {
  public:
    // First tries the slots in turn without waiting and keeps the first free one. slot_ and token_
    // are set together, because the destructor releases the lock with exactly this token.
    TReadSlot() {
        const std::int32_t count = core::Archive_read_count();
        for (std::int32_t i = 0; i < count && !slot_; ++i) {
            auto s = core::Archive_read_connection(i);
            if (!s) continue;
            if (const auto token = s->lock.TryAcquire(); token != plat::TLeaseLock::kNoLease) slot_ = s, token_ = token;
        }
        // With no slots at all slot_ stays null, and Connection then reports that there is no
        // database.
        if (slot_ || count < 1) return;
        // Every slot is busy: queue on slot 0. The lock is never taken over: the connection
        // serves one thread at a time, and its own time-outs bound the holder.
        slot_ = core::Archive_read_connection(0);
        if (slot_) token_ = slot_->lock.Acquire(0);
    }
    ~TReadSlot() {
        if (slot_) slot_->lock.Release(token_);
    }
    // A copy would release the same lock token a second time.
    TReadSlot(const TReadSlot&) = delete;
    TReadSlot& operator=(const TReadSlot&) = delete;

    // The open connection, or nullptr when the database cannot be reached.
    core::TSqlConnection* Connection() {
        if (!slot_) return nullptr;
        core::TSqlConnection& c = slot_->connection;
        // Connected() alone is not taken as proof that the server still answers, so an idle
        // connection is pinged before use and opened again when that fails.
        if (c.Connected() && c.Ping()) return &c;
        try {
            c.Open();
        } catch (const core::TSqlError&) {
            // An unreachable database is not an error line here: the null ends in a document
            // without lines.
            return nullptr;
        }
        return &c;
    }

  private:
    std::shared_ptr<core::TArchiveReadConnection> slot_;
    plat::TLeaseLock::TToken token_ = plat::TLeaseLock::kNoLease;
};

std::string Head(const std::string& key, const std::string& text, const char* end = ",") {
    return "\"" + key + "\":" + JsonText(text) + end;
}

// The change documents' opening lines.
void ChgHead(const TArchiveSql& q, TLines& lines) {
    // The unit is part of name_ru only, as in "Level (m)"; name_ru_clear carries the name without
    // it.
    const std::string shown = q.unit.empty() ? q.rus_name : q.rus_name + " (" + q.unit + ")";
    lines.push_back("{" + Head("name_en", q.tag));
    lines.push_back(Head("name_ru", core::ReplaceBadCharsInName(shown, true)));
    lines.push_back(Head("name_ru_clear", core::ReplaceBadCharsInName(q.rus_name, true)));
    lines.push_back("\"data\":[");
}

struct TDocumentForm {
    int decimals = 2;
    TTimeForm time = TTimeForm::kDotted;
    bool msFromColumn = false;  // the fraction of a second is the row's millisec_p
    bool renameFields = false;  // field names through ReplaceBadCharsInName
};

// Decides by document name and dialect how the cells are written. Names not mentioned keep two
// decimals and dotted times with milliseconds.
TDocumentForm FormOf(const std::string& name, core::TSqlDialect dialect) {
    TDocumentForm f;
    const bool chart = name == "chart_chg_all" || name == "chart_chg_z";
    if (chart || name == "chart_z") f.decimals = 3;
    if (name == "arch_ev") f.decimals = 0;
    if (chart) {
        f.time = TTimeForm::kIso;
        // On these two databases the chart's milliseconds are taken from millisec_p; on others the
        // fraction in the date-time itself is used.
        f.msFromColumn = dialect == core::TSqlDialect::MySql || dialect == core::TSqlDialect::Postgres;
    } else if (name == "arch_z") {
        f.time = TTimeForm::kDottedSeconds;
    } else {
        // Events are read with bound parameters, whose date-times carry no fraction: the row's
        // millisec_p gives it on every database.
        f.msFromColumn = dialect == core::TSqlDialect::MySql || name == "arch_ev";
    }
    f.renameFields = name == "arch_chg_z" || name == "arch_z";
    return f;
}

std::string FieldValue(const core::TSqlColumn& column, const std::optional<std::string>& value,
                       const TDocumentForm& f, const std::string& ms3, bool nullEmpty) {
    // Nulls are settled before the column kind is looked at, so the conversions below always have
    // a text to work on.
    if (!value) return nullEmpty ? std::string() : "null";
    switch (column.kind) {
        case core::TSqlKind::DateTime: return TimeText(*value, f.time, f.msFromColumn, ms3);
        case core::TSqlKind::Floating: {
            double v = 0;
            // With two decimals 3.14159 becomes "3.14". A text in a floating column that is not a
            // finite number falls through to the plain text form.
            if (rtl::TryStrToFloat(*value, v) && std::isfinite(v)) return rtl::FormatFixed(v, f.decimals);
            return core::StripQuotesStarsBackticks(*value);
        }
        default: return core::StripQuotesStarsBackticks(*value);
    }
}

// The rows of the result as the document's lines.
void RowLines(const std::string& name, const core::TSqlTable& table, core::TSqlDialect dialect, bool nullEmpty,
              TLines& lines) {
    const TDocumentForm f = FormOf(name, dialect);
    // The positions are looked up once for the whole table, and -1 marks a column that the
    // statement did not select, as for events without quality_p.
    const int msColumn = ColumnIndex(table, "millisec_p");
    const int quality = ColumnIndex(table, "quality_p");
    const int dt = ColumnIndex(table, "dt_p");
    const int val = ColumnIndex(table, "val_p");
    const bool chart = name == "chart_chg_all" || name == "chart_chg_z";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const core::TSqlRow& row = table.rows[r];
        const std::string ms3 = ThreeDigits(Cell(row, msColumn));
        // Quality 0 marks a value that must not be shown as a measurement. A missing or null
        // quality counts as not bad.
        const bool bad = Cell(row, quality).value_or("") == "0";
        std::string line = "{";
        if (name == "arch_chg_z") {
            // Here dt and val index the columns directly, so the arch_chg_z statement must keep
            // selecting both dt_p and val_p; a -1 would be out of range.
            line += "\"Время\":" + JsonText(FieldValue(table.columns[static_cast<std::size_t>(dt)], Cell(row, dt), f,
                                                       ms3, nullEmpty));
            const std::string value =
                bad ? (nullEmpty ? std::string() : "null")
                    : FieldValue(table.columns[static_cast<std::size_t>(val)], Cell(row, val), f, ms3, nullEmpty);
            line += ",\"Значение\":" + JsonText(value);
        } else {
            for (std::size_t c = 0; c < table.columns.size(); ++c) {
                const std::string& column = table.columns[c].name;
                const std::string field = f.renameFields ? core::ReplaceBadCharsInName(column, true) : column;
                // Only the value of a bad row is blanked; its time stays, so the chart keeps the
                // point's place. This null is written even with p_null=empty, unlike in
                // arch_chg_z.
                const bool nulled = chart && bad && static_cast<int>(c) == val;
                const std::string value = nulled ? "null" : FieldValue(table.columns[c], row[c], f, ms3, nullEmpty);
                if (c > 0) line += ",";
                line += JsonText(field) + ":" + JsonText(value);
            }
        }
        line += r + 1 < table.rows.size() ? "}," : "}";
        lines.push_back(std::move(line));
    }
}

TArchiveSql BuildSql(const std::string& name, std::string_view query, int item, const core::TArchiveSqlForm& form) {
    // The clock is read once, so the default range and the choice between recent and older tables
    // rest on the same moment.
    const rtl::TDateTime now = rtl::Now();
    if (name == "arch_z" || name == "chart_z") return Web_sql_ar(name, query, form, now);
    if (name == "arch_ev") return Web_sql_events(query, form, now);
    // Any name not handled above gets the change statement, so a new kind of document needs its
    // own branch before this line.
    return Web_sql_chg(name, query, item, form, now);
}

}  // namespace

TArchiveRange Web_query_range(std::string_view query, bool periodic, rtl::TDateTime now) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(now, y, mo, d, h, mi, s, ms);
    int fy, fmo, fd;
    // floor drops the time of day. On 29 February 2020 at 10:00 a periodic range starts on 28
    // February, the others on 29 February, both at 00:00:00.
    rtl::DecodeDate(periodic ? std::floor(now) - 1 : std::floor(now), fy, fmo, fd);
    int ty, tmo, td;
    rtl::DecodeDate(periodic ? now : now + kTenMinutes, ty, tmo, td);
    TArchiveRange range;
    range.from = RangeEnd(query, "", fy, fmo, fd, 0, 0, 0);
    range.to = RangeEnd(query, "_to", ty, tmo, td, h, mi, periodic ? s : 59);
    return range;
}

TArchiveSql Web_sql_chg(const std::string& name, std::string_view query, int item, const core::TArchiveSqlForm& form,
                        rtl::TDateTime now) {
    TArchiveSql q;
    const std::vector<std::string> items = ParsePhpArray(query);
    // A negative item means the first one. It is replaced before the cast, which would otherwise
    // turn -1 into a huge index.
    const std::size_t index = item < 0 ? 0 : static_cast<std::size_t>(item);
    // An item beyond the list, like an unknown tag below, returns an empty statement rather than
    // an error.
    if (index >= items.size()) return q;
    const core::Tx2* tag = TagByName(items[index]);
    if (!tag) return q;
    const TTagTexts texts = GetTagTexts(*tag);
    // The names travel with the statement because the result rows hold only the tag's id, while
    // ChgHead needs them for the heading.
    q.tag = tag->perem.str();
    q.rus_name = texts.Rus_name;
    q.unit = texts.unit_of_measure;
    const TArchiveRange range = Web_query_range(query, false, now);
    // The archive writer sets the tag's archive id when it reads the schema, while queries may run.
    const std::int32_t id =
        std::atomic_ref<std::int32_t>(const_cast<core::Tx2*>(tag)->id_p).load(std::memory_order_relaxed);
    // Only arch_chg_z leaves out the rows with periodik_p other than 0. On MySQL the milliseconds
    // are read from their own column, so that column must also order the rows within one second.
    q.sql = "SELECT millisec_p, dt_p, id_p, quality_p, val_p FROM " + core::ChgTableName(id) + " WHERE " +
            Between(range, form, "dt_p") + " AND id_p = " + rtl::IntToStr(id) +
            (name == "arch_chg_z" ? " AND periodik_p = 0" : "") + " ORDER BY dt_p" +
            (form.dialect == core::TSqlDialect::MySql ? ", millisec_p" : "");
    return q;
}

TArchiveSql Web_sql_events(std::string_view query, const core::TArchiveSqlForm& form, rtl::TDateTime now) {
    TArchiveSql q;
    const TArchiveRange range = Web_query_range(query, false, now);
    // The start alone decides: a range that begins before the limit is read wholly from
    // events_log, even if it ends today.
    const char* table = range.from < now - kEventsRecentDays ? "events_log" : "events_log_last";
    std::string group = GetParamVal(query, "group", "all_groups");
    // Events are matched by the group's Russian name, so a known English name is translated first.
    // An unknown name is used as it came.
    if (const std::int32_t g = GroupNumberByEngName(group); g > 0) group = GetNameGroupRUS(g);
    const std::string object = GetParamVal(query, "object", "all_objects");
    q.sql = std::string("SELECT millisec_p, dt_p, group_ev, object_ev, message_ev, importance, value_ev FROM ") +
            table + " WHERE " + Between(range, form, "dt_p");
    // An object takes precedence: when the query names both, the group is ignored. Thus at most
    // one placeholder and one parameter are added, always together.
    if (!object.empty() && object != "all_objects") {
        const core::Tx2* tag = TagByName(object);
        const std::string shown = tag ? GetTagTexts(*tag).Rus_name : std::string();
        q.sql += " AND object_ev = :object";
        // Events are matched by the tag's display name. When the tag is unknown or has no display
        // name, the text of the query is searched for as given.
        q.params.push_back(shown.empty() ? object : shown);
    } else if (group != "all_groups") {
        q.sql += " AND group_ev = :grp";
        q.params.push_back(group);
    }
    q.sql += " ORDER BY dt_p, millisec_p";
    return q;
}

// Works in three steps: choose the archive, collect one table and column per known tag, then write
// a plain SELECT for one column or a join for several.
TArchiveSql Web_sql_ar(const std::string& name, std::string_view query, const core::TArchiveSqlForm& form,
                       rtl::TDateTime now) {
    TArchiveSql q;
    const core::TStore& store = core::Store();
    // Entries start at 1, so the last valid index is size minus one. The smaller bound keeps
    // Retro[i] in range, and an empty list gives -1 and so no statement.
    const std::int32_t retroCount = std::min<std::int32_t>(store.Retro_count, static_cast<std::int32_t>(store.Retro.size()) - 1);
    if (retroCount < 1) return q;
    const auto archiveName = [&](std::int32_t i) {
        // An archive is named by its interval and type: interval 60 and type 1 give "60_1", which
        // is what "retro" is compared with.
        return rtl::IntToStr(store.Retro[i].Interval_arch) + "_" + rtl::IntToStr(store.Retro[i].type_arch);
    };
    const std::string retro = GetParamVal(query, "retro", archiveName(1));
    // Stays 1 when no archive matches, so an unknown name reads the first archive.
    std::int32_t archive = 1;
    for (std::int32_t i = 1; i <= retroCount; ++i)
        if (archiveName(i) == retro) {
            archive = i;
            break;
        }
    const core::Tretrospektiva& a = store.Retro[archive];
    const TArchiveRange range = Web_query_range(query, true, now);
    // Time_storage_last is in days here: with 30, a range that starts 10 days ago uses the recent
    // tables, one that starts 40 days ago the others. One choice holds for all columns.
    const bool recent = !(range.from < now - a.Time_storage_last);

    struct TColumn {
        std::string table, column, label;
    };
    std::vector<TColumn> columns;
    for (const std::string& item : ParsePhpArray(query)) {
        const core::Tx2* tag = TagByName(item);
        // Unknown tags are dropped, and the remaining ones are still answered.
        if (!tag) continue;
        const TTagTexts texts = GetTagTexts(*tag);
        std::string label = core::ReplaceBadCharsInName(texts.Rus_name, false);
        // A column needs a label, so the tag's own name stands in when the display name is empty.
        if (label.empty()) label = tag->perem.str();
        if (name == "chart_z" && !texts.unit_of_measure.empty())
            label += " (" + core::ReplaceBadCharsInName(texts.unit_of_measure, false) + ")";
        columns.push_back({core::SqlQuoteIdent(core::PeriodicTableName(a.Interval_arch, a.type_arch,
                                                                       tag->nomer_table_zeos, recent),
                                               form),
                           core::SqlQuoteIdent(tag->perem.str(), form), core::SqlQuoteAlias(label, form)});
    }
    if (columns.empty()) return q;
    const std::string timeLabel = core::SqlQuoteAlias(name == "arch_z" ? "Дата/Время" : "Время", form);
    const std::string when = Between(range, form, "dt_p");
    // A single tag needs no join and is selected straight from its table.
    if (columns.size() == 1) {
        const TColumn& c = columns[0];
        q.sql = "SELECT dt_p AS " + timeLabel + ", " + c.column + " AS " + c.label + " FROM " + c.table + " WHERE " +
                when + " ORDER BY dt_p";
        return q;
    }
    // Postgres needs an ON right after each joined table. For the other dialects the conditions
    // are gathered into one ON at the end: a0 INNER JOIN a1 INNER JOIN a2 ON a1.dt_p = a0.dt_p AND
    // a2.dt_p = a0.dt_p.
    const bool postgres = form.dialect == core::TSqlDialect::Postgres;
    std::string select = "SELECT a0.dt_p AS " + timeLabel;
    std::string from = " FROM ";
    std::string on;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        const TColumn& c = columns[k];
        const std::string alias = "a" + rtl::IntToStr(static_cast<std::int64_t>(k));
        select += ", " + alias + "." + c.column + " AS " + c.label;
        if (k > 0) from += " INNER JOIN ";
        // The range is applied inside each subquery, before the join. As the join is an inner one,
        // only times present for every tag give a row.
        from += "(SELECT dt_p, " + c.column + " FROM " + c.table + " WHERE " + when + ") " + alias;
        // The first subquery is the one the others are compared with, so it has no condition.
        if (k == 0) continue;
        const std::string condition = alias + ".dt_p = a0.dt_p";
        if (postgres) {
            from += " ON " + condition;
        } else {
            on += (on.empty() ? " ON " : " AND ") + condition;
        }
    }
    q.sql = select + from + on + " ORDER BY a0.dt_p";
    return q;
}

std::string Web_dataset_columns_json(const core::TSqlTable& table, std::string_view quoted) {
    int quotedColumn = ColumnIndex(table, quoted);
    // A name that matches no column falls back to column 0, which in the statements of Web_sql_ar
    // is the time.
    if (quotedColumn < 0) quotedColumn = 0;
    std::string out = "[\r\n";
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        out += "[" + JsonText(table.columns[c].name) + ",";
        // Turns the table on its side: rows (t1, 5) and (t2, 6) become ["time","t1","t2"] and
        // ["value",5,6]. Each row must have a cell for each column.
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            if (r > 0) out += ",";
            const std::optional<std::string>& v = table.rows[r][c];
            if (!v) {
                out += "null";
                continue;
            }
            std::string text = *v;
            if (table.columns[c].kind == core::TSqlKind::DateTime) {
                text = TimeText(text, TTimeForm::kDottedSeconds, false, "");
            } else if (const auto comma = text.find(','); comma != std::string::npos) {
                // A decimal comma becomes a point before the number test below, so "12,5" is
                // written as the number 12.5.
                text[comma] = '.';
            }
            // Values are numbers, except in the quoted column; a text that is no number is
            // quoted too, so the document stays JSON.
            out += static_cast<int>(c) == quotedColumn || !IsJsonNumber(text) ? JsonText(text) : text;
        }
        out += c + 1 < table.columns.size() ? "],\r\n" : "]\r\n";
    }
    return out + "  ]";
}

void Web_archive_json(const std::string& name, std::string_view query, TLines& lines, int item) {
    // Held until the function ends, so the connection stays ours through the query and the
    // formatting; the destructor frees it on each return and throw.
    TReadSlot slot;
    core::TSqlConnection* connection = slot.Connection();
    if (!connection) return;  // no archive, or it cannot be reached: 404
    const core::TArchiveSqlForm form = ArchiveForm();
    TArchiveSql q;
    try {
        q = BuildSql(name, query, item, form);
    } catch (const std::exception& e) {
        // q has not been assigned when BuildSql throws, so the error line carries the reason with
        // an empty statement.
        FailWith(e.what(), q.sql);
    }
    const bool chart = name == "chart_chg_all" || name == "chart_chg_z";
    if (q.sql.empty()) {
        // chart_chg_z answers an empty array here. The other documents answer an object with empty
        // data, which chart_chg_all can place in its array as one item.
        if (name == "chart_chg_z") {
            lines.push_back("[]");
            return;
        }
        lines.push_back("{" + Head("name_en", q.tag));
        lines.push_back(Head("name_ru", q.rus_name));
        lines.push_back("\"data\":[]}");
        return;
    }
    core::TSqlTable table;
    try {
        table = connection->QueryTable(q.sql, q.params);
    } catch (const core::TSqlError& e) {
        if (e.connectionLost()) {
            connection->Close();  // opened again by the next document
            return;
        }
        // A statement that fails on a live connection is reported with its text; only a lost
        // connection ends in an empty document.
        FailWith(e.what(), q.sql);
    }
    // This document is laid out by column, so it bypasses the row formatting below.
    if (name == "chart_z") {
        lines.push_back(Web_dataset_columns_json(table, ""));
        return;
    }
    if (chart) {
        ChgHead(q, lines);
    } else {
        lines.push_back("[");
    }
    RowLines(name, table, connection->Dialect(), NullEmpty(query), lines);
    lines.push_back("]");
    if (chart) lines.push_back("}");
}

void Web_chart_chg_all_json(std::string_view query, TLines& lines) {
    const std::size_t count = ParsePhpArray(query).size();
    // Gathered apart from lines, so that a connection lost at a later item leaves the caller's
    // list untouched instead of half an array.
    TLines all{"["};
    for (std::size_t k = 0; k < count; ++k) {
        TLines one;
        Web_archive_json("chart_chg_all", query, one, static_cast<int>(k));
        if (one.empty()) return;  // the database cannot be reached: 404
        // The comma is decided by position, which works because each item that gets here has added
        // at least one line.
        if (k > 0) all.push_back(",");
        all.insert(all.end(), one.begin(), one.end());
    }
    all.push_back("]");
    lines.insert(lines.end(), all.begin(), all.end());
}

void Web_grafik_prop_json(TLines& lines) {
    // The setting is sent as the text "true" or "false" in quotes, not as a JSON boolean.
    lines.push_back(std::string("{ \"grafik_zoom\":\"") + (core::ProjectSettings().Chart_zoom ? "true" : "false") +
                    "\"}");
}

}  // namespace tarvik::web

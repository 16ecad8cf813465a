#include "web/operators/tag_documents.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

#include "core/consumers/alarms.h"
#include "core/store/store.h"
#include "core/store/store_text.h"
#include "platform/rtl/numbers.h"
#include "web/operators/tag_access.h"
#include "web/operators/tag_functions.h"
#include "web/operators/tag_lines_cache.h"

namespace tarvik::web {

using core::Store;

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kValueDecimals = 2;

// The name after its prefix (the caller has checked the prefix).
std::string_view After(std::string_view name, std::string_view prefix) {
    return name.substr(prefix.size());
}

// Where the lines of a value document go: a list of lines, or one text in which each line is
// ended by CR LF (a document of every tag is built in one buffer that way).
class TLineSink {
  public:
    explicit TLineSink(TLines& lines) : lines_(&lines) {}
    explicit TLineSink(std::string& text) : text_(&text) {}

    // The buffer to write the next line into; EndLine() closes the line.
    std::string& Line() {
        if (text_) return *text_;
        line_.clear();
        return line_;
    }
    void EndLine() {
        if (text_)
            *text_ += kCrLf;
        else
            lines_->push_back(line_);
    }
    void Add(std::string_view line) {
        Line() += line;
        EndLine();
    }
    // Removes the "," that ends the last line, when it ends so.
    void DropLastComma() {
        if (text_) {
            if (text_->ends_with(",\r\n")) text_->erase(text_->size() - 3, 1);
        } else if (!lines_->empty() && lines_->back().ends_with(',')) {
            lines_->back().pop_back();
        }
    }

  private:
    TLines* lines_ = nullptr;
    std::string* text_ = nullptr;
    std::string line_;
};

// `        "<name>": "<value>"` (the value bare unless quoted) in one step, for texts that need
// no escaping.
void AppendPlainLine(std::string& out, std::string_view name, bool quoted, std::string_view value) {
    const std::size_t start = out.size();
    out.resize(start + 12 + name.size() + (quoted ? 2 : 0) + value.size());
    char* p = out.data() + start;
    std::memcpy(p, "        \"", 9);
    p += 9;
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    std::memcpy(p, "\": ", 3);
    p += 3;
    if (quoted) *p++ = '"';
    std::memcpy(p, value.data(), value.size());
    p += value.size();
    if (quoted) *p = '"';
}

// The value line `        "<perem>": <value>` of a value document, without its comma. The value
// is read under the tag's value mutex, cut to two decimals and written as a JSON string, or bare
// when bareNumbers is set and it is a JSON number. `text` and `buffer` are working space.
void AppendValueLine(std::string& out, const core::Tx2& tag, bool bareNumbers, std::string& text,
                     std::string& buffer) {
    tag.ReadValue([&text](const core::Tx2& t) { text.assign(t.Text); });
    const std::string_view value = WebCutDecimalsView(text, kValueDecimals, buffer);
    const std::string& name = tag.perem.str();
    const bool bare = bareNumbers && IsJsonNumber(value);
    if (IsPlainJsonText(name) && (bare || IsPlainJsonText(value))) return AppendPlainLine(out, name, !bare, value);
    out += "        ";
    AppendJsonText(out, name);
    out += ": ";
    if (bare)
        out += value;
    else
        AppendJsonText(out, value);
}

// Value lines `        "<perem>": <value>,` of the value documents. The buffers are kept from
// tag to tag.
class TValueLines {
  public:
    TValueLines(TLineSink& sink, bool bareNumbers) : sink_(sink), bareNumbers_(bareNumbers) {}

    // `times` equal lines, each ending in a comma; the caller drops the last comma.
    void Add(const core::Tx2& tag, int times = 1) {
        line_.clear();
        AppendValueLine(line_, tag, bareNumbers_, text_, buffer_);
        line_ += ',';
        for (int i = 0; i < times; ++i) sink_.Add(line_);
    }

  private:
    TLineSink& sink_;
    const bool bareNumbers_;
    std::string line_;
    std::string text_;
    std::string buffer_;
};

// "{", `    "val":{`, the value lines that `fill` adds with the last comma dropped, `        }`.
template <class Fill>
void ValueObject(TLineSink& sink, bool bareNumbers, Fill fill) {
    sink.Add("{");
    sink.Add("    \"val\":{");
    TValueLines values(sink, bareNumbers);
    fill(values);
    sink.DropLastComma();
    sink.Add("        }");
}

// The lines of the document of every tag's value after the values.
void AllValuesEnd(TLineSink& sink, std::int32_t alarmId) {
    sink.Add(",");
    sink.Add("        \"current_alarm_id\":{\"id\":" + rtl::IntToStr(alarmId) + "}");
    sink.Add("}");
}

// The value line of a tag in the document of every tag's value.
void AllValuesPiece(const core::Tx2& tag, std::string& piece) {
    std::string text, buffer;
    AppendValueLine(piece, tag, false, text, buffer);
}

// The lines of the display names document, per tag and part: `"<perem>": <value>`.
void AppendNamePrefix(std::string& out, const core::Tx2& tag) {
    AppendJsonText(out, tag.perem.str());
    out += ": ";
}
const std::string& Display(const core::Tx2& tag, const TTagTexts& t) {
    return t.Rus_name.empty() ? tag.perem.str() : t.Rus_name;
}
void RusNamePiece(const core::Tx2& tag, std::string& piece) {
    AppendNamePrefix(piece, tag);
    AppendJsonText(piece, Display(tag, GetTagTexts(tag)));
}
void DiskretPiece(const core::Tx2& tag, std::string& piece) {
    AppendNamePrefix(piece, tag);
    piece += tag.diskr_perem ? '1' : '0';
}
void WithMeasurePiece(const core::Tx2& tag, std::string& piece) {
    const TTagTexts t = GetTagTexts(tag);
    AppendNamePrefix(piece, tag);
    if (t.unit_of_measure.empty()) return AppendJsonText(piece, Display(tag, t));
    AppendJsonText(piece, Display(tag, t) + " (" + t.unit_of_measure + ")");
}
// The sections of the display names document: its name line and the piece of each tag.
struct TRusNamesSection {
    const char* head;
    TTagLinesCache::TMakePiece piece;
};
constexpr TRusNamesSection kRusNamesSections[] = {
    {"\"rus_names\":{", &RusNamePiece},
    {"\"diskret\":{", &DiskretPiece},
    {"\"rus_names_with_measure\":{", &WithMeasurePiece},
};

// A document assembled from kept parts, as a text: the same text is given until a part changes.
class TKeptDocument {
  public:
    template <class Build>
    std::shared_ptr<const std::string> Get(const std::vector<std::shared_ptr<const std::string>>& parts,
                                           Build build) {
        std::lock_guard lock(mutex_);
        if (!text_ || parts != parts_) {
            text_ = std::make_shared<const std::string>(build());
            parts_ = parts;
        }
        return text_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<const std::string>> parts_;
    std::shared_ptr<const std::string> text_;
};

// Removes the "," that ends the last line, when it ends so.
void DropLastComma(TLines& lines) {
    TLineSink(lines).DropLastComma();
}

std::string CleanName(std::string_view text) {
    return core::ReplaceBadCharsInName(text, false);
}

// Starts with the marker "val[]=" (brackets plain or percent-encoded) at pos: its length, else 0.
std::size_t MarkerAt(std::string_view q, std::size_t pos) {
    for (std::string_view m : {"val[]=", "val%5B%5D=", "val%5b%5d="})
        if (q.substr(pos, m.size()) == m) return m.size();
    return 0;
}

// Filters of the namesgroupdb document.
enum class TDbFilter { kAll, kAnalog, kPeriod, kDiscrete, kChange };

TDbFilter DbFilter(std::string_view query) {
    if (query == "type=analog") return TDbFilter::kAnalog;
    if (query == "type=db_period") return TDbFilter::kPeriod;
    if (query == "type=diskret") return TDbFilter::kDiscrete;
    if (query == "type=bychange") return TDbFilter::kChange;
    return TDbFilter::kAll;
}

bool DbListed(const core::Tx2& tag, TDbFilter filter) {
    const bool db = tag.archiv_to_bd || tag.archiv_to_bd_TS;
    switch (filter) {
        case TDbFilter::kAll:
            return db;
        case TDbFilter::kAnalog:
            return !tag.diskr_perem && db;
        case TDbFilter::kDiscrete:
            return tag.diskr_perem && db;
        case TDbFilter::kChange:
            return tag.archiv_to_bd_on_changing;
        case TDbFilter::kPeriod:
            return (!tag.diskr_perem && tag.archiv_to_bd) || (tag.diskr_perem && tag.archiv_to_bd_TS);
    }
    return false;
}

// {"name": "<perem>","rusname": "<clean name>","diskret": 0|1,"rusname_with_measure": "..."}
void AppendDbTag(std::string& out, const core::Tx2& tag) {
    const TTagTexts texts = GetTagTexts(tag);
    const std::string clean = CleanName(texts.Rus_name);
    std::string withMeasure = clean;
    if (!texts.unit_of_measure.empty()) {
        withMeasure += " (";
        withMeasure += CleanName(texts.unit_of_measure);
        withMeasure += ')';
    }
    out += "{\"name\": ";
    AppendJsonText(out, tag.perem.str());
    out += ",\"rusname\": ";
    AppendJsonText(out, texts.Rus_name.empty() ? std::string_view(tag.perem.str()) : std::string_view(clean));
    out += tag.diskr_perem ? ",\"diskret\": 1" : ",\"diskret\": 0";
    out += ",\"rusname_with_measure\": ";
    AppendJsonText(out, withMeasure);
    out += '}';
}

}  // namespace

std::string JoinLines(const TLines& lines) {
    std::size_t size = 0;
    for (const auto& line : lines) size += line.size() + kCrLf.size();
    std::string out;
    out.reserve(size);
    for (const auto& line : lines) {
        out += line;
        out += kCrLf;
    }
    return out;
}

std::vector<std::string> ParseGetvalNames(std::string_view query) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < query.size() && MarkerAt(query, pos) == 0) ++pos;
    while (pos < query.size() && static_cast<int>(names.size()) < kMaxGetvalItems) {
        pos += MarkerAt(query, pos);
        std::size_t end = pos;
        while (end < query.size() && MarkerAt(query, end) == 0) ++end;
        std::string item;
        for (char c : query.substr(pos, end - pos))
            if (c != '&') item += c;
        if (!item.empty()) names.push_back(httplib::detail::decode_url(item, false));
        pos = end;
    }
    return names;
}

void Web_perem_json(TLines& lines) {
    lines.push_back("[");
    for (std::int32_t n = 1; n <= Store().Total; ++n) {
        const auto& tag = Store().Tags[n];
        if (tag.diskr_perem || !tag.Arch_Interval) continue;
        lines.push_back(" {");
        lines.push_back("  \"name\": " + JsonText(tag.perem.str()) + ",");
        lines.push_back("  \"rusname\": " + JsonText(GetDisplayName(tag)));
        lines.push_back(" },");
    }
    DropLastComma(lines);
    lines.push_back("]");
}

void Web_getval_json(std::string_view query, TLines& lines) {
    const auto names = ParseGetvalNames(query);
    // How often each name is asked for: a name asked twice is listed twice.
    std::unordered_map<std::string_view, int> wanted;
    for (const auto& name : names) ++wanted[name];
    TLineSink sink(lines);
    ValueObject(sink, true, [&](TValueLines& values) {
        if (wanted.empty()) return;
        for (std::int32_t n = 1; n <= Store().Total; ++n) {
            const auto& tag = Store().Tags[n];
            if (const auto it = wanted.find(tag.perem.str()); it != wanted.end()) values.Add(tag, it->second);
        }
    });
    sink.Add("}");
}

void Web_all_json(TLines& lines) {
    lines.reserve(lines.size() + Store().Total + 8);
    const std::int32_t id = core::Current_alarm_id();
    const core::TStore& store = Store();
    TLineSink sink(lines);
    ValueObject(sink, false, [&](TValueLines& values) {
        for (std::int32_t n = 1; n <= store.Total; ++n) values.Add(store.Tags[n]);
    });
    AllValuesEnd(sink, id);
}

std::shared_ptr<const std::string> Web_all_json_kept() {
    static TTagLinesCache document(&AllValuesPiece, "{\r\n    \"val\":{\r\n", ",\r\n", "\r\n");
    std::string tail;
    TLineSink sink(tail);
    sink.Add("        }");
    AllValuesEnd(sink, core::Current_alarm_id());
    return document.Text(tail);
}

std::string Web_all_json_text() {
    return *Web_all_json_kept();
}

bool Web_group_values_json(std::string_view name, TLines& lines) {
    const std::int32_t g = name.starts_with("group_") ? GroupNumberByRusName(After(name, "group_")) : 0;
    if (g == 0) return false;
    TLineSink sink(lines);
    ValueObject(sink, false, [&](TValueLines& values) {
        for (std::int32_t k = 1; k <= GetTagsCountInGroup(g); ++k)
            if (const auto* tag = Store().TagAt(GetNumberTagInGroup(g, k))) values.Add(*tag);
    });
    sink.Add("}");
    return true;
}

void Web_namesgroupdb_json(std::string_view name, std::string_view query, TLines& lines) {
    if (!name.starts_with("namesgroupdb_")) return;
    const std::string_view ident = After(name, "namesgroupdb_");
    const std::int32_t g = GroupNumberByEngName(ident);
    const bool allGroups = g == 0 && ident == "all_groups";
    if (g == 0 && !allGroups) return;
    const TDbFilter filter = allGroups ? TDbFilter::kAll : DbFilter(query);
    std::string out = "[";
    auto add = [&](const core::Tx2& tag) {
        if (!DbListed(tag, filter)) return;
        if (out.size() > 1) out += ',';
        AppendDbTag(out, tag);
    };
    if (allGroups) {
        for (std::int32_t n = 1; n <= Store().Total; ++n) add(Store().Tags[n]);
    } else {
        for (std::int32_t k = 1; k <= GetTagsCountInGroup(g); ++k)
            if (const auto* tag = Store().TagAt(GetNumberTagInGroup(g, k))) add(*tag);
    }
    out += ']';
    lines.push_back(std::move(out));
}

void Web_namesgroup_json(std::string_view name, std::string_view query, TLines& lines) {
    const int filter = query == "type=analog"    ? kAnalogTags
                       : query == "type=diskret" ? kDiscreteTags
                                                 : kAllTags;
    const std::int32_t g = name.starts_with("namesgroup_") ? GroupNumberByEngName(After(name, "namesgroup_")) : 0;
    lines.push_back(GroupTagsListToJson(g, filter));
}

void Web_grouplist_json(TLines& lines) {
    lines.push_back(GroupsListToJson());
}

void Web_rus_names_json(TLines& lines) {
    // A tag without a display name shows its own name; the store keeps the empty display name.
    const std::int32_t total = Store().Total;
    lines.push_back("{");
    for (const TRusNamesSection& section : kRusNamesSections) {
        if (&section != &kRusNamesSections[0]) lines.push_back(",");
        lines.push_back(section.head);
        for (std::int32_t n = 1; n <= total; ++n) {
            std::string line;
            section.piece(Store().Tags[n], line);
            if (n < total) line += ',';
            lines.push_back(std::move(line));
        }
        lines.push_back("}");
    }
    lines.push_back("}");
}

std::string Web_rus_names_json_text() {
    return *Web_rus_names_json_kept();
}

std::shared_ptr<const std::string> Web_rus_names_json_kept() {
    static TTagLinesCache sections[] = {{kRusNamesSections[0].piece, "", ",\r\n", "\r\n"},
                                        {kRusNamesSections[1].piece, "", ",\r\n", "\r\n"},
                                        {kRusNamesSections[2].piece, "", ",\r\n", "\r\n"}};
    static TKeptDocument document;
    std::vector<std::shared_ptr<const std::string>> texts;
    for (TTagLinesCache& section : sections) texts.push_back(section.Text());
    return document.Get(texts, [&] {
        std::string text;
        TLineSink sink(text);
        sink.Add("{");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (i > 0) sink.Add(",");
            sink.Add(kRusNamesSections[i].head);
            text += *texts[i];
            sink.Add("}");
        }
        sink.Add("}");
        return text;
    });
}

}  // namespace tarvik::web

#include "scripting/ps/zeos_classes.h"

#include <memory>
#include <string>
#include <utility>

#include "core/store/records.h"

namespace tarvik::scripting::ps {
namespace {

using pascal::StandardClasses;
using pascal::TBoxRef;
using pascal::THostCall;
using pascal::THostClass;
using pascal::THostObject;
using pascal::THostProperty;
using pascal::TScriptError;
using pascal::TType;
using pascal::TValue;

// The classes live as long as the process; the programs keep them alive too.
struct TClasses {
    std::shared_ptr<THostClass> dataSet, fields, field, connection, query;
};

class TZConnectionObject final : public THostObject {
  public:
    using THostObject::THostObject;
    core::Tdatabase_connection_zeos settings;
    std::string clientCodepage, libraryLocation;  // kept for the script; the SQL layer needs neither
    std::unique_ptr<core::TSqlConnection> sql;

    void Connect() {
        Disconnect();
        auto conn = std::make_unique<core::TSqlConnection>(core::ArchiveSqlTarget(settings));
        try {
            conn->Open();
        } catch (const std::exception& e) {
            throw TScriptError(e.what());
        }
        sql = std::move(conn);
    }
    void Disconnect() { sql.reset(); }
    bool Connected() const { return sql && sql->Connected(); }

  protected:
    void Release() override { Disconnect(); }
};

class TZQueryObject final : public THostObject {
  public:
    explicit TZQueryObject(const THostClass* cls) : THostObject(cls), sql(pascal::NewStringList()) {}
    TBoxRef sql;         // TStringList of the statement's lines
    TBoxRef connection;  // a TZConnection or nil
    core::TSqlTable table;
    std::size_t row = 0;
    bool open = false;

    std::string Text() const {
        std::string text;
        for (const std::string& line : *pascal::StringListLines(static_cast<THostObject*>(sql.get()))) {
            if (!text.empty()) text += '\n';
            text += line;
        }
        return text;
    }
    core::TSqlConnection& Sql() const {
        auto* c = static_cast<TZConnectionObject*>(connection.get());
        if (!c || c->Freed()) throw TScriptError("Query has no connection");
        if (!c->Connected()) c->Connect();
        return *c->sql;
    }
    bool Eof() const { return !open || row >= table.rows.size(); }
    // The text of column i of the current row; empty for NULL, past the end or outside.
    std::string Field(std::int64_t i) const {
        if (Eof() || i < 0 || static_cast<std::size_t>(i) >= table.rows[row].size()) return {};
        return table.rows[row][static_cast<std::size_t>(i)].value_or(std::string());
    }
    void Open() {
        Close();
        try {
            table = Sql().QueryTable(Text());
        } catch (const TScriptError&) {
            throw;
        } catch (const std::exception& e) {
            throw TScriptError(e.what());
        }
        open = true;
    }
    void ExecSQL() {
        try {
            Sql().Execute(Text());
        } catch (const TScriptError&) {
            throw;
        } catch (const std::exception& e) {
            throw TScriptError(e.what());
        }
    }
    void Close() {
        open = false;
        row = 0;
        table = {};
    }

  protected:
    void Release() override {
        Close();
        connection = {};
    }
};

// TFields and TField look at their query's current row when they are read.
class TFieldsObject final : public THostObject {
  public:
    TFieldsObject(const THostClass* cls, TBoxRef query) : THostObject(cls), query(std::move(query)) {}
    TBoxRef query;
    TZQueryObject& Query() const { return *static_cast<TZQueryObject*>(query.get()); }
};

class TFieldObject final : public THostObject {
  public:
    TFieldObject(const THostClass* cls, TBoxRef query, std::int64_t index)
        : THostObject(cls), query(std::move(query)), index(index) {}
    TBoxRef query;
    std::int64_t index;
    TZQueryObject& Query() const { return *static_cast<TZQueryObject*>(query.get()); }
};

TZConnectionObject& Conn(THostCall& c) { return *static_cast<TZConnectionObject*>(c.self); }
TZQueryObject& Query(THostCall& c) { return *static_cast<TZQueryObject*>(c.self); }

THostProperty StringProperty(const char* name, std::string TZConnectionObject::*text) {
    return {name, TType::String, nullptr, false, [text](THostCall& c) { c.result.text = Conn(c).*text; },
            [text](THostCall& c, const TValue& v) { Conn(c).*text = v.text; }};
}
THostProperty SettingProperty(const char* name, std::string core::Tdatabase_connection_zeos::*text) {
    return {name, TType::String, nullptr, false, [text](THostCall& c) { c.result.text = Conn(c).settings.*text; },
            [text](THostCall& c, const TValue& v) { Conn(c).settings.*text = v.text; }};
}

const TClasses& Classes() {
    static const TClasses classes = [] {
        TClasses k;
        pascal::THostLibrary declare;  // for DeclaredFunction's type names only
        const auto method = [&declare](const char* text, std::function<void(THostCall&)> call) {
            return pascal::DeclaredFunction(text, declare, std::move(call));
        };
        const auto ignoreWrite = [](THostCall&, const TValue&) {};

        k.field = std::make_shared<THostClass>();
        k.field->name = "TField";
        k.field->parent = StandardClasses()[0];
        const auto fieldOf = [](THostCall& c) -> TFieldObject& { return *static_cast<TFieldObject*>(c.self); };
        k.field->properties = {
            {"AsString", TType::String, nullptr, false,
             [fieldOf](THostCall& c) { c.result.text = fieldOf(c).Query().Field(fieldOf(c).index); }, nullptr},
            {"AsInteger", TType::Integer, nullptr, false,
             [fieldOf](THostCall& c) {
                 c.result.integer = std::strtoll(fieldOf(c).Query().Field(fieldOf(c).index).c_str(), nullptr, 10);
             },
             nullptr},
            {"AsFloat", TType::Float, nullptr, false,
             [fieldOf](THostCall& c) {
                 c.result.real = std::strtod(fieldOf(c).Query().Field(fieldOf(c).index).c_str(), nullptr);
             },
             nullptr},
            {"IsNull", TType::Boolean, nullptr, false,
             [fieldOf](THostCall& c) {
                 const TZQueryObject& q = fieldOf(c).Query();
                 const auto i = static_cast<std::size_t>(fieldOf(c).index);
                 c.result.integer = q.Eof() || i >= q.table.rows[q.row].size() || !q.table.rows[q.row][i];
             },
             nullptr},
            {"FieldName", TType::String, nullptr, false,
             [fieldOf](THostCall& c) {
                 const TZQueryObject& q = fieldOf(c).Query();
                 const auto i = static_cast<std::size_t>(fieldOf(c).index);
                 c.result.text = i < q.table.columns.size() ? q.table.columns[i].name : std::string();
             },
             nullptr},
        };

        k.fields = std::make_shared<THostClass>();
        k.fields->name = "TFields";
        k.fields->parent = StandardClasses()[0];
        const THostClass* fieldClass = k.field.get();
        k.fields->properties = {
            {"Count", TType::Integer, nullptr, false,
             [](THostCall& c) {
                 c.result.integer = static_cast<std::int64_t>(static_cast<TFieldsObject*>(c.self)->Query().table.columns.size());
             },
             nullptr},
            {"Fields", TType::Object, fieldClass, true,
             [fieldClass](THostCall& c) {
                 auto* fields = static_cast<TFieldsObject*>(c.self);
                 const std::int64_t i = c.args[0].integer;
                 if (i < 0 || static_cast<std::size_t>(i) >= fields->Query().table.columns.size())
                     throw TScriptError("Field index out of range (" + std::to_string(i) + ")");
                 c.result.object = TBoxRef(new TFieldObject(fieldClass, fields->query, i));
             },
             nullptr},
        };
        k.fields->defaultProperty = "Fields";

        k.dataSet = std::make_shared<THostClass>();
        k.dataSet->name = "TDataSet";
        k.dataSet->parent = StandardClasses()[1];  // TComponent
        const THostClass* fieldsClass = k.fields.get();
        k.dataSet->properties = {
            {"Eof", TType::Boolean, nullptr, false, [](THostCall& c) { c.result.integer = Query(c).Eof(); }, ignoreWrite},
            {"FieldCount", TType::Integer, nullptr, false,
             [](THostCall& c) { c.result.integer = static_cast<std::int64_t>(Query(c).table.columns.size()); },
             ignoreWrite},
            {"Fields", TType::Object, fieldsClass, false,
             [fieldsClass](THostCall& c) { c.result.object = TBoxRef(new TFieldsObject(fieldsClass, TBoxRef(c.self))); },
             ignoreWrite},
        };
        k.dataSet->methods = {
            method("procedure Open;", [](THostCall& c) { Query(c).Open(); }),
            method("procedure Close;", [](THostCall& c) { Query(c).Close(); }),
            method("procedure First;", [](THostCall& c) { Query(c).row = 0; }),
            method("procedure Next;", [](THostCall& c) {
                TZQueryObject& q = Query(c);
                if (!q.Eof()) ++q.row;
            }),
        };

        k.connection = std::make_shared<THostClass>();
        k.connection->name = "TZConnection";
        k.connection->parent = StandardClasses()[1];
        k.connection->createTakesOwner = true;
        const THostClass* connectionClass = k.connection.get();
        k.connection->create = [connectionClass](pascal::TRunContext&) {
            return TBoxRef(new TZConnectionObject(connectionClass));
        };
        using Z = core::Tdatabase_connection_zeos;
        k.connection->properties = {
            {"Port", TType::Integer, nullptr, false, [](THostCall& c) { c.result.integer = Conn(c).settings.Port; },
             [](THostCall& c, const TValue& v) { Conn(c).settings.Port = static_cast<std::int32_t>(v.integer); }},
            SettingProperty("Protocol", &Z::Protocol),
            SettingProperty("HostName", &Z::HostName),
            SettingProperty("User", &Z::User),
            SettingProperty("Database", &Z::Database),
            SettingProperty("Password", &Z::Password),
            StringProperty("ClientCodepage", &TZConnectionObject::clientCodepage),
            StringProperty("LibraryLocation", &TZConnectionObject::libraryLocation),
            {"Connected", TType::Boolean, nullptr, false, [](THostCall& c) { c.result.integer = Conn(c).Connected(); },
             [](THostCall& c, const TValue& v) {
                 if (v.boolean())
                     Conn(c).Connect();
                 else
                     Conn(c).Disconnect();
             }},
        };
        k.connection->methods = {
            method("procedure Connect;", [](THostCall& c) { Conn(c).Connect(); }),
            method("procedure Disconnect;", [](THostCall& c) { Conn(c).Disconnect(); }),
        };

        k.query = std::make_shared<THostClass>();
        k.query->name = "TZQuery";
        k.query->parent = k.dataSet.get();
        k.query->createTakesOwner = true;
        const THostClass* queryClass = k.query.get();
        k.query->create = [queryClass](pascal::TRunContext&) { return TBoxRef(new TZQueryObject(queryClass)); };
        k.query->properties = {
            {"Connection", TType::Object, StandardClasses()[0], false,
             [](THostCall& c) { c.result.object = Query(c).connection; },
             [connectionClass](THostCall& c, const TValue& v) {
                 auto* object = static_cast<THostObject*>(v.object.get());
                 if (object && !object->Class()->InheritsFrom(connectionClass))
                     throw TScriptError("Connection must be a TZConnection");
                 Query(c).connection = v.object;
             }},
            {"SQL", TType::Object, StandardClasses()[2], false, [](THostCall& c) { c.result.object = Query(c).sql; },
             [](THostCall& c, const TValue& v) {
                 const auto* from = pascal::StringListLines(static_cast<THostObject*>(v.object.get()));
                 auto* to = pascal::StringListLines(static_cast<THostObject*>(Query(c).sql.get()));
                 if (from) *to = *from;
                 else to->clear();
             }},
        };
        k.query->methods = {
            method("procedure ExecSQL;", [](THostCall& c) { Query(c).ExecSQL(); }),
            method("procedure SQL_Clear;",
                   [](THostCall& c) { pascal::StringListLines(static_cast<THostObject*>(Query(c).sql.get()))->clear(); }),
            method("function SQL_Add(S: string): Integer;",
                   [](THostCall& c) {
                       auto* lines = pascal::StringListLines(static_cast<THostObject*>(Query(c).sql.get()));
                       lines->push_back(c.args[0].text);
                       c.result.integer = static_cast<std::int64_t>(lines->size()) - 1;
                   }),
            method("function Get_field(I: Integer): string;",
                   [](THostCall& c) { c.result.text = Query(c).Field(c.args[0].integer); }),
        };
        return k;
    }();
    return classes;
}

}  // namespace

void RegisterPascalScriptCompileClasses(pascal::THostLibrary& lib) {
    const TClasses& k = Classes();
    for (const auto& cls : {k.field, k.fields, k.dataSet, k.connection, k.query}) lib.AddClass(cls);
}

const core::TSqlTable* DataSetRows(THostObject* object) {
    if (!object || object->Freed() || !object->Class()->InheritsFrom(Classes().dataSet.get())) return nullptr;
    const auto* query = static_cast<TZQueryObject*>(object);
    return query->open ? &query->table : nullptr;
}

}  // namespace tarvik::scripting::ps

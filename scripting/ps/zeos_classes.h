// The database classes that Pascal Script scripts use: TZConnection (a connection to SQLite,
// PostgreSQL or MySQL/MariaDB over the SQL access layer, named by Protocol "sqlite-3",
// "postgresql" or "mysql") and TZQuery (its statements and rows), with TDataSet, TFields and
// TField for the rows. Database failures are exceptions of the script, which it may catch.
#pragma once

#include "core/archive/sql_db.h"
#include "scripting/pascal/eval/host.h"

namespace tarvik::scripting::ps {

// Adds TDataSet, TFields, TField, TZConnection and TZQuery to the library.
void RegisterPascalScriptCompileClasses(pascal::THostLibrary& lib);
// The rows of an open data set (a TZQuery); null for another object or a closed one.
const core::TSqlTable* DataSetRows(pascal::THostObject* object);

}  // namespace tarvik::scripting::ps

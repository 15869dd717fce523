#pragma once
// The two SQL dialects the store speaks. Queries are written once, in the part both
// understand, with SQLite's `?`/`?N` parameters and PostgreSQL's row locks; each side gets
// its form here when the statement is first prepared.
#include <string>
#include <string_view>

namespace service::dialect {

// `?` and `?N` become `$N` (a bare `?` takes the next number after the highest so far, as in
// SQLite); quoted text and quoted names are left as they are.
std::string postgres_query(std::string_view sql);
// Row locks (`FOR UPDATE`, `FOR UPDATE SKIP LOCKED`) dropped: SQLite writes one at a time
// under BEGIN IMMEDIATE, which already holds what a row lock would.
std::string sqlite_query(std::string_view sql);
// Schema text: INTEGER → BIGINT, BLOB → BYTEA, `INTEGER PRIMARY KEY` → a BIGINT identity.
std::string postgres_schema(std::string_view sql);

// A connection string without its password, for messages and logs.
std::string redacted(std::string_view target);
// Whether `target` names a PostgreSQL server rather than a SQLite file.
bool is_postgres(std::string_view target);

}  // namespace service::dialect

// Brings a database file up to a DDL text without losing data: creates missing tables and
// indexes and adds missing columns; never drops, retypes or renames anything.
#pragma once

#include <string>

// DDL form that column additions need: "CREATE TABLE [name] (" (one blank before the parenthesis),
// one "[column] definition" per comma-separated piece. Every statement commits on its own; after a
// failure the work already done stays. On failure *error (when given) gets the database message.
bool UpgradeSchema(const std::string& dbPath, const std::string& ddl, std::string* error = nullptr);

namespace kav {

// Text between the first START and the following END; empty without START, the whole rest without END.
std::string TextBetween(const std::string& text, const std::string& start, const std::string& end);
std::string TrimBlank(const std::string& text);

}  // namespace kav

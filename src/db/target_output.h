// SQL output of the parsed document on the target database.
//
// The statements that the SQL output composes (the DELETEs, then the INSERTs
// or the UPDATE) run on the target statement with their values bound as
// parameters. All statements of one document run in one transaction on the
// target connection: it is committed when every statement succeeded and
// rolled back when any failed, so a document is written whole or not at all.
#pragma once

#include "context/context.h"
#include "base/errors.h"
#include "sql/sql_output.h"

namespace korvane {

// Runs composed statements on the target statement. The first statement
// begins the transaction; every failure is counted in `failures` and comes
// back as an error value carrying the database's error text. Without a
// connected target statement each run fails with "No-DB-Connection".
StatementRunner target_statement_runner(Context& ctx, int& failures);

// `data_to_sql` in database mode on the target connection, in one
// transaction. A failed statement or a failed commit rolls the document
// back; the result is that of the SQL output, or the commit's error.
Status data_to_sql_on_target(Context& ctx);

}  // namespace korvane

// The PostgreSQL driver's one mapping of server and client-library errors to
// the session's last error: the message, and the SQLSTATE as a negative code
// (its five characters read as a base-36 number, so the state can be told
// back from the code). A fetch that fails reports through here; the end of
// the rows never does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/postgres/PostgresLoader.h"

class TPostgresSession;

// The negative code of a five-character SQLSTATE ("23505").
int32_t PostgresStateCode(std::string_view sqlState) noexcept;
// The SQLSTATE a code stands for; empty for a code that is none.
std::string PostgresCodeState(int32_t code);

// Codes of errors the driver detects itself, in the SQLSTATE classes that
// describe them, so that the dataset layer reports them.
inline const int32_t PostgresCodeMismatch = PostgresStateCode("22000");   // data exception
inline const int32_t PostgresCodeMisuse = PostgresStateCode("55000");     // object not in prerequisite state
inline const int32_t PostgresCodeRange = PostgresStateCode("07001");      // wrong number of parameters
inline const int32_t PostgresCodeNoRow = PostgresStateCode("02000");      // no data
inline const int32_t PostgresCodeManyRows = PostgresStateCode("21000");   // cardinality violation
inline const int32_t PostgresCodeConnection = PostgresStateCode("08006"); // connection failure
inline const int32_t PostgresCodeRolledBack = PostgresStateCode("40000"); // transaction rollback

// The server's message of a failed result (its primary message, with the
// detail libpq adds), or the connection's message when there is no result.
std::string PostgresResultMessage(const PGresult* res, const PGconn* conn);
// The SQLSTATE of a failed result; empty when the server sent none.
std::string PostgresResultState(const PGresult* res);

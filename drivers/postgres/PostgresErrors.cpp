// Messages and codes of the PostgreSQL driver's errors.
#include "drivers/postgres/PostgresErrors.h"

namespace {

// Value of one base-36 digit, with letters in either case (so "a" and "A" are both 10), or -1 for
// any other character.
int Digit36(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

std::string Trimmed(const char* text) {
    // A null message reads as empty.
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

} // namespace

int32_t PostgresStateCode(std::string_view sqlState) noexcept {
    // Five base-36 digits make at most 36^5 - 1 = 60466175, which fits an int32. "22000" gives
    // 2*36^4 + 2*36^3 = 3452544, so its code is -3452544.
    if (sqlState.size() != 5) return 0;
    int32_t value = 0;
    for (char c : sqlState) {
        const int d = Digit36(c);
        if (d < 0) return 0;
        value = value * 36 + d;
    }
    // "00000" is success: its code would be 0, which reports nothing.
    return value == 0 ? 0 : -value;
}

std::string PostgresCodeState(int32_t code) {
    // Only codes from -1 to -60466175 come from PostgresStateCode. Letters come back in upper case
    // even when the state was read in lower case.
    if (code >= 0 || code < -60466175) return {};
    int32_t value = -code;
    std::string s(5, '0');
    for (int i = 4; i >= 0; --i) {
        const int d = value % 36;
        s[static_cast<size_t>(i)] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        value /= 36;
    }
    return s;
}

std::string PostgresResultMessage(const PGresult* res, const PGconn* conn) {
    const TPostgresApi& api = PostgresApi();
    std::string msg = res != nullptr ? Trimmed(api.PQresultErrorMessage(res)) : std::string();
    // The connection's message is used only when the result has none or there is no result.
    if (msg.empty() && conn != nullptr) msg = Trimmed(api.PQerrorMessage(conn));
    // libpq prefixes the severity ("ERROR:  "); the code says that already.
    for (const char* prefix : {"ERROR:  ", "FATAL:  ", "PANIC:  "})
        if (msg.rfind(prefix, 0) == 0) msg.erase(0, std::char_traits<char>::length(prefix));
    return msg.empty() ? std::string("The server reported an error without a message") : msg;
}

std::string PostgresResultState(const PGresult* res) {
    if (res == nullptr) return {};
    const char* state = PostgresApi().PQresultErrorField(res, PG_DIAG_SQLSTATE);
    return state != nullptr ? std::string(state) : std::string();
}

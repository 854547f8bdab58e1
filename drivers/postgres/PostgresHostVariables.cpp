// Host variables of a PostgreSQL statement: the library's ":name" and "?"
// written as the server's "$n" once, at prepare time, with the map of which
// occurrence goes to which parameter, so binding per execute only follows it.
//
// The text is read with the server's token rules: string literals ('...',
// E'...' with backslash escapes), quoted names ("..."), dollar-quoted strings
// ($tag$...$tag$), comments (-- and nested /* */) hold no host variable, and
// "::" is a cast, not a name.
#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>

#include "drivers/postgres/PostgresCursor.h"
#include "host/SysUtils.h"

namespace {

enum class TKind { Anonymous, Numbered, Named };

struct TOccurrence {
    TKind Kind;
    size_t Start; // the prefix character
    size_t End;   // one past the name
    std::string_view Name;
    int Number = 0; // of "$n"
};

bool IsIdStart(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool IsIdChar(unsigned char c) noexcept {
    return IsIdStart(c) || (c >= '0' && c <= '9') || c == '$';
}

std::vector<TOccurrence> Scan(std::string_view sql) {
    sql = sql.substr(0, sql.find('\0'));
    const size_t n = sql.size();
    auto at = [&](size_t k) -> unsigned char { return k < n ? static_cast<unsigned char>(sql[k]) : 0; };
    std::vector<TOccurrence> found;
    size_t i = 0;
    while (i < n) {
        const unsigned char c = at(i);
        if (c == '\'') {
            // E'...' (a backslash escapes) when an E stands right before it.
            const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                                 (i == 1 || !IsIdChar(static_cast<unsigned char>(sql[i - 2])));
            ++i;
            while (i < n) {
                if (escapes && sql[i] == '\\') {
                    i += 2;
                } else if (sql[i] == '\'') {
                    if (at(i + 1) == '\'') {
                        i += 2;
                    } else {
                        ++i;
                        break;
                    }
                } else {
                    ++i;
                }
            }
        } else if (c == '"') {
            ++i;
            while (i < n) {
                if (sql[i] == '"') {
                    if (at(i + 1) == '"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        } else if (c == '-' && at(i + 1) == '-') {
            while (i < n && sql[i] != '\n')
                ++i;
        } else if (c == '/' && at(i + 1) == '*') {
            int depth = 0;
            while (i < n) {
                if (sql[i] == '/' && at(i + 1) == '*') {
                    ++depth;
                    i += 2;
                } else if (sql[i] == '*' && at(i + 1) == '/') {
                    i += 2;
                    if (--depth == 0) break;
                } else {
                    ++i;
                }
            }
        } else if (c == '$') {
            size_t k = i + 1;
            if (std::isdigit(at(k)) && (i == 0 || !IsIdChar(at(i - 1)))) {
                int number = 0;
                while (std::isdigit(at(k)))
                    number = number * 10 + (at(k++) - '0');
                found.push_back({TKind::Numbered, i, k, sql.substr(i, k - i), number});
                i = k;
                continue;
            }
            // $tag$ ... $tag$, the tag an identifier without '$' (or empty).
            if (i > 0 && IsIdChar(at(i - 1))) {
                ++i;
                continue;
            }
            while (k < n && IsIdChar(at(k)) && at(k) != '$')
                ++k;
            if (at(k) != '$' || (k > i + 1 && std::isdigit(at(i + 1)))) {
                ++i;
                continue;
            }
            const std::string_view tag = sql.substr(i, k + 1 - i);
            const size_t close = sql.find(tag, k + 1);
            i = close == std::string_view::npos ? n : close + tag.size();
        } else if (c == ':') {
            if (at(i + 1) == ':') { // a cast, and whatever follows is a type name
                i += 2;
                continue;
            }
            if ((i > 0 && sql[i - 1] == ':') || !IsIdStart(at(i + 1))) {
                ++i;
                continue;
            }
            size_t k = i + 1;
            while (k < n && IsIdChar(at(k)) && at(k) != '$')
                ++k;
            found.push_back({TKind::Named, i, k, sql.substr(i + 1, k - i - 1)});
            i = k;
        } else if (c == '?') {
            found.push_back({TKind::Anonymous, i, i + 1, {}});
            ++i;
        } else if (IsIdChar(c)) {
            // A whole word: a '$' or ':' inside it belongs to it.
            while (i < n && IsIdChar(at(i)))
                ++i;
        } else {
            ++i;
        }
    }
    return found;
}

} // namespace

std::vector<std::string> PostgresHostVariableTexts(const std::string& sql) {
    std::vector<std::string> texts;
    for (const TOccurrence& o : Scan(sql))
        texts.emplace_back(sql.substr(o.Start, o.End - o.Start));
    return texts;
}

void PostgresRewriteHostVariables(const std::string& sql, std::string& text,
                                  lmrdrv::THostVariables& variables, int& parameters) {
    variables = lmrdrv::THostVariables();
    const std::vector<TOccurrence> found = Scan(sql);
    const bool native = std::any_of(found.begin(), found.end(),
                                    [](const TOccurrence& o) { return o.Kind == TKind::Numbered; });
    if (native) {
        // The server's own numbering: one value per "$n", written as it is.
        text = sql;
        parameters = 0;
        for (const TOccurrence& o : found)
            if (o.Kind == TKind::Numbered) parameters = std::max(parameters, o.Number);
        return;
    }
    text.clear();
    text.reserve(sql.size() + found.size() * 2);
    std::unordered_map<std::string, int> byName;
    std::vector<int32_t> occurrence;
    size_t from = 0;
    parameters = 0;
    for (const TOccurrence& o : found) {
        int p = 0;
        if (o.Kind == TKind::Named) {
            const auto [it, added] = byName.emplace(host::AnsiUpperCase(std::string(o.Name)), parameters + 1);
            if (added) ++parameters;
            p = it->second;
        } else {
            p = ++parameters;
        }
        text.append(sql, from, o.Start - from);
        text += '$';
        text += std::to_string(p);
        from = o.End;
        occurrence.push_back(p);
    }
    text.append(sql, from, std::string::npos);
    std::vector<int> variableOf(static_cast<size_t>(parameters) + 1);
    for (int p = 0; p <= parameters; ++p)
        variableOf[static_cast<size_t>(p)] = p;
    lmrdrv::AssignOccurrences(std::move(occurrence), variableOf, parameters, variables);
}

// Where the values of a statement's host variables go, shared by the
// drivers. An engine numbers its parameters its own way (one per distinct
// name, or one per occurrence), while the statement is handed either one
// value per engine parameter or, as the dataset does, one value per
// occurrence in the text. A host variable is a name compared ignoring case,
// an anonymous "?", or a numbered one; every engine parameter of a variable
// takes the value of its first occurrence.
#pragma once

#include <cstdint>
#include <vector>

class TLumraSession;

namespace lmrdrv {

struct THostVariables {
    // The text's occurrences were matched to the engine's parameters; when
    // false, only one value per engine parameter is accepted.
    bool Known = false;
    // Per occurrence in text order: its engine parameter (1-based).
    std::vector<int32_t> Occurrence;
    // Per occurrence: the first occurrence of its variable.
    std::vector<int32_t> OccurrenceLeader;
    // Per engine parameter: the first occurrence of its variable, -1 when none.
    std::vector<int32_t> FirstOccurrence;
    // Per engine parameter: the first engine parameter (zero-based) of its
    // variable. Empty unless two engine parameters are one variable.
    std::vector<int32_t> ParameterLeader;
    int32_t Occurrences() const noexcept { return static_cast<int32_t>(Occurrence.size()); }
};

// Completes out from the occurrences' engine parameters (1-based, text
// order) and the variable of each engine parameter (variableOf[p], 1-based,
// the first parameter of its variable; index 0 unused): the first occurrence
// of each variable is the one whose value counts. Marks the map known.
void AssignOccurrences(std::vector<int32_t> occurrence, const std::vector<int>& variableOf, int parameters,
                       THostVariables& out);

// True when `given` values can be bound: one per engine parameter, or one per
// occurrence. Else false with the count-mismatch error recorded under `code`.
bool CheckVariableCount(TLumraSession* session, const THostVariables& variables, int parameters,
                        int32_t given, int32_t code);

} // namespace lmrdrv

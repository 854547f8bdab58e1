// The host-variable occurrence map shared by the drivers.
#include "drivers/common/HostVariables.h"

#include <string>
#include <utility>

#include "LmrBase/LmrSession.h"

namespace lmrdrv {

void AssignOccurrences(std::vector<int32_t> occurrence, const std::vector<int>& variableOf, int parameters,
                       THostVariables& out) {
    // Indexed by a variable's first parameter number (1..parameters), hence one extra slot; -1
    // means the variable has no occurrence yet.
    std::vector<int32_t> firstOfVariable(static_cast<size_t>(parameters) + 1, -1);
    out.OccurrenceLeader.resize(occurrence.size());
    // Example: parameters 2, variableOf {_,1,1}, occurrence {1,2}: k=0 sets first=0; k=1 finds 0
    // already set, so OccurrenceLeader is {0,0} and FirstOccurrence is {0,0}.
    for (size_t k = 0; k < occurrence.size(); ++k) {
        int32_t& first = firstOfVariable[variableOf[occurrence[k]]];
        if (first < 0) first = static_cast<int32_t>(k);
        out.OccurrenceLeader[k] = first;
    }
    out.FirstOccurrence.resize(static_cast<size_t>(parameters));
    // A parameter whose variable never occurs in the text keeps -1.
    for (int p = 1; p <= parameters; ++p)
        out.FirstOccurrence[p - 1] = firstOfVariable[variableOf[p]];
    // Moved in last, because the loops above still read it.
    out.Occurrence = std::move(occurrence);
    out.Known = true;
}

bool CheckVariableCount(TLumraSession* session, const THostVariables& variables, int parameters,
                        int32_t given, int32_t code) {
    if (given == parameters || (variables.Known && given == variables.Occurrences())) return true;
    std::string takes = std::to_string(parameters) + " host variables";
    // Example: 2 parameters, 3 occurrences, 1 given yields "The statement takes 2 host variables
    // (3 occurrences in its text), 1 values were given".
    if (variables.Known && variables.Occurrences() != parameters)
        takes += " (" + std::to_string(variables.Occurrences()) + " occurrences in its text)";
    session->SetLastError(
        "The statement takes " + takes + ", " + std::to_string(given) + " values were given", code);
    return false;
}

} // namespace lmrdrv

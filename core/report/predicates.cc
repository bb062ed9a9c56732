#include "core/report/predicates.h"

// Until the predicates are built every argument is taken and every entry
// passes.
void parse_predicate(const char*) {}

bool passes_predicates(const EntryView&) {
    return true;
}

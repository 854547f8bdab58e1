// The driver's own generation mark: every translation unit that includes the
// driver's public headers references a symbol only the driver of its
// generation defines, so a program built for generation 5 does not link
// against lmrpostgres3 (which would bring lmrpack3 along with it).
#pragma once

#include "host/Generation.h"

// lmr_postgres_generation_5, lmr_postgres_generation_4 or lmr_postgres_generation_3.
#define LMR_POSTGRES_GENERATION_SYMBOL LMR_GENERATION_CONCAT(lmr_postgres_generation_, LMR_HOST_GENERATION)

extern "C" {
extern const int LMR_POSTGRES_GENERATION_SYMBOL;
}

namespace host::generation_check {
[[gnu::used]] static const int* const LinkedPostgresGeneration = &LMR_POSTGRES_GENERATION_SYMBOL;
} // namespace host::generation_check

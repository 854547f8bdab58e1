// The driver's generation mark, asked for by drivers/postgres/PostgresGeneration.h.
#include "drivers/postgres/PostgresGeneration.h"

extern "C" {
[[gnu::visibility("default")]] extern const int LMR_POSTGRES_GENERATION_SYMBOL = LMR_HOST_GENERATION;
}

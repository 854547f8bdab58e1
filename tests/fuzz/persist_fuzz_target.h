// A fuzz target over the readers of stored data: the parameter collection's
// stream and the host's binary form format. Every input is tried on both.
// A reader may refuse an input only with a host exception (a clear read
// error); any other exception escapes, and a broken invariant aborts, so
// either shows up as a crash under libFuzzer and as a failure in the corpus
// replay. Inputs whose classes would touch files (sessions) are never
// registered: a form from the fuzzer cannot open a database.
#pragma once

#include <cstddef>
#include <cstdint>

int LmrPersistFuzzOneInput(const uint8_t* data, size_t size);

// The stored-data fuzz target (see persist_fuzz_target.h). Built into the
// corpus replay test; LMR_BUILD_FUZZERS=ON with clang builds it as the
// libFuzzer program fuzz_persist, to run on tests/fuzz/persist_corpus.
#include "fuzz/persist_fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "LmrBasDS/LmrDatasetProps.h"
#include "LmrBasDS/LmrParams.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "host/Exceptions.h"
#include "host/Filer.h"
#include "host/Streams.h"
#include "host/TypInfo.h"

namespace {

[[noreturn]] void Broken(const char* what, size_t size) {
    std::fprintf(stderr, "invariant broken: %s for input of %zu bytes\n", what, size);
    std::abort();
}

std::string Written(const TLumraParams& params) {
    host::TStringStream out;
    params.WriteBinaryData(out);
    return out.DataString();
}

void ParamStream(const std::string& bytes) {
    TLumraParams params(nullptr);
    host::TStringStream in(bytes);
    try {
        params.ReadBinaryData(in);
    } catch (const host::Exception&) {
        // Refused; what was read so far must still write and read cleanly.
    }
    if (in.Position() > in.Size()) Broken("the reader stays inside the stream", bytes.size());
    std::string once;
    try {
        once = Written(params);
    } catch (const host::EConvertError&) {
        return; // a value read as one type that does not convert back (SetData keeps what it decoded)
    }
    // What the writer wrote is always readable to its end, and from the
    // second reading on (a stored ntBinary comes back once as ntBlob) a
    // collection writes the bytes it was read from.
    std::string previous = once;
    for (int round = 0; round < 2; ++round) {
        TLumraParams again(nullptr);
        host::TStringStream stream(previous);
        again.ReadBinaryData(stream);
        if (stream.Position() != stream.Size()) Broken("a written stream is read to its end", bytes.size());
        const std::string next = Written(again);
        if (round == 1 && next != previous)
            Broken("a read collection writes the bytes it was read from", bytes.size());
        previous = next;
    }
}

void RegisterClasses() {
    static const bool done = [] {
        host::RegisterComponentClass<TSqliteQuery>("TSqliteQuery", LmrCustomDatasetProperties());
        return true;
    }();
    (void)done;
}

std::string WrittenForm(host::TComponent* root) {
    host::TStringStream out;
    host::TWriter(out).WriteRootComponent(root);
    return out.DataString();
}

void FormStream(const std::string& bytes) {
    RegisterClasses();
    std::unique_ptr<host::TComponent> root;
    try {
        host::TStringStream in(bytes);
        root.reset(host::TReader(in).ReadRootComponent(nullptr));
    } catch (const host::Exception&) {
        return;
    }
    const std::string once = WrittenForm(root.get());
    std::unique_ptr<host::TComponent> again;
    try {
        host::TStringStream second(once);
        again.reset(host::TReader(second).ReadRootComponent(nullptr));
    } catch (const host::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        Broken("a written form reads back", bytes.size());
    }
    if (WrittenForm(again.get()) != once) Broken("a read form writes the same bytes twice", bytes.size());
}

} // namespace

int LmrPersistFuzzOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ParamStream(bytes);
    FormStream(bytes);
    return 0;
}

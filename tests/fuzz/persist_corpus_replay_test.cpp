// Replays the committed corpus of the stored-data fuzz target: every input
// that once found a fault, and the seeds, on every build (with the
// sanitizers in the sanitizer build).
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <typeinfo>
#include <vector>

#include "fuzz/persist_fuzz_target.h"

namespace {

// Found as the text target's corpus is: next to this source file, or from
// the folder the test executable was compiled in.
std::filesystem::path PersistCorpusFolder() {
    const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path() / "persist_corpus";
    if (here.is_absolute() || std::filesystem::is_directory(here)) return here;
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && std::filesystem::is_directory(exe.parent_path() / here)) return exe.parent_path() / here;
    return here;
}

TEST(PersistFuzzCorpus, EveryStoredDataInputRunsThroughTheTargetCleanly) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(PersistCorpusFolder()))
        if (entry.is_regular_file()) files.push_back(entry.path());
    ASSERT_GE(files.size(), 4u) << "no corpus in " << PersistCorpusFolder();
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            LmrPersistFuzzOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        } catch (const std::exception& e) {
            ADD_FAILURE() << file.filename() << " let " << typeid(e).name() << " escape: " << e.what();
        }
    }
}

} // namespace

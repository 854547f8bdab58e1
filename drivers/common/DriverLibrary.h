// A driver's client library, loaded at run time: the dlopen handle and the
// reference count that all sessions of the driver share (the first session
// that needs the library loads it, the last one destroyed frees it).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class TLumraSession;

namespace lmrdrv {

class TDriverLibrary {
public:
    constexpr TDriverLibrary() noexcept = default;
    TDriverLibrary(const TDriverLibrary&) = delete;
    TDriverLibrary& operator=(const TDriverLibrary&) = delete;

    // Opens the library file. A name with a directory needs that directory
    // to exist (else the catalogue's path message); a file that does not
    // load raises the catalogue's load message. Errors are recorded in
    // session before they are raised.
    void Load(TLumraSession* session, const std::string& fileName);
    // Closes the library; nothing when none is open.
    void Free() noexcept;
    // The dlopen handle, null when none is open.
    void* Handle() const noexcept { return FHandle.load(); }
    // The address of an entry point, null when missing or nothing is open.
    void* Find(const char* symbol) const noexcept;
    // Directory of the open library file (found through `probe`, one of its
    // entry points), with a trailing '/'; empty when none is open.
    std::string Directory(const char* probe) const;

    // Changed only under the session base's library lock; read from any thread.
    int32_t RefCount() const noexcept { return FRefCount.load(); }
    void SetRefCount(int32_t value) noexcept { FRefCount.store(value); }

private:
    std::atomic<void*> FHandle{nullptr};
    std::atomic<int32_t> FRefCount{0};
};

} // namespace lmrdrv

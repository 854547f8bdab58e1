// Opening and closing a driver's client library.
#include "drivers/common/DriverLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "LmrBase/LmrErrors.h"
#include "LmrBase/LmrSession.h"

namespace lmrdrv {

void TDriverLibrary::Load(TLumraSession* session, const std::string& fileName) {
    // A name containing a '/' must point into an existing directory, e.g. "/opt/x/lib.so" checks
    // "/opt/x/"; an empty name leaves dir empty and gets the path message; a bare name skips the
    // check and is left to dlopen's own search.
    const std::string::size_type slash = fileName.rfind('/');
    if (fileName.empty() || slash != std::string::npos) {
        struct stat info {};
        const std::string dir = fileName.empty() ? std::string() : fileName.substr(0, slash + 1);
        if (dir.empty() || stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            session->RaiseLastError(host::LoadResString(LUMRA_ERR_LIB_PATH_NOT_FOUND), 0);
    }
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at a
    // later call; RTLD_LOCAL keeps the library's symbols out of global lookup.
    void* lib = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) session->RaiseLastError(host::LoadResString(LUMRA_ERR_LIB_LOAD_FAILED), 0);
    FHandle = lib;
}

void TDriverLibrary::Free() noexcept {
    // The exchange clears the handle and takes it in one step, so a repeated or concurrent Free
    // closes the library once.
    if (void* lib = FHandle.exchange(nullptr)) dlclose(lib);
}

void* TDriverLibrary::Find(const char* symbol) const noexcept {
    void* lib = FHandle.load();
    return lib != nullptr ? dlsym(lib, symbol) : nullptr;
}

std::string TDriverLibrary::Directory(const char* probe) const {
    void* lib = FHandle.load();
    if (lib == nullptr) return {};
    Dl_info info{};
    // dladdr maps a symbol's address to the file holding it; the path is cut after its last '/',
    // so "/opt/x/lib.so" gives "/opt/x/".
    void* address = dlsym(lib, probe);
    if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string file = info.dli_fname;
    const std::string::size_type slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

} // namespace lmrdrv

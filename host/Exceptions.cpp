// The host's two raising helpers: the silent abort and the database error
// that names the component it is about.
#include "host/Exceptions.h"

#include <cstdio>

#include "host/Classes.h"

namespace host {

void Abort() {
    throw EAbort("Operation aborted");
}

void DatabaseError(const std::string& message, const TComponent* component) {
    if (component && !component->Name().empty()) throw EDatabaseError(component->Name() + ": " + message);
    throw EDatabaseError(message);
}

namespace {
TApplicationExceptionHandler& ApplicationHandler() {
    static TApplicationExceptionHandler handler;
    return handler;
}
} // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler handler) {
    ApplicationHandler() = std::move(handler);
}

void ApplicationHandleException(TObject* sender) noexcept {
    const std::exception_ptr error = std::current_exception();
    try {
        if (ApplicationHandler()) {
            ApplicationHandler()(sender, error);
            return;
        }
        if (error) std::rethrow_exception(error);
    } catch (const EAbort&) {
        // The silent exception is never shown.
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
    }
}

} // namespace host

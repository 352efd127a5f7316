#include "lib/boundary.h"

#include <new>
#include <system_error>

#include "driver/payload.h"
#include "platform/platform.h"
#include "stream/error.h"

namespace zolu::lib {
namespace {

// The status of a numbered error of the stream layer (as ProcessExit carries it).
zolu_status statusOfExit(const CallContext& context, int exitStatus) {
    if (context.fault != nullptr && context.fault->write) return ZOLU_ERROR_WRITE;
    if (context.fault != nullptr && context.fault->read) return ZOLU_ERROR_READ;
    switch (exitStatus) {
        case kErrRead:
            // The sources the library reads end only where their bytes do: a read that
            // fails without a failing callback is a container cut short.
            return context.reading == Reading::kContainer ? ZOLU_ERROR_DAMAGED : ZOLU_ERROR_READ;
        case kErrWrite:
            return ZOLU_ERROR_WRITE;
        case kErrOpen:
            return ZOLU_ERROR_OPEN;
        case kErrAssert:
            // The coding layers' own checks fail on bits no compression wrote.
            return context.reading == Reading::kContainer ? ZOLU_ERROR_DAMAGED
                                                          : ZOLU_ERROR_INTERNAL;
        default:
            return ZOLU_ERROR_INTERNAL;
    }
}

}  // namespace

zolu_status runGuarded(const CallContext& context, Failure* failure, void (*body)(void*),
                       void* state) {
    std::string reported;
    try {
        try {
            ErrorCapture capture(&reported);
            body(state);
            return ZOLU_OK;
        } catch (const Refusal& r) {
            *failure = Failure{r.status, r.message};
        } catch (const Damage& d) {
            std::string where;
            if (context.wordsStart > 0) {
                where = " near byte " + std::to_string(context.wordsStart + d.bit / 8);
            }
            *failure =
                Failure{ZOLU_ERROR_DAMAGED, "the container is damaged" + where + ": " + d.what};
        } catch (const ProcessExit& e) {
            *failure = Failure{statusOfExit(context, e.status), reported};
        } catch (const std::bad_alloc&) {
            *failure = Failure{ZOLU_ERROR_MEMORY, "out of memory"};
        } catch (const std::system_error& e) {
            *failure = Failure{ZOLU_ERROR_THREAD, e.what()};
        } catch (const std::exception& e) {
            *failure = Failure{ZOLU_ERROR_INTERNAL, e.what()};
        } catch (...) {
            *failure = Failure{ZOLU_ERROR_INTERNAL, "an unknown failure"};
        }
    } catch (...) {
        // Building the message itself ran out of memory.
        failure->status = ZOLU_ERROR_MEMORY;
        failure->message.clear();
    }
    if (failure->message.empty()) failure->message = zolu_status_message(failure->status);
    return failure->status;
}

}  // namespace zolu::lib

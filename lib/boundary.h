// lib/boundary.h: where the library's C++ meets its C callers.
//
// READ ME FIRST: below the interface, a failure is an exception: the numbered errors of
// the stream layer (ProcessExit, their message captured instead of printed), Damage from
// an expansion, Refusal from the library's own checks, std::bad_alloc, std::system_error
// from a thread that would not start. `guarded` runs one call's work and turns whatever
// it throws into a status code and a message, so nothing but a code crosses into C.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/io.h"
#include "zolu/zolu.h"

namespace zolu::lib {

// A call refused by the library itself: a bad argument, a WAV it cannot code.
struct Refusal {
    zolu_status status;
    std::string message;
};

// How a call failed.
struct Failure {
    zolu_status status = ZOLU_OK;
    std::string message;
};

// What a failed read of the stream layer means to the call: its container ended early
// (a damaged container), or a source that cannot end early failed.
enum class Reading { kContainer, kSource };

// Where the work of one call stands when it fails.
struct CallContext {
    const IoFault* fault = nullptr;  // the call's callbacks, when it has any
    Reading reading = Reading::kContainer;
    // Bytes of the container before its coded words (for the position of a damage); 0
    // while they are not known.
    std::int64_t wordsStart = 0;
};

// Runs body() and returns ZOLU_OK, or the status of what it threw, its message in
// *failure.
zolu_status runGuarded(const CallContext& context, Failure* failure, void (*body)(void*),
                       void* state);

template <class Body>
zolu_status guarded(const CallContext& context, Failure* failure, Body&& body) {
    using Plain = std::remove_reference_t<Body>;
    return runGuarded(
        context, failure, [](void* b) { (*static_cast<Plain*>(b))(); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// A call on a reader or writer (an object with `context` and `failure`): a failed
// object keeps giving its failure, as its stream stands where the failure left it.
template <class Object, class Body>
zolu_status onObject(Object* object, Body&& body) {
    if (object == nullptr) return ZOLU_ERROR_ARGUMENT;
    if (object->failure.status != ZOLU_OK) return object->failure.status;
    object->failure.message.clear();
    return guarded(object->context, &object->failure, std::forward<Body>(body));
}

[[noreturn]] inline void refuse(zolu_status status, std::string message) {
    throw Refusal{status, std::move(message)};
}

}  // namespace zolu::lib

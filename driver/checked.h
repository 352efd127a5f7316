// driver/checked.h: the driver's way with the status codes the layers below return.
#pragma once

#include "stream/error.h"

namespace zolu {

// Ends the command with the numbered error a failed operation returned (its message
// slots are already filled); does nothing for 0 and above.
inline void check(int result) {
    if (result < 0) raiseError(result);
}

}  // namespace zolu

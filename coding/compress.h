// coding/compress.h: the lifecycle every model and the audio codec share.
//
// Construct with the shape parameters, init with the command's coder and the
// direction (1 compress, 0 expand), encode or decode, finish, destroy. A
// finished model holds no tables; the destructor releases only the object.
#pragma once

#include <cstdint>

#include "coding/arith.h"

namespace zolu {

class Compress {
  public:
    virtual ~Compress() = default;
    virtual void init(ArithCoder* c, int m) {
        mode = m;
        coder = c;
    }
    virtual void finish() {}
    virtual int flush() { return 0; }

    std::int32_t mode = 0;        // 1 compressing, 0 expanding
    ArithCoder* coder = nullptr;  // not owned
};

// Models that code the byte at a position of a buffer from the bytes before it.
class BufferCompress : public Compress {
  public:
    virtual int encode(const std::uint8_t* at) = 0;
    virtual int decode(std::uint8_t* at) = 0;
};

// Models that code one signed 32-bit value at a time.
class StreamCompress : public Compress {
  public:
    virtual int encode(std::int32_t value) = 0;
    virtual int decode(std::int32_t* value) = 0;
};

}  // namespace zolu

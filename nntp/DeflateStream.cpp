#include "nntp/DeflateStream.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace ql {
namespace {

// Raw deflate: a negative window size means no zlib header and no checksum.
constexpr int kWindowBits = -15;
constexpr int kMemLevel = 8;

}  // namespace

struct DeflateStream::Streams {
    z_stream out{};
    z_stream in{};
    bool outReady = false;
    bool inReady = false;

    ~Streams() {
        if (outReady) deflateEnd(&out);
        if (inReady) inflateEnd(&in);
    }
};

std::unique_ptr<DeflateStream> DeflateStream::create() {
    std::unique_ptr<Streams> streams(new (std::nothrow) Streams);
    if (!streams) return nullptr;
    streams->outReady = deflateInit2(&streams->out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits,
                                     kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    streams->inReady = inflateInit2(&streams->in, kWindowBits) == Z_OK;
    if (!streams->outReady || !streams->inReady) return nullptr;
    std::unique_ptr<DeflateStream> stream(new (std::nothrow) DeflateStream(std::move(streams)));
    if (!stream || !stream->input_) return nullptr;
    return stream;
}

DeflateStream::DeflateStream(std::unique_ptr<Streams> streams)
    : streams_(std::move(streams)), input_(new (std::nothrow) char[kInputSize]) {}

DeflateStream::~DeflateStream() = default;

bool DeflateStream::deflate(const void* data, size_t length, std::string& out) {
    out.clear();
    z_stream& z = streams_->out;
    z.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    z.avail_in = static_cast<uInt>(length);
    // A sync flush needs a few bytes beyond the bound of the data itself.
    size_t room = deflateBound(&z, static_cast<uLong>(length)) + 16;
    while (true) {
        const size_t used = out.size();
        try {
            out.resize(used + room);
        } catch (const std::bad_alloc&) {
            return false;
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = static_cast<uInt>(room);
        const int rc = ::deflate(&z, Z_SYNC_FLUSH);
        out.resize(out.size() - z.avail_out);
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        // Output space left over means the flush is complete.
        if (z.avail_out != 0 && z.avail_in == 0) return true;
        room = 4096;
    }
}

char* DeflateStream::inputSpan(size_t& size) {
    if (inputStart_ == inputEnd_) {
        inputStart_ = inputEnd_ = 0;
    } else if (inputEnd_ == kInputSize) {
        // Only a block cut by the last read is left here: a few bytes.
        std::memmove(input_.get(), input_.get() + inputStart_, inputEnd_ - inputStart_);
        inputEnd_ -= inputStart_;
        inputStart_ = 0;
    }
    size = kInputSize - inputEnd_;
    return input_.get() + inputEnd_;
}

void DeflateStream::commitInput(size_t n) {
    inputEnd_ += n;
}

bool DeflateStream::pending() const {
    return !failed_ && (inputStart_ != inputEnd_ || outputFull_);
}

size_t DeflateStream::inflate(char* target, size_t capacity) {
    if (failed_ || capacity == 0) return 0;
    z_stream& z = streams_->in;
    const size_t available = inputEnd_ - inputStart_;
    z.next_in = reinterpret_cast<Bytef*>(input_.get() + inputStart_);
    z.avail_in = static_cast<uInt>(available);
    z.next_out = reinterpret_cast<Bytef*>(target);
    z.avail_out = static_cast<uInt>(capacity);
    const int rc = ::inflate(&z, Z_SYNC_FLUSH);
    inputStart_ += available - z.avail_in;
    const size_t produced = capacity - z.avail_out;
    outputFull_ = z.avail_out == 0;
    // Z_BUF_ERROR is no error: nothing could be done with what is there yet.
    // The server never ends its stream inside a session.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
        failed_ = true;
        outputFull_ = false;
    }
    return produced;
}

}  // namespace ql

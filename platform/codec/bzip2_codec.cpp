// libbz2: .bz2 read (restores only).
//
// Every stream of the file is read (pbzip2 and lbzip2 make many); libbz2
// checks each block's CRC and each stream's combined CRC. bzip2 records no
// size: it is counted.
#include "platform/codec/codec.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

namespace imagestream::codec {
namespace {

Step failed(int r) {
    SetLastError(r == BZ_MEM_ERROR ? ERROR_NOT_ENOUGH_MEMORY : r == BZ_DATA_ERROR ? ERROR_CRC : ERROR_INVALID_DATA);
    return Step::Failed;
}

unsigned int clip(size_t n) { return (unsigned int)std::min<size_t>(n, UINT_MAX); }

class Bzip2DecoderImpl : public Decoder {
public:
    ~Bzip2DecoderImpl() override {
        if (inStream_) BZ2_bzDecompressEnd(&s_);
    }

    Step Decode(Buffers& b, bool inputEnded) override {
        if (!inStream_) {
            if (b.inLeft == 0) {
                if (!inputEnded) return Step::Going;
                if (streams_ > 0) return Step::End;
                SetLastError(ERROR_HANDLE_EOF);
                return Step::Failed;
            }
            s_ = bz_stream{};
            const int r = BZ2_bzDecompressInit(&s_, 0, 0);
            if (r != BZ_OK) return failed(r);
            inStream_ = true;
        }
        s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(b.in));
        s_.avail_in = clip(b.inLeft);
        s_.next_out = reinterpret_cast<char*>(b.out);
        s_.avail_out = clip(b.outLeft);
        const unsigned int inBefore = s_.avail_in, outBefore = s_.avail_out;
        const int r = BZ2_bzDecompress(&s_);
        const size_t consumed = inBefore - s_.avail_in, produced = outBefore - s_.avail_out;
        b.in += consumed, b.inLeft -= consumed, b.out += produced, b.outLeft -= produced;
        if (r == BZ_STREAM_END) {
            BZ2_bzDecompressEnd(&s_);
            inStream_ = false;
            ++streams_;
            return inputEnded && b.inLeft == 0 ? Step::End : Step::Going;
        }
        if (r != BZ_OK) return failed(r);
        // Nothing more to come and nothing moved: the stream is cut.
        if (inputEnded && b.inLeft == 0 && produced == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return Step::Failed;
        }
        return Step::Going;
    }

    bool Reset() override {
        if (inStream_) BZ2_bzDecompressEnd(&s_);
        inStream_ = false;
        streams_ = 0;
        return true;
    }

private:
    bz_stream s_{};
    bool inStream_ = false;
    unsigned long long streams_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> Bzip2Decoder() { return std::make_unique<Bzip2DecoderImpl>(); }

}  // namespace imagestream::codec

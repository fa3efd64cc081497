// libzstd: .zst read and written.
//
// Every frame of the file is read (pzstd and cat make several); libzstd
// checks each frame's content size and, where the frame has one, its
// checksum. The raw size is the sum of the frames' content sizes, found by
// walking the frame and block headers: a frame's compressed length is not
// recorded anywhere else.
//
// Writing: one frame, multi-threaded at a fast level, with a checksum and,
// when the caller knows it, the content size.
#include "platform/codec/codec.h"

#include <zstd.h>
#include <zstd_errors.h>

namespace imagestream::codec {
namespace {

// Level 1: a backup must keep pace with the card, and most of a card is
// either empty (any level squeezes it) or already-compressed files.
constexpr int kLevel = 1;

Step failed(size_t result) {
    switch (ZSTD_getErrorCode(result)) {
        case ZSTD_error_checksum_wrong: SetLastError(ERROR_CRC); break;
        case ZSTD_error_memory_allocation: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
        default: SetLastError(ERROR_INVALID_DATA); break;
    }
    return Step::Failed;
}

class ZstdDecoderImpl : public Decoder {
public:
    ~ZstdDecoderImpl() override { ZSTD_freeDCtx(d_); }
    bool Init() {
        d_ = ZSTD_createDCtx();
        return d_ || Fail(ERROR_NOT_ENOUGH_MEMORY);
    }

    Step Decode(Buffers& b, bool inputEnded) override {
        ZSTD_inBuffer in{b.in, b.inLeft, 0};
        ZSTD_outBuffer out{b.out, b.outLeft, 0};
        const size_t r = ZSTD_decompressStream(d_, &out, &in);
        if (ZSTD_isError(r)) return failed(r);
        b.in += in.pos, b.inLeft -= in.pos, b.out += out.pos, b.outLeft -= out.pos;
        if (in.pos > 0) started_ = true;
        // 0: a frame is complete and all of it given out. A call that moved
        // nothing only asks for the next frame's header.
        if (in.pos > 0 || out.pos > 0) atBoundary_ = r == 0;
        if (inputEnded && b.inLeft == 0 && out.pos == 0) {
            if (atBoundary_ && started_) return Step::End;
            SetLastError(ERROR_HANDLE_EOF);
            return Step::Failed;
        }
        return Step::Going;
    }

    bool Reset() override {
        started_ = false;
        atBoundary_ = true;
        return !ZSTD_isError(ZSTD_DCtx_reset(d_, ZSTD_reset_session_only)) || Fail(ERROR_INVALID_DATA);
    }

    // Frame header: magic (4), descriptor (1), window (0 or 1), dictionary
    // id (0, 1, 2 or 4), content size (0, 1, 2, 4 or 8). Then blocks of a
    // 3-byte header (last bit, type, size), then an optional 4-byte
    // checksum. Skippable frames: magic 0x184D2A5?, 4-byte length, data.
    bool RecordedSize(FileWindow& file, const Progress& progress, ULONGLONG* size, bool* found) override {
        *found = false;
        ULONGLONG at = 0, total = 0, headers = 0;
        const ULONGLONG end = file.FileSize();
        // Shows where the walk is now and then: a file of millions of tiny
        // frames or blocks takes a while, and a stop must not wait for it.
        const auto stopped = [&] { return progress && ++headers % 4096 == 0 && !progress(at < end ? at : end, end); };
        while (at < end) {
            BYTE h[18];  // the longest header: 4 + 1 + 1 + 4 + 8
            if (end - at < 8) return true;  // leave it to the decoder to say what is wrong
            if (!file.ReadAt(at, h, 8)) return false;
            const DWORD magic = (DWORD)h[0] | (DWORD)h[1] << 8 | (DWORD)h[2] << 16 | (DWORD)h[3] << 24;
            if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {
                // In 64 bits: 8 + a length near 2^32 wrapped in 32 to 0,
                // and the walk stood still for ever.
                at += 8 + (ULONGLONG)((DWORD)h[4] | (DWORD)h[5] << 8 | (DWORD)h[6] << 16 | (DWORD)h[7] << 24);
                if (stopped()) return Fail(ERROR_CANCELLED);
                continue;
            }
            if (magic != 0xFD2FB528u) return true;
            const BYTE descriptor = h[4];
            const int sizeFlag = descriptor >> 6;
            const bool singleSegment = descriptor & 0x20;
            const bool checksum = descriptor & 0x04;
            const int dictionaryBytes[] = {0, 1, 2, 4};
            const int sizeBytes = sizeFlag == 0 ? (singleSegment ? 1 : 0) : 1 << sizeFlag;
            if (sizeBytes == 0) return true;  // a frame without its size: count instead
            const size_t headerLength = 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 3] + sizeBytes;
            if (at + headerLength > end || !file.ReadAt(at, h, headerLength)) return true;
            const BYTE* p = h + headerLength - sizeBytes;
            ULONGLONG content = 0;
            for (int i = sizeBytes; i-- > 0;) content = content << 8 | p[i];
            if (sizeBytes == 2) content += 256;
            at += headerLength;
            for (bool last = false; !last;) {
                BYTE block[3];
                if (at + 3 > end || !file.ReadAt(at, block, 3)) return true;
                const DWORD header = (DWORD)block[0] | (DWORD)block[1] << 8 | (DWORD)block[2] << 16;
                last = header & 1;
                const int type = (header >> 1) & 3;
                if (type == 3) return true;  // reserved: damage, for the decoder to report
                at += 3 + (type == 1 ? 1 : header >> 3);
                if (stopped()) return Fail(ERROR_CANCELLED);
            }
            at += checksum ? 4 : 0;
            // Sizes that add up past 2^64 are past any card: kept there
            // instead of wrapping to a small number.
            total = content > ~0ULL - total ? ~0ULL : total + content;
        }
        // A walk that does not land on the file's end leaves the verdict to
        // the decoder.
        if (at != end) return true;
        *size = total;
        *found = true;
        return true;
    }

private:
    ZSTD_DCtx* d_ = nullptr;
    bool started_ = false;
    bool atBoundary_ = true;
};

class ZstdEncoderImpl : public Encoder {
public:
    ~ZstdEncoderImpl() override { ZSTD_freeCCtx(c_); }
    bool Init(ULONGLONG rawSize) {
        c_ = ZSTD_createCCtx();
        if (!c_) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        ZSTD_CCtx_setParameter(c_, ZSTD_c_compressionLevel, kLevel);
        ZSTD_CCtx_setParameter(c_, ZSTD_c_checksumFlag, 1);
        // A libzstd without threads refuses this and compresses on the caller's.
        ZSTD_CCtx_setParameter(c_, ZSTD_c_nbWorkers, (int)CodecThreads());
        if (rawSize != 0) ZSTD_CCtx_setPledgedSrcSize(c_, rawSize);
        return true;
    }

    Step Encode(Buffers& b, bool finish) override {
        ZSTD_inBuffer in{b.in, b.inLeft, 0};
        ZSTD_outBuffer out{b.out, b.outLeft, 0};
        const size_t r = ZSTD_compressStream2(c_, &out, &in, finish ? ZSTD_e_end : ZSTD_e_continue);
        if (ZSTD_isError(r)) return failed(r);
        b.in += in.pos, b.inLeft -= in.pos, b.out += out.pos, b.outLeft -= out.pos;
        return finish && r == 0 ? Step::End : Step::Going;
    }

private:
    ZSTD_CCtx* c_ = nullptr;
};

}  // namespace

std::unique_ptr<Decoder> ZstdDecoder() {
    auto d = std::make_unique<ZstdDecoderImpl>();
    return d->Init() ? std::move(d) : nullptr;
}

std::unique_ptr<Encoder> ZstdEncoder(ULONGLONG rawSize) {
    auto e = std::make_unique<ZstdEncoderImpl>();
    return e->Init(rawSize) ? std::move(e) : nullptr;
}

}  // namespace imagestream::codec

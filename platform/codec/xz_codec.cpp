// liblzma: .xz read and written.
//
// Every stream of the file is read, with the padding between them; each
// block's check (CRC-32, CRC-64 or SHA-256) is verified by liblzma. The raw
// size comes from the streams' indexes at the end of the file, read with a
// few seeks before anything is decompressed. Files made with threads (xz -T)
// have many blocks and are decompressed on as many threads.
//
// Writing: multi-threaded, preset 1, CRC-64.
#include "platform/codec/codec.h"

#include <lzma.h>

#include <vector>

namespace imagestream::codec {
namespace {

constexpr uint32_t kPreset = 1;
constexpr uint64_t kMemoryLimit = 1ull << 30;

Step failed(lzma_ret r, bool inputEnded) {
    switch (r) {
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR: SetLastError(ERROR_NOT_ENOUGH_MEMORY); break;
        case LZMA_BUF_ERROR: SetLastError(inputEnded ? ERROR_HANDLE_EOF : ERROR_INVALID_DATA); break;
        default: SetLastError(ERROR_INVALID_DATA); break;
    }
    return Step::Failed;
}

// One step of either direction over the buffers, which move past what it took and gave.
lzma_ret code(lzma_stream& s, Buffers& b, lzma_action action) {
    s.next_in = b.in;
    s.avail_in = b.inLeft;
    s.next_out = b.out;
    s.avail_out = b.outLeft;
    const lzma_ret r = lzma_code(&s, action);
    b.in += b.inLeft - s.avail_in;
    b.inLeft = s.avail_in;
    b.out += b.outLeft - s.avail_out;
    b.outLeft = s.avail_out;
    return r;
}

class XzDecoderImpl : public Decoder {
public:
    ~XzDecoderImpl() override { lzma_end(&s_); }
    bool Init() {
        lzma_mt mt{};
        mt.flags = LZMA_CONCATENATED;
        mt.threads = CodecThreads();
        mt.memlimit_threading = kMemoryLimit;
        mt.memlimit_stop = UINT64_MAX;
        if (lzma_stream_decoder_mt(&s_, &mt) != LZMA_OK) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }

    Step Decode(Buffers& b, bool inputEnded) override {
        const lzma_ret r = code(s_, b, inputEnded ? LZMA_FINISH : LZMA_RUN);
        // With concatenated streams the end comes only after LZMA_FINISH, all
        // given out.
        if (r == LZMA_STREAM_END) return Step::End;
        if (r == LZMA_OK) return Step::Going;
        return failed(r, inputEnded);
    }

    bool Reset() override {
        lzma_end(&s_);
        s_ = LZMA_STREAM_INIT;
        return Init();
    }

private:
    lzma_stream s_ = LZMA_STREAM_INIT;
};

class XzEncoderImpl : public Encoder {
public:
    ~XzEncoderImpl() override { lzma_end(&s_); }
    bool Init() {
        lzma_mt mt{};
        mt.threads = CodecThreads();
        mt.preset = kPreset;
        mt.check = LZMA_CHECK_CRC64;
        if (lzma_stream_encoder_mt(&s_, &mt) != LZMA_OK) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        return true;
    }

    Step Encode(Buffers& b, bool finish) override {
        const lzma_ret r = code(s_, b, finish ? LZMA_FINISH : LZMA_RUN);
        if (r == LZMA_STREAM_END) return Step::End;
        if (r == LZMA_OK || r == LZMA_BUF_ERROR) return Step::Going;
        return failed(r, false);
    }

private:
    lzma_stream s_ = LZMA_STREAM_INIT;
};

}  // namespace

std::unique_ptr<Decoder> XzDecoder() {
    auto d = std::make_unique<XzDecoderImpl>();
    return d->Init() ? std::move(d) : nullptr;
}

std::unique_ptr<Encoder> XzEncoder() {
    auto e = std::make_unique<XzEncoderImpl>();
    return e->Init() ? std::move(e) : nullptr;
}

bool XzIndexSize(HANDLE file, ULONGLONG fileSize, ULONGLONG* size) {
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_index* index = nullptr;
    if (lzma_file_info_decoder(&s, &index, kMemoryLimit, fileSize) != LZMA_OK) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::vector<BYTE> buffer(64 * 1024);
    ULONGLONG at = 0;
    bool ok = false;
    DWORD error = ERROR_INVALID_DATA;
    for (;;) {
        if (s.avail_in == 0) {
            const size_t want = (size_t)std::min<ULONGLONG>(buffer.size(), fileSize > at ? fileSize - at : 0);
            if (want > 0 && !ReadFileAt(file, at, buffer.data(), want)) {
                error = GetLastError();
                break;
            }
            s.next_in = buffer.data();
            s.avail_in = want;
            at += want;
        }
        const lzma_ret r = lzma_code(&s, at >= fileSize ? LZMA_FINISH : LZMA_RUN);
        if (r == LZMA_SEEK_NEEDED) {
            at = s.seek_pos;
            s.avail_in = 0;
            continue;
        }
        if (r == LZMA_STREAM_END) {
            ok = true;
            break;
        }
        if (r != LZMA_OK) {
            error = r == LZMA_MEM_ERROR || r == LZMA_MEMLIMIT_ERROR ? ERROR_NOT_ENOUGH_MEMORY
                    : r == LZMA_BUF_ERROR                          ? ERROR_HANDLE_EOF
                                                                   : ERROR_INVALID_DATA;
            break;
        }
    }
    if (ok) *size = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    lzma_end(&s);
    return ok || Fail(error);
}

}  // namespace imagestream::codec

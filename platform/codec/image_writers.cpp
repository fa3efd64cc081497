// The image writers: a sparse raw file, and one encoding loop for every
// compressed format.
#include "platform/codec/codec.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace imagestream {

using namespace codec;

namespace {

constexpr ULONGLONG kSparseGranule = 64 * 1024;

// A raw image with holes: every 64 KiB piece (aligned in the file) that is
// all zeros is seeked over instead of written, and the file gets its length
// at the end. On Windows the file is marked sparse first and each hole is
// declared zero data; a file system that refuses sparse files (FAT, exFAT)
// just stores the zeros, and the image is still whole.
class SparseWriter : public Writer {
public:
    SparseWriter(HANDLE file, ULONGLONG rawSize) : file_(file), rawSize_(rawSize) {
#ifdef _WIN32
        DWORD returned = 0;
        sparse_ = DeviceIoControl(file_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
#endif
    }

    bool Write(const void* buffer, DWORD length) override {
        if (failure_.Failed()) return failure_.Again();
        const BYTE* bytes = static_cast<const BYTE*>(buffer);
        size_t at = 0;
        size_t dataStart = 0, dataLength = 0;  // the run of pieces to write in one call
        while (at < length) {
            const ULONGLONG offset = position_ + at;
            const size_t piece = (size_t)std::min<ULONGLONG>(length - at, kSparseGranule - offset % kSparseGranule);
            if (AllZero(bytes + at, piece)) {
                if (dataLength > 0 && !writeRun(bytes + dataStart, dataLength, position_ + dataStart)) return false;
                dataLength = 0;
            } else {
                if (dataLength == 0) dataStart = at;
                dataLength += piece;
            }
            at += piece;
        }
        if (dataLength > 0 && !writeRun(bytes + dataStart, dataLength, position_ + dataStart)) return false;
        position_ += length;
        return true;
    }

    bool Finish() override {
        if (failure_.Failed()) return failure_.Again();
        if (rawSize_ != 0 && position_ != rawSize_) return failure_.With(ERROR_INVALID_DATA);
        // A hole at the end: the file is made as long as the image.
        if (pointer_ != position_) {
            if (!SeekTo(file_, position_) || !SetEndOfFile(file_)) return failure_.With(GetLastError());
            zeroData(written_, position_);
            pointer_ = position_;
        }
        return true;
    }

private:
    bool writeRun(const BYTE* bytes, size_t length, ULONGLONG offset) {
        if (pointer_ != offset && !SeekTo(file_, offset)) return failure_.With(GetLastError());
        if (!WriteWhole(file_, bytes, length)) return failure_.With(GetLastError());
        if (offset > written_) zeroData(written_, offset);
        pointer_ = offset + length;
        written_ = pointer_;
        return true;
    }

    // Where the file system keeps holes only when told (NTFS), the range is
    // declared zeros; elsewhere seeking over it was enough. A failure leaves
    // zeros stored there, which read the same.
    void zeroData(ULONGLONG from, ULONGLONG to) {
#ifdef _WIN32
        if (!sparse_ || from >= to) return;
        FILE_ZERO_DATA_INFORMATION range{};
        range.FileOffset.QuadPart = (LONGLONG)from;
        range.BeyondFinalZero.QuadPart = (LONGLONG)to;
        DWORD returned = 0;
        DeviceIoControl(file_, FSCTL_SET_ZERO_DATA, &range, sizeof range, nullptr, 0, &returned, nullptr);
#else
        (void)from, (void)to;
#endif
    }

    HANDLE file_;
    ULONGLONG rawSize_;
    ULONGLONG position_ = 0;  // raw bytes taken
    ULONGLONG pointer_ = 0;   // where the file's pointer is
    ULONGLONG written_ = 0;   // the end of the last bytes written
#ifdef _WIN32
    bool sparse_ = false;  // the file system took the file as sparse
#endif
    StickyFailure failure_;
};

// Any compressed format: raw bytes through an encoder into the file.
class EncodingWriter : public Writer {
public:
    EncodingWriter(HANDLE file, std::unique_ptr<Encoder> encoder, ULONGLONG rawSize)
        : file_(file), encoder_(std::move(encoder)), rawSize_(rawSize), output_(kOutputPiece) {}

    bool Write(const void* buffer, DWORD length) override {
        if (failure_.Failed()) return failure_.Again();
        if (ended_) return Fail(ERROR_INVALID_FUNCTION);  // nothing after the end
        total_ += length;
        if (rawSize_ != 0 && total_ > rawSize_) return failure_.With(ERROR_INVALID_DATA);
        Buffers b{static_cast<const BYTE*>(buffer), length, nullptr, 0};
        while (b.inLeft > 0)
            if (!step(b, false)) return false;
        return true;
    }

    bool Finish() override {
        if (failure_.Failed()) return failure_.Again();
        if (ended_ && held_ == 0) return true;
        if (rawSize_ != 0 && total_ != rawSize_) return failure_.With(ERROR_INVALID_DATA);
        Buffers b{nullptr, 0, nullptr, 0};
        while (!ended_)
            if (!step(b, true)) return false;
        if (held_ > 0 && !WriteWhole(file_, output_.data(), held_)) return failure_.With(GetLastError());
        held_ = 0;
        return true;
    }

private:
    bool step(Buffers& b, bool finish) {
        if (held_ == output_.size()) {
            if (!WriteWhole(file_, output_.data(), held_)) return failure_.With(GetLastError());
            held_ = 0;
        }
        b.out = output_.data() + held_;
        b.outLeft = output_.size() - held_;
        const size_t inBefore = b.inLeft, outBefore = b.outLeft;
        const Step s = encoder_->Encode(b, finish);
        if (s == Step::Failed) return failure_.With(GetLastError());
        held_ += outBefore - b.outLeft;
        if (s == Step::End) ended_ = true;
        // A multi-threaded encoder may wait for its threads: a step that
        // moves nothing is given the processor back, never an error.
        if (s == Step::Going && inBefore == b.inLeft && outBefore == b.outLeft) std::this_thread::yield();
        return true;
    }

    HANDLE file_;
    std::unique_ptr<Encoder> encoder_;
    ULONGLONG rawSize_;
    ULONGLONG total_ = 0;
    std::vector<BYTE> output_;
    size_t held_ = 0;
    bool ended_ = false;
    StickyFailure failure_;
};

}  // namespace

std::unique_ptr<Writer> CreateWriter(HANDLE file, Format format, ULONGLONG rawSize) {
    if (!CanWrite(format)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::unique_ptr<Encoder> encoder;
    switch (format) {
        case Format::Raw: return std::make_unique<SparseWriter>(file, rawSize);
        case Format::Gzip: encoder = GzipEncoder(); break;
#ifdef CORVANE_CODEC_ZSTD
        case Format::Zstd: encoder = ZstdEncoder(rawSize); break;
#endif
#ifdef CORVANE_CODEC_XZ
        case Format::Xz: encoder = XzEncoder(); break;
#endif
        default: SetLastError(ERROR_NOT_SUPPORTED); return nullptr;
    }
    if (!encoder) return nullptr;
    return std::make_unique<EncodingWriter>(file, std::move(encoder), rawSize);
}

}  // namespace imagestream

// One fuzz target per image format (FUZZ_FORMAT_<format> picks it): the
// input is an image file of that format, opened by name and read as a
// restore reads it: its size measured with a limit, then every byte in
// requests of an odd length. The file lives in memory behind the file calls
// of winapi.h, so the readers run unchanged.
//
// Beyond "no crash": a reader that fails says why with one of the errors
// image_stream.h names, and a stream read to its end gives exactly the size
// it was measured at. The raw target also writes an image sparse and reads
// it back: the same bytes, and no all-zero 64 KiB piece written.
#include "platform/backend.h"
#include "platform/core/handles.h"
#include "platform/image_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

#if defined(FUZZ_FORMAT_raw)
constexpr const char* kName = "image.img";
#elif defined(FUZZ_FORMAT_gzip)
constexpr const char* kName = "image.img.gz";
#elif defined(FUZZ_FORMAT_xz)
constexpr const char* kName = "image.img.xz";
#elif defined(FUZZ_FORMAT_zstd)
constexpr const char* kName = "image.img.zst";
#elif defined(FUZZ_FORMAT_bzip2)
constexpr const char* kName = "image.img.bz2";
#elif defined(FUZZ_FORMAT_zip)
constexpr const char* kName = "image.zip";
#else
#error "FUZZ_FORMAT_<format> names the target's format"
#endif

// The card the image is measured against: small, so that an input that
// expands far costs little per run.
constexpr ULONGLONG kCard = 8ull << 20;
constexpr DWORD kRequest = 100003;

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// A file in memory: reads, writes past the end (the gap reads as zeros),
// seeks anywhere, and a record of which bytes were ever written.
class MemoryFile : public platform::FileObject {
public:
    MemoryFile() = default;
    explicit MemoryFile(Bytes bytes) : bytes_(std::move(bytes)) {}

    bool Read(void* buffer, DWORD length, DWORD* done) override {
        const size_t n = position_ < bytes_.size() ? (size_t)std::min<ULONGLONG>(length, bytes_.size() - position_) : 0;
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *done = (DWORD)n;
        return true;
    }
    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        if (position_ + length > (64u << 20)) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        if (position_ + length > bytes_.size()) Grow(position_ + length);
        std::memcpy(bytes_.data() + position_, buffer, length);
        if (length > 0) written_.push_back({position_, position_ + length});
        position_ += length;
        *done = length;
        return true;
    }
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        const LONGLONG base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? (LONGLONG)position_ : (LONGLONG)bytes_.size();
        if (distance < 0 && base + distance < 0) {
            SetLastError(ERROR_NEGATIVE_SEEK);
            return false;
        }
        position_ = (ULONGLONG)(base + distance);
        if (newPosition) *newPosition = position_;
        return true;
    }
    bool Flush() override { return true; }
    bool Size(ULONGLONG* size) override {
        *size = bytes_.size();
        return true;
    }
    bool SetEnd() override {
        if (position_ > (64u << 20)) {
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        bytes_.resize(position_, 0);
        return true;
    }

    const Bytes& Contents() const { return bytes_; }
    // Whether any write reached a byte of [from, to).
    bool Written(ULONGLONG from, ULONGLONG to) const {
        return std::any_of(written_.begin(), written_.end(),
                           [&](const auto& range) { return range.first < to && from < range.second; });
    }

private:
    void Grow(ULONGLONG size) {
        if (size > bytes_.size()) bytes_.resize(size, 0);
    }

    Bytes bytes_;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> written_;
    ULONGLONG position_ = 0;
};

// A world of one file, the image.
class OneFile : public platform::Backend {
public:
    std::shared_ptr<MemoryFile> image;

    std::shared_ptr<platform::FileObject> CreateFile(const std::string& path, DWORD, DWORD, DWORD creation,
                                                     DWORD) override {
        if (path != kName || creation != OPEN_EXISTING || !image) return SetLastError(ERROR_FILE_NOT_FOUND), nullptr;
        return image;
    }
    bool DeleteFile(const std::string&) override { return nothing(); }
    bool MoveFile(const std::string&, const std::string&, DWORD) override { return nothing(); }
    bool GetFileAttributes(const std::string&, WIN32_FILE_ATTRIBUTE_DATA*) override { return nothing(); }
    std::shared_ptr<platform::FindObject> FindFirst(const std::string&, WIN32_FIND_DATAA*) override {
        nothing();
        return nullptr;
    }
    DWORD GetLogicalDrives() override { return 0; }
    bool GetDiskFreeSpace(const std::string&, ULONGLONG*, ULONGLONG*, ULONGLONG*) override { return nothing(); }

private:
    static bool nothing() {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
};

OneFile& world() {
    static auto* w = [] {
        auto shared = std::make_shared<OneFile>();
        platform::SetBackend(shared);
        return shared.get();
    }();
    return *w;
}

// What image_stream.h says a reader fails with, for a file in memory.
void expectNamedError() {
    switch (GetLastError()) {
        case ERROR_NOT_SUPPORTED:
        case ERROR_BAD_FORMAT:
        case ERROR_INVALID_DATA:
        case ERROR_CRC:
        case ERROR_HANDLE_EOF:
        case ERROR_NOT_ENOUGH_MEMORY: return;
        default: {
            char what[64];
            std::snprintf(what, sizeof what, "failed with error %u", (unsigned)GetLastError());
            finding(what);
        }
    }
}

// Every byte of the image, as the restore takes it; the bytes go to out
// when it is given. Returns false where the reader failed (for a reason).
bool readImage(Bytes* out) {
    auto reader = imagestream::OpenReader(kName);
    if (!reader) return expectNamedError(), false;
    ULONGLONG size = 0;
    if (!reader->MeasureSize(nullptr, kCard, &size)) return expectNamedError(), false;
    if (size > kCard) return true;  // too large: the restore stops here
    ULONGLONG known = 0;
    if (!reader->SizeKnown(&known) || known != size) finding("a measured size is not known after");
    static Bytes piece(kRequest);
    ULONGLONG total = 0;
    for (;;) {
        DWORD got = 0;
        if (!reader->Read(piece.data(), kRequest, &got)) return expectNamedError(), false;
        if (got > kRequest) finding("a read gave more than was asked");
        if (out) out->insert(out->end(), piece.begin(), piece.begin() + got);
        total += got;
        if (total > size) finding("more bytes than the measured size");
        if (got == 0) break;
        if (got < kRequest && total != size) finding("a short read before the end");
    }
    if (total != size) finding("fewer bytes than the measured size");
    return true;
}

// What lies past a limit inside an image that read whole: the tail pass
// must say zeros exactly when every byte past it is zero, and then the
// image's size, as the restore's empty-end question relies on.
void tailCheck(const Bytes& image) {
    const ULONGLONG limit = image.size() / 2;
    auto reader = imagestream::OpenReader(kName);
    if (!reader) return expectNamedError();
    ULONGLONG size = 0;
    imagestream::Reader::Tail tail = imagestream::Reader::Tail::None;
    if (!reader->MeasureTail(nullptr, limit, &size, &tail)) return expectNamedError();
    const bool zeros = std::all_of(image.begin() + (long)limit, image.end(), [](BYTE b) { return b == 0; });
    using Tail = imagestream::Reader::Tail;
    const Tail expected = image.size() <= limit ? Tail::None : zeros ? Tail::Zeros : Tail::Data;
    if (tail != expected) finding("the tail pass misreads what lies past the limit");
    if (tail != Tail::Data && size != image.size()) finding("the tail pass measured another size");
}

#if defined(FUZZ_FORMAT_raw)
// The input spelled out as an image with long runs: each 3 bytes are a run
// of one byte value, 1 to 64 Ki times; the first byte picks the size of the
// requests it is written in.
Bytes expand(const uint8_t* data, size_t size, DWORD* request) {
    Bytes image;
    *request = size > 0 ? 512u * (1u + data[0] % 64) + (data[0] & 0x80 ? 1 : 0) : 4096;
    for (size_t at = 1; at + 3 <= size && image.size() < (1u << 20); at += 3) {
        const size_t run = 1 + (data[at] | (size_t)data[at + 1] << 8);
        image.insert(image.end(), run, data[at + 2]);
    }
    return image;
}

void sparseRoundTrip(const uint8_t* data, size_t size) {
    DWORD request = 0;
    const Bytes image = expand(data, size, &request);
    auto file = std::make_shared<MemoryFile>();
    HANDLE handle = platform::AddHandle(file);
    {
        auto writer = imagestream::CreateWriter(handle, imagestream::Format::Raw, image.size());
        if (!writer) finding("no sparse writer");
        for (size_t at = 0; at < image.size(); at += request)
            if (!writer->Write(image.data() + at, (DWORD)std::min<size_t>(request, image.size() - at)))
                finding("a sparse write failed");
        if (!writer->Finish()) finding("a sparse image did not finish");
    }
    if (file->Contents() != image) finding("the sparse image is not the bytes written");
    // Every 64 KiB piece of zeros is a hole: none of its bytes was written.
    constexpr size_t kPiece = 64 * 1024;
    for (size_t at = 0; at < image.size(); at += kPiece) {
        const size_t end = std::min(image.size(), at + kPiece);
        const bool zeros = std::all_of(image.begin() + (long)at, image.begin() + (long)end, [](BYTE b) { return b == 0; });
        if (zeros && file->Written(at, end)) finding("an all-zero piece was written, not left a hole");
    }
    // And read back as the restore reads a raw image.
    world().image = file;
    Bytes back;
    if (!readImage(&back) || back != image) finding("the sparse image does not read back");
    world().image.reset();
    CloseHandle(handle);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    world().image = std::make_shared<MemoryFile>(Bytes(data, data + size));
#if defined(FUZZ_FORMAT_raw)
    Bytes back;
    if (!readImage(&back) || back != world().image->Contents()) finding("a raw image does not read as itself");
    if (back.size() <= kCard) tailCheck(back);
    world().image.reset();
    sparseRoundTrip(data, size);
#else
    Bytes back;
    // An image past the card is not read (the restore stops there).
    if (readImage(&back) && !back.empty() && back.size() <= kCard) tailCheck(back);
    world().image.reset();
#endif
    return 0;
}

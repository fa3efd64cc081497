// The image-stream room's door: formats by name, and the readers (raw, and
// one decoding loop for every compressed format). The writers are in
// image_writers.cpp.
#include "platform/codec/codec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

}  // namespace

// Whether an image's name names a device: the one rule both launches, both
// workers and the readers apply. Written over the characters themselves:
// every name reaches it, and no count here may step below zero.
bool IsDeviceName(LPCSTR path) {
    const char* text = path ? path : "";
    if (startsWith(text, "\\\\.\\") || startsWith(text, "//./")) return true;
    // A drive path after the \\?\ prefix is a file's, as the system resolves it; anything
    // else there (a volume, GLOBALROOT) is a device.
    if (startsWith(text, "\\\\?\\") || startsWith(text, "//?/")) {
        const char* rest = text + 4;
        const bool drivePath = std::isalpha((unsigned char)rest[0]) && rest[1] == ':' && (rest[2] == '\\' || rest[2] == '/');
        if (!drivePath && !startsWith(rest, "UNC\\")) return true;
    }
    // The last component, up to its first dot: the system takes "nul.bin"
    // and "NUL " for NUL too.
    const char* start = text;
    for (const char* c = text; *c; ++c)
        if (*c == '/' || *c == '\\' || *c == ':') start = c + 1;
    std::string name;
    for (const char* c = start; *c && *c != '.'; ++c) name += (char)std::toupper((unsigned char)*c);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* r : reserved)
        if (name == r) return true;
    return name.size() == 4 && (startsWith(name.c_str(), "COM") || startsWith(name.c_str(), "LPT")) && name[3] >= '1' &&
           name[3] <= '9';
}

namespace imagestream {

using namespace codec;

namespace {

constexpr size_t kInputPiece = 1u << 20;   // compressed bytes read at a time

bool endsWith(const std::string& name, const char* ending) {
    const size_t n = std::strlen(ending);
    if (name.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower((unsigned char)name[name.size() - n + i]) != ending[i]) return false;
    return true;
}

bool fileSize(HANDLE file, ULONGLONG* size) {
    LARGE_INTEGER length{};
    if (!GetFileSizeEx(file, &length)) return false;
    *size = (ULONGLONG)length.QuadPart;
    return true;
}

// Progress is told every this many bytes of a long pass: often enough for a
// stop to come at once, seldom enough to cost nothing.
constexpr ULONGLONG kProgressStep = 8u << 20;

// ---- readers ---------------------------------------------------------------

class FileHolder {
public:
    FileHolder(HANDLE file, bool owned) : file_(file), owned_(owned) {}
    ~FileHolder() {
        if (owned_) CloseHandle(file_);
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    HANDLE Get() const { return file_; }

private:
    HANDLE file_;
    bool owned_;
};

// A raw image: the file's bytes, as many as it had at the open.
class RawReader : public Reader {
public:
    RawReader(HANDLE file, bool owned, ULONGLONG size) : file_(file, owned), size_(size) {}

    bool SizeKnown(ULONGLONG* size) const override {
        *size = size_;
        return true;
    }
    bool MeasureSize(const Progress&, ULONGLONG, ULONGLONG* size) override {
        *size = size_;
        return true;
    }
    // The bytes past limit, read from the file a piece at a time up to the
    // first one that is not zero; then back to where reading was.
    bool MeasureTail(const Progress& progress, ULONGLONG limit, ULONGLONG* size, Tail* tail) override {
        *size = size_;
        *tail = Tail::None;
        if (size_ <= limit) return true;
        std::vector<BYTE> piece(kInputPiece);
        ULONGLONG at = limit, reported = limit;
        if (!SeekTo(file_.Get(), at)) return false;
        *tail = Tail::Zeros;
        while (at < size_) {
            const DWORD want = (DWORD)std::min<ULONGLONG>(piece.size(), size_ - at);
            DWORD read = 0;
            if (!ReadFile(file_.Get(), piece.data(), want, &read, nullptr)) return false;
            if (read == 0) return Fail(ERROR_HANDLE_EOF);
            if (!AllZero(piece.data(), read)) {
                *tail = Tail::Data;
                break;
            }
            at += read;
            if (progress && (at - reported >= kProgressStep || at == size_)) {
                reported = at;
                if (!progress(at, size_)) return Fail(ERROR_CANCELLED);
            }
        }
        return SeekTo(file_.Get(), done_);
    }
    bool Read(void* buffer, DWORD length, DWORD* got) override {
        *got = 0;
        const DWORD want = (DWORD)std::min<ULONGLONG>(length, size_ - done_);
        while (*got < want) {
            DWORD read = 0;
            if (!ReadFile(file_.Get(), static_cast<BYTE*>(buffer) + *got, want - *got, &read, nullptr)) return false;
            // A file that shrank since the open is cut, not a shorter image.
            if (read == 0) return Fail(ERROR_HANDLE_EOF);
            *got += read;
        }
        done_ += *got;
        return true;
    }

private:
    FileHolder file_;
    ULONGLONG size_;
    ULONGLONG done_ = 0;
};

// Any compressed format: compressed bytes of a part of the file (all of it,
// or a .zip entry's data) through a decoder.
class StreamReader : public Reader {
public:
    StreamReader(HANDLE file, bool owned, ULONGLONG fileSize, ULONGLONG begin, ULONGLONG end,
                 std::unique_ptr<Decoder> decoder)
        : file_(file, owned),
          fileSize_(fileSize),
          begin_(begin),
          end_(end),
          decoder_(std::move(decoder)),
          input_(kInputPiece) {}

    bool Start() { return SeekTo(file_.Get(), begin_) && (position_ = begin_, true); }
    void SetSize(ULONGLONG size) {
        known_ = true;
        expected_ = size;
    }

    bool SizeKnown(ULONGLONG* size) const override {
        if (known_) *size = expected_;
        return known_;
    }

    bool MeasureSize(const Progress& progress, ULONGLONG limit, ULONGLONG* size) override {
        if (failure_.Failed()) return failure_.Again();
        if (!known_) {
            if (!takeRecordedSize(progress)) return false;
            if (!known_) {
                ULONGLONG counted = 0;
                if (!count(progress, limit, &counted)) return false;
                if (counted > limit) {
                    *size = limit + 1;
                    return true;
                }
                SetSize(counted);
            }
        }
        *size = expected_;
        return true;
    }

    // A recorded size past limit is no proof of zeros: the stream is read
    // through to its end all the same, as a count would be.
    bool MeasureTail(const Progress& progress, ULONGLONG limit, ULONGLONG* size, Tail* tail) override {
        *tail = Tail::None;
        if (failure_.Failed()) return failure_.Again();
        if (!known_ && !takeRecordedSize(progress)) return false;
        if (known_ && expected_ <= limit) {
            *size = expected_;
            return true;
        }
        ULONGLONG counted = 0;
        bool data = false;
        if (!count(progress, limit, &counted, &data)) return false;
        if (data) {
            *tail = Tail::Data;
            *size = known_ ? expected_ : limit + 1;
            return true;
        }
        if (!known_) SetSize(counted);
        *size = expected_;
        *tail = expected_ > limit ? Tail::Zeros : Tail::None;
        return true;
    }

    bool Read(void* buffer, DWORD length, DWORD* got) override {
        *got = 0;
        if (failure_.Failed()) return failure_.Again();
        size_t done = 0;
        if (!decode(static_cast<BYTE*>(buffer), length, &done)) return failure_.With(GetLastError());
        *got = (DWORD)done;
        return true;
    }

private:
    bool refill() {
        inAt_ = 0;
        inHeld_ = 0;
        const ULONGLONG left = end_ > position_ ? end_ - position_ : 0;
        const DWORD want = (DWORD)std::min<ULONGLONG>(input_.size(), left);
        DWORD read = 0;
        if (want > 0 && !ReadFile(file_.Get(), input_.data(), want, &read, nullptr)) return false;
        // A .zip entry's data must all be there.
        if (read == 0 && left > 0 && end_ != ~0ULL) return Fail(ERROR_HANDLE_EOF);
        position_ += read;
        inHeld_ = read;
        if (read == 0) inputEnded_ = true;
        return true;
    }

    // Decodes into out until it is full or the stream has ended. When the
    // size is known, the stream is driven to its end as soon as that many
    // bytes are out: its end marker and checksum are checked before the last
    // bytes are handed over, and a single byte more is an error.
    bool decode(BYTE* out, size_t length, size_t* done) {
        BYTE probe = 0;
        int stalls = 0;
        while (!ended_) {
            size_t space = length - *done;
            BYTE* to = out + *done;
            bool probing = false;
            if (known_ && total_ == expected_) {
                to = &probe;
                space = 1;
                probing = true;
            } else {
                if (known_) space = (size_t)std::min<ULONGLONG>(space, expected_ - total_);
                if (space == 0) break;
            }
            if (inAt_ == inHeld_ && !inputEnded_ && !refill()) return false;
            Buffers b{input_.data() + inAt_, inHeld_ - inAt_, to, space};
            const Step step = decoder_->Decode(b, inputEnded_);
            if (step == Step::Failed) return false;
            const size_t consumed = (inHeld_ - inAt_) - b.inLeft;
            const size_t produced = space - b.outLeft;
            inAt_ += consumed;
            if (probing && produced > 0) return Fail(ERROR_INVALID_DATA);  // longer than it says
            total_ += produced;
            *done += probing ? 0 : produced;
            if (step == Step::End) {
                if (known_ && total_ != expected_) return Fail(ERROR_INVALID_DATA);  // shorter than it says
                ended_ = true;
                break;
            }
            // A decoder that takes nothing and gives nothing with room on
            // both sides is stuck on bad data.
            stalls = consumed == 0 && produced == 0 && (inAt_ < inHeld_ || inputEnded_) ? stalls + 1 : 0;
            if (stalls > 4) return Fail(ERROR_INVALID_DATA);
        }
        return true;
    }

    // The size the stream records, where it has one worth trusting, found
    // without decompressing; the size stays unknown where it has none.
    bool takeRecordedSize(const Progress& progress) {
        FileWindow window(file_.Get(), fileSize_);
        bool found = false;
        ULONGLONG recorded = 0;
        if (!decoder_->RecordedSize(window, progress, &recorded, &found)) return false;
        // The walk moved the file's pointer; reading goes on where it was.
        if (!SeekTo(file_.Get(), position_)) return failure_.With(GetLastError());
        if (found) {
            // Bytes already read past the recorded size: it is wrong.
            if (total_ > recorded) return failure_.With(ERROR_INVALID_DATA);
            SetSize(recorded);
        }
        return true;
    }

    // The whole stream decompressed once and thrown away, or only until it
    // has given more than limit bytes; then back to the start. With
    // dataPast, the count goes on past limit through zeros and stops at the
    // first byte there that is not one, telling so.
    bool count(const Progress& progress, ULONGLONG limit, ULONGLONG* size, bool* dataPast = nullptr) {
        std::vector<BYTE> scratch(kOutputPiece);
        ULONGLONG reported = 0, reportedRaw = 0;
        if (dataPast) *dataPast = false;
        while (!ended_ && (dataPast ? !*dataPast : total_ <= limit)) {
            size_t done = 0;
            if (!decode(scratch.data(), scratch.size(), &done)) return failure_.With(GetLastError());
            if (dataPast && total_ > limit) {
                const ULONGLONG from = total_ - done;
                const size_t skip = from >= limit ? 0 : (size_t)(limit - from);
                *dataPast = !AllZero(scratch.data() + skip, done - skip);
            }
            // Every 8 MiB of the file or of the image, whichever comes first:
            // an image of zeros gives gigabytes from a few megabytes, and a
            // stop must not wait for those.
            if (progress && (position_ - reported >= kProgressStep || total_ - reportedRaw >= kProgressStep || ended_)) {
                reported = position_;
                reportedRaw = total_;
                if (!progress(position_ - begin_, (end_ == ~0ULL ? fileSize_ : end_) - begin_))
                    return Fail(ERROR_CANCELLED);
            }
        }
        *size = total_;
        if (!decoder_->Reset() || !SeekTo(file_.Get(), begin_)) return failure_.With(GetLastError());
        position_ = begin_;
        inAt_ = inHeld_ = 0;
        inputEnded_ = ended_ = false;
        total_ = 0;
        return true;
    }

    FileHolder file_;
    ULONGLONG fileSize_;
    ULONGLONG begin_, end_;  // the compressed bytes; end_ ~0 is the file's end
    std::unique_ptr<Decoder> decoder_;
    std::vector<BYTE> input_;
    size_t inAt_ = 0, inHeld_ = 0;
    ULONGLONG position_ = 0;
    bool inputEnded_ = false;
    bool ended_ = false;
    ULONGLONG total_ = 0;  // raw bytes given so far
    bool known_ = false;
    ULONGLONG expected_ = 0;
    StickyFailure failure_;
};

std::unique_ptr<Reader> readerOn(HANDLE file, bool owned, Format format) {
    auto closeOnFail = [&](DWORD error) -> std::unique_ptr<Reader> {
        if (owned) CloseHandle(file);
        SetLastError(error);
        return nullptr;
    };
    if (!CanRead(format)) return closeOnFail(ERROR_NOT_SUPPORTED);
    ULONGLONG size = 0;
    if (!fileSize(file, &size) || !SeekTo(file, 0)) return closeOnFail(GetLastError());
    if (format == Format::Raw) return std::make_unique<RawReader>(file, owned, size);

    std::unique_ptr<Decoder> decoder;
    ULONGLONG begin = 0, end = ~0ULL, recorded = 0;
    bool known = false;
    switch (format) {
        case Format::Gzip: decoder = GzipDecoder(); break;
        case Format::Zip: {
            FileWindow window(file, size);
            ZipEntry entry{};
            if (!FindZipEntry(window, &entry)) return closeOnFail(GetLastError());
            decoder = ZipDecoder(entry);
            begin = entry.dataOffset;
            end = entry.dataOffset + entry.compressedSize;
            recorded = entry.size;
            known = true;
            break;
        }
#ifdef CORVANE_CODEC_ZSTD
        case Format::Zstd: decoder = ZstdDecoder(); break;
#endif
#ifdef CORVANE_CODEC_XZ
        case Format::Xz:
            if (!XzIndexSize(file, size, &recorded)) return closeOnFail(GetLastError());
            known = true;
            decoder = XzDecoder();
            break;
#endif
#ifdef CORVANE_CODEC_BZIP2
        case Format::Bzip2: decoder = Bzip2Decoder(); break;
#endif
        default: return closeOnFail(ERROR_NOT_SUPPORTED);
    }
    if (!decoder) return closeOnFail(GetLastError());
    auto reader = std::make_unique<StreamReader>(file, owned, size, begin, end, std::move(decoder));
    if (!reader->Start()) return nullptr;  // the reader closes an owned file
    if (known) reader->SetSize(recorded);
    return reader;
}

}  // namespace

// ---- the door --------------------------------------------------------------

Format FormatOfName(LPCSTR name) {
    const std::string n = name ? name : "";
    if (endsWith(n, ".gz")) return Format::Gzip;
    if (endsWith(n, ".xz")) return Format::Xz;
    if (endsWith(n, ".zst")) return Format::Zstd;
    if (endsWith(n, ".bz2")) return Format::Bzip2;
    if (endsWith(n, ".zip")) return Format::Zip;
    return Format::Raw;
}

bool CanRead(Format format) {
    switch (format) {
        case Format::Raw:
        case Format::Gzip:
        case Format::Zip: return true;
#ifdef CORVANE_CODEC_ZSTD
        case Format::Zstd: return true;
#endif
#ifdef CORVANE_CODEC_XZ
        case Format::Xz: return true;
#endif
#ifdef CORVANE_CODEC_BZIP2
        case Format::Bzip2: return true;
#endif
        default: return false;
    }
}

bool CanWrite(Format format) {
    return CanRead(format) && format != Format::Bzip2 && format != Format::Zip;
}

std::unique_ptr<Reader> OpenReader(LPCSTR path) {
    // A device holds cards, never images.
    if (!path || IsDeviceName(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    const Format format = FormatOfName(path);
    if (!CanRead(format)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    return readerOn(file, true, format);
}

std::unique_ptr<Reader> AttachReader(HANDLE file, Format format) { return readerOn(file, false, format); }

}  // namespace imagestream

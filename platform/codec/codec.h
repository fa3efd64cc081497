// Inside the image-stream room: what the readers and writers of every
// format share. Nothing outside platform/codec includes it.
#pragma once

#include "platform/image_stream.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace imagestream::codec {

// Sets the error and fails, in one step.
inline bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Whether length bytes at offset lie inside size bytes. Offsets and lengths
// come from the file, any 64-bit value: offset + length may wrap.
inline bool Within(ULONGLONG offset, ULONGLONG length, ULONGLONG size) {
    return offset <= size && length <= size - offset;
}

// The bytes one step of a decoder or encoder may take and fill; each step
// advances them.
struct Buffers {
    const BYTE* in;
    size_t inLeft;
    BYTE* out;
    size_t outLeft;
};

enum class Step { Going, End, Failed };

// Bytes of a file at given places, through a window of it kept in memory:
// the header walks read a few bytes at many places.
class FileWindow {
public:
    FileWindow(HANDLE file, ULONGLONG fileSize) : file_(file), fileSize_(fileSize), bytes_(64 * 1024) {}
    ULONGLONG FileSize() const { return fileSize_; }
    // Fails with ERROR_HANDLE_EOF when the file ends first.
    bool ReadAt(ULONGLONG offset, void* buffer, size_t length);

private:
    HANDLE file_;
    ULONGLONG fileSize_;
    std::vector<BYTE> bytes_;
    ULONGLONG start_ = 0;
    size_t held_ = 0;
};

// Reads length bytes at offset, whole, or fails.
bool ReadFileAt(HANDLE file, ULONGLONG offset, void* buffer, size_t length);
// Writes all of length, or fails (a short write is ERROR_WRITE_FAULT unless
// the call said why).
bool WriteWhole(HANDLE file, const void* buffer, size_t length);

// A compressed stream turned back into raw bytes.
class Decoder {
public:
    virtual ~Decoder() = default;
    // One step. inputEnded: the file has nothing after b.in. End comes only
    // then, once the stream is complete and checked and all its bytes were
    // given; a stream that stops early fails with ERROR_HANDLE_EOF.
    virtual Step Decode(Buffers& b, bool inputEnded) = 0;
    // Back to the state before the first byte.
    virtual bool Reset() = 0;
    // The raw size as the stream records it, found without decompressing;
    // *found stays false where the format has none worth trusting.
    virtual bool RecordedSize(FileWindow& file, const Progress& progress, ULONGLONG* size, bool* found) {
        (void)file, (void)progress, (void)size;
        *found = false;
        return true;
    }
};

// Raw bytes turned into a compressed stream.
class Encoder {
public:
    virtual ~Encoder() = default;
    // One step; with finish, End comes once the stream's last byte is out.
    virtual Step Encode(Buffers& b, bool finish) = 0;
};

// The formats this build has; each returns nullptr after SetLastError.
std::unique_ptr<Decoder> GzipDecoder();
std::unique_ptr<Encoder> GzipEncoder();
// A .zip's one entry: where its data lies and what it must give.
struct ZipEntry {
    ULONGLONG dataOffset;
    ULONGLONG compressedSize;
    ULONGLONG size;
    DWORD crc;
    WORD method;  // 0 stored, 8 deflated
};
bool FindZipEntry(FileWindow& file, ZipEntry* entry);
std::unique_ptr<Decoder> ZipDecoder(const ZipEntry& entry);
#ifdef CORVANE_CODEC_ZSTD
std::unique_ptr<Decoder> ZstdDecoder();
std::unique_ptr<Encoder> ZstdEncoder(ULONGLONG rawSize);
#endif
#ifdef CORVANE_CODEC_XZ
std::unique_ptr<Decoder> XzDecoder();
std::unique_ptr<Encoder> XzEncoder();
// The raw size from the index of every stream in the file.
bool XzIndexSize(HANDLE file, ULONGLONG fileSize, ULONGLONG* size);
#endif
#ifdef CORVANE_CODEC_BZIP2
std::unique_ptr<Decoder> Bzip2Decoder();
#endif

// How many threads a multi-threaded encoder or decoder gets.
unsigned CodecThreads();

}  // namespace imagestream::codec

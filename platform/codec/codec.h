// Inside the image-stream room: what the readers and writers of every
// format share. Nothing outside platform/codec includes it.
#pragma once

#include "platform/codec/file_io.h"
#include "platform/image_stream.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace imagestream::codec {

// The bytes one step of a decoder or encoder may take and fill; each step
// advances them.
struct Buffers {
    const BYTE* in;
    size_t inLeft;
    BYTE* out;
    size_t outLeft;
};

enum class Step { Going, End, Failed };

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

}  // namespace imagestream::codec

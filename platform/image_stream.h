// Image files as streams of raw bytes, whatever is on the disk.
//
// A name ending in .gz, .xz, .zst, .bz2 or .zip holds the raw image
// compressed (a .zip: exactly one file, the image); any other name is the
// raw image itself, written sparse. The workers read and write raw bytes
// through a Reader or a Writer and never learn which one they have.
//
// Failures return false (nullptr for the openers) after SetLastError:
//   ERROR_NOT_SUPPORTED  a format that is never written (.bz2, .zip), or a
//                        .zip entry that is encrypted or uses another method
//   ERROR_BAD_FORMAT     a .zip that holds no file or more than one
//   ERROR_INVALID_DATA   a damaged stream, or one that gives more or fewer
//                        bytes than its recorded or counted size
//   ERROR_CRC            a checksum of the stream does not match
//   ERROR_HANDLE_EOF     the stream stops before its end (a cut file)
//   ERROR_CANCELLED      MeasureSize was stopped by its progress callback
//   or whatever the file calls set (ERROR_DISK_FULL, ERROR_ACCESS_DENIED...).
#pragma once

#include "platform/winapi.h"

#include <functional>
#include <memory>

// A path that names a device rather than a file: anything in the device
// namespaces ("\\\\.\\...", "\\\\?\\..."), or a reserved device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, CONIN$, CONOUT$, with any extension) as the last
// component. An image is never one: card data must never reach a disk, a
// port or a pipe through the image's name, on either system.
bool IsDeviceName(LPCSTR path);

namespace imagestream {

enum class Format { Raw, Gzip, Xz, Zstd, Bzip2, Zip };

// The format a name asks for, from its ending; case does not matter.
Format FormatOfName(LPCSTR name);
// What this build can read (restores) and write (backups). Raw is always
// both; .bz2 and .zip are never written.
bool CanRead(Format format);
bool CanWrite(Format format);

// Called during a long pass with the bytes of the file done so far and the
// file's size; returning false stops the pass.
using Progress = std::function<bool(ULONGLONG done, ULONGLONG total)>;

class Reader {
public:
    virtual ~Reader() = default;

    // The raw size once it is known: from the open for raw images, .xz
    // (its index) and .zip (its entry); after MeasureSize for the rest.
    // A known size is enforced: the stream must give exactly that many bytes.
    virtual bool SizeKnown(ULONGLONG* size) const = 0;
    // Makes the size known: for .zst by walking the frame and block headers
    // (no data is decompressed) when every frame records its size, otherwise
    // (.gz, .bz2, .zst without sizes) by decompressing the whole stream,
    // which also checks it. Reading then starts again from the first byte.
    // A count stops as soon as it passes limit: a small file can expand to
    // terabytes, and past the card is all the restore needs to know. *size
    // is then limit + 1 and the size stays unknown. A size the file records
    // is given as it is, whatever the limit.
    virtual bool MeasureSize(const Progress& progress, ULONGLONG limit, ULONGLONG* size) = 0;
    // The same without a limit: the whole stream is counted.
    bool MeasureSize(const Progress& progress, ULONGLONG* size) { return MeasureSize(progress, ~0ULL, size); }

    // What lies past limit: nothing, only zeros, or data.
    enum class Tail { None, Zeros, Data };
    // MeasureSize that reads on through the bytes past limit instead of
    // stopping there, until the first one that is not zero. A raw image's
    // are read from the file; a compressed stream is decompressed to its end
    // (in the pass that counts it, where it records no size), so that zeros
    // are told only of a whole stream that checked. After Data the size may
    // stay unknown (*size is then limit + 1). Reading then starts again
    // from the first byte.
    virtual bool MeasureTail(const Progress& progress, ULONGLONG limit, ULONGLONG* size, Tail* tail) = 0;

    // The next raw bytes: all of length unless the image ends; *got is 0 at
    // the end. The call that gives the image's last byte has also checked the
    // stream's end marker and checksum, so a short or damaged stream never
    // looks like a complete image.
    virtual bool Read(void* buffer, DWORD length, DWORD* got) = 0;
};

// Opens an image by name, without sharing, as the workers open theirs; a
// device name is refused (ERROR_ACCESS_DENIED). The reader owns the file.
std::unique_ptr<Reader> OpenReader(LPCSTR path);
// Reads an open file from its first byte as the given format (a backup's
// new file, still open under its temporary name); the caller keeps the
// handle and closes it after the reader is gone.
std::unique_ptr<Reader> AttachReader(HANDLE file, Format format);

class Writer {
public:
    virtual ~Writer() = default;
    // Takes the next raw bytes. A raw image seeks over all-zero pieces
    // (64 KiB aligned) and writes the rest; compressed ones write as the
    // encoder gives output.
    virtual bool Write(const void* buffer, DWORD length) = 0;
    // Ends the stream: the encoder's last output and end marker are written,
    // a raw image gets its full length. Not a flush to storage: the caller's
    // FlushFileBuffers is.
    virtual bool Finish() = 0;
};

// Writes into an open, new, empty file: zstd (multi-threaded, a fast level,
// with a checksum), xz (multi-threaded, preset 1) or gzip (level 1); raw
// images sparse. rawSize, when not 0, is the image's size, recorded in the
// stream where the format can (zstd) and checked at Finish.
std::unique_ptr<Writer> CreateWriter(HANDLE file, Format format, ULONGLONG rawSize);

}  // namespace imagestream

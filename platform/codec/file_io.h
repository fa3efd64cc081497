// Below every reader, writer and codec of the image-stream room: the file
// calls they share, how a failure is told and kept, and how many threads a
// codec gets. It includes nothing of the room itself.
#pragma once

#include "platform/winapi.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace imagestream::codec {

// Compressed bytes written at a time, and decoded bytes looked at at a time.
constexpr size_t kOutputPiece = 1u << 20;

// Whether length bytes are all zero (true for none).
inline bool AllZero(const BYTE* bytes, size_t length) {
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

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

// The file's pointer to offset from its start.
bool SeekTo(HANDLE file, ULONGLONG offset);

// How many threads a multi-threaded encoder or decoder gets.
unsigned CodecThreads();

// A stream that failed stays failed: every later call fails with the first
// error, whatever it is asked.
class StickyFailure {
public:
    bool Failed() const { return failed_; }
    // The first failure, told again.
    bool Again() const { return Fail(error_); }
    // Fails now, and from now on.
    bool With(DWORD error) {
        failed_ = true;
        error_ = error;
        return Fail(error);
    }

private:
    bool failed_ = false;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace imagestream::codec

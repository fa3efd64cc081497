/*
 * Gives the codecs whole reads and writes on a Windows handle, each split into calls of at most 1
 * GiB, and a reader that serves small reads at scattered offsets from a 64 KiB copy of the file.
 * ReadAt refills that copy from the asked offset whenever a read falls outside it. Reads larger
 * than the copy go straight to the file. Every read moves the file pointer, so a caller streaming
 * from the handle must seek back.
 */
#include "platform/codec/file_io.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace imagestream::codec {

bool SeekTo(HANDLE file, ULONGLONG offset) {
    LARGE_INTEGER to{};
    to.QuadPart = (LONGLONG)offset;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != FALSE;
}

bool ReadFileAt(HANDLE file, ULONGLONG offset, void* buffer, size_t length) {
    if (!SeekTo(file, offset)) return false;
    size_t got = 0;
    while (got < length) {
        DWORD read = 0;
        const DWORD want = (DWORD)std::min<size_t>(length - got, 1u << 30);
        if (!ReadFile(file, static_cast<BYTE*>(buffer) + got, want, &read, nullptr)) return false;
        // The file ended before length bytes came; fail instead of returning short.
        if (read == 0) return Fail(ERROR_HANDLE_EOF);
        got += read;
    }
    return true;
}

bool WriteWhole(HANDLE file, const void* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        DWORD written = 0;
        const DWORD want = (DWORD)std::min<size_t>(length - done, 1u << 30);
        // Cleared so a zero-byte write that sets no error is told apart and reported as
        // ERROR_WRITE_FAULT.
        SetLastError(ERROR_SUCCESS);
        if (!WriteFile(file, static_cast<const BYTE*>(buffer) + done, want, &written, nullptr)) return false;
        if (written == 0) return Fail(GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT);
        done += written;
    }
    return true;
}

bool FileWindow::ReadAt(ULONGLONG offset, void* buffer, size_t length) {
    if (!Within(offset, length, fileSize_)) return Fail(ERROR_HANDLE_EOF);
    if (offset < start_ || !Within(offset - start_, length, held_)) {
        if (length > bytes_.size()) return ReadFileAt(file_, offset, buffer, length);
        start_ = offset;
        // Capped at the file's end: with 10 bytes left after offset, held_ is 10.
        held_ = (size_t)std::min<ULONGLONG>(bytes_.size(), fileSize_ - offset);
        if (!ReadFileAt(file_, offset, bytes_.data(), held_)) {
            // start_ has already moved, so the window is emptied rather than trusted.
            held_ = 0;
            return false;
        }
    }
    std::memcpy(buffer, bytes_.data() + (offset - start_), length);
    return true;
}

unsigned CodecThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    // A reported 0 means unknown: one thread then, and never more than 16.
    return n == 0 ? 1 : std::min(n, 16u);
}

}  // namespace imagestream::codec

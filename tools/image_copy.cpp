// An image turned from one format into another through the Linux build's
// image streams, read as a restore reads it and written as a backup writes
// it; each name's ending picks its format:
//   corvane-image-copy <from> <to>
// The Windows build's tests make images with it and read Corvane.exe's back.
#include "platform/image_stream.h"
#include "platform/linux/linux_backend.h"

#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvane-image-copy <from> <to>\n");
        return 2;
    }
    platform::SetBackend(std::make_shared<platform::LinuxBackend>());
    auto reader = imagestream::OpenReader(argv[1]);
    ULONGLONG size = 0;
    if (!reader || !reader->MeasureSize(nullptr, &size)) {
        std::fprintf(stderr, "corvane-image-copy: %s: not read (error %u)\n", argv[1], (unsigned)GetLastError());
        return 1;
    }
    HANDLE file = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "corvane-image-copy: %s: not made (error %u)\n", argv[2], (unsigned)GetLastError());
        return 1;
    }
    bool ok = false;
    {
        auto writer = imagestream::CreateWriter(file, imagestream::FormatOfName(argv[2]), size);
        ok = writer != nullptr;
        std::vector<BYTE> piece(4u << 20);
        for (DWORD got = 1; ok && got > 0;)
            ok = reader->Read(piece.data(), (DWORD)piece.size(), &got) && (got == 0 || writer->Write(piece.data(), got));
        ok = ok && writer->Finish();
    }
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        std::fprintf(stderr, "corvane-image-copy: %s to %s failed (error %u)\n", argv[1], argv[2], (unsigned)error);
        return 1;
    }
    return 0;
}

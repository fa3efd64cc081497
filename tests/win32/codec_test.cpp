// The image streams on the real file API: every format Corvane.exe writes
// read back, the read-only ones refused for a backup, and raw images
// written sparse.
#include "platform/image_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using imagestream::Format;

class WindowsImageStreams : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH] = {};
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        // The process id in the name keeps runs in different processes from sharing one folder.
        folder_ = std::string(temp) + "corvane-codec-" + std::to_string(GetCurrentProcessId());
        // The result is not checked, so a folder left behind by an earlier run with the same id is
        // reused.
        CreateDirectoryA(folder_.c_str(), nullptr);
        // Empty stretches and data, as a card has them.
        bytes_.assign(5 * 1024 * 1024 + 333, 0);
        unsigned x = 5;
        // Only the span from 1 MiB to 1.5 MiB gets varied bytes from this recurrence, seeded with
        // 5; the rest of the 5 MiB stays zero apart from the 4 KiB counting run below.
        for (size_t i = 1024 * 1024; i < 1536 * 1024; ++i) bytes_[i] = (BYTE)((x = x * 1103515245u + 12345u) >> 16);
        for (size_t i = 3 * 1024 * 1024; i < 3 * 1024 * 1024 + 4096; ++i) bytes_[i] = (BYTE)i;
    }
    void TearDown() override {
        // All four names are deleted whether or not a test wrote them, because RemoveDirectoryA
        // below succeeds only on an empty folder.
        for (const char* name : {"card.img.gz", "card.img.zst", "card.img.xz", "card.img"})
            DeleteFileA(Path(name).c_str());
        RemoveDirectoryA(folder_.c_str());
    }
    std::string Path(const char* name) const { return folder_ + "\\" + name; }

    bool Write(const std::string& path, Format format) {
        // CREATE_NEW fails if the file already exists, so a leftover file makes Write return
        // false.
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        bool ok = false;
        {
            auto writer = imagestream::CreateWriter(file, format, bytes_.size());
            ok = writer != nullptr;
            // For 5243213 bytes this makes 102 full writes of 51200 bytes and a last one of 20813.
            for (size_t at = 0; ok && at < bytes_.size(); at += 51200)
                ok = writer->Write(bytes_.data() + at, (DWORD)std::min<size_t>(51200, bytes_.size() - at));
            // Finish is called only if every write succeeded.
            ok = ok && writer->Finish();
        }
        CloseHandle(file);
        return ok;
    }

    std::vector<BYTE> Read(const std::string& path) {
        std::vector<BYTE> out;
        auto reader = imagestream::OpenReader(path.c_str());
        ULONGLONG size = 0;
        if (!reader || !reader->MeasureSize(nullptr, &size)) return out;
        std::vector<BYTE> piece(65536);
        // got starts at 1 just to enter the loop, which ends when a read returns no bytes.
        for (DWORD got = 1; got > 0;) {
            if (!reader->Read(piece.data(), (DWORD)piece.size(), &got)) return {};
            out.insert(out.end(), piece.begin(), piece.begin() + got);
        }
        // A mismatch with the measured size yields an empty vector, so the caller's comparison
        // fails.
        return size == out.size() ? out : std::vector<BYTE>{};
    }

    std::string folder_;
    std::vector<BYTE> bytes_;
};

TEST_F(WindowsImageStreams, EveryWrittenFormatGoesBothWays) {
    for (const char* name : {"card.img.gz", "card.img.zst", "card.img.xz", "card.img"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Write(Path(name), imagestream::FormatOfName(name))) << GetLastError();
        EXPECT_TRUE(Read(Path(name)) == bytes_);
    }
    // The raw image has the card's length whatever its holes.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(Path("card.img").c_str(), GetFileExInfoStandard, &data));
    // The high and low halves form the 64-bit size.
    EXPECT_EQ(((ULONGLONG)data.nFileSizeHigh << 32) | data.nFileSizeLow, bytes_.size());
}

// Every format the Linux build reads is read here too; .bz2 and .zip only
// ever as a restore's image.
TEST_F(WindowsImageStreams, EveryFormatIsReadAndOnlyBzip2AndZipAreNotWritten) {
    for (const char* name : {"card.img", "card.img.gz", "card.img.zst", "card.img.xz", "card.img.bz2", "card.zip"}) {
        const Format format = imagestream::FormatOfName(name);
        EXPECT_TRUE(imagestream::CanRead(format)) << name;
        const bool writes = format != Format::Bzip2 && format != Format::Zip;
        EXPECT_EQ(imagestream::CanWrite(format), writes) << name;
        if (!writes) {
            // An invalid handle is enough here, since a format that cannot be written must be
            // refused before the handle is used.
            EXPECT_EQ(imagestream::CreateWriter(INVALID_HANDLE_VALUE, format, 0), nullptr) << name;
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED) << name;
        }
    }
}

}  // namespace

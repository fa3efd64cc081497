// The image-stream room on host files: restores' side against files made by
// the standard tools (gzip, xz, zstd, bzip2, zip), backups' side read back
// by those tools, damaged and cut streams, full disks, and sparse raw images.
#include "platform/image_stream.h"
#include "platform/sim/sim_backend.h"
#include "tests/codec/crafted_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using imagestream::Format;
using Bytes = std::vector<BYTE>;

// An image with what cards hold: empty stretches, incompressible files and
// repetitive ones, and a length that is no round number.
Bytes Sample(size_t size = 3 * 1024 * 1024 + 12345) {
    Bytes bytes(size, 0);
    unsigned x = 12345;
    for (size_t i = 0; i < size; ++i) {
        const size_t region = i / (256 * 1024);
        if (region % 4 == 1) {
            x = x * 1103515245u + 12345u;
            bytes[i] = (BYTE)(x >> 16);
        } else if (region % 4 == 2) {
            bytes[i] = (BYTE)("FAT32   corvane card "[i % 21]);
        }
    }
    return bytes;
}

Bytes Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

int Shell(const std::string& command) { return std::system(("set -e; " + command).c_str()); }

Bytes Random(size_t size, unsigned seed) {
    Bytes bytes(size);
    for (BYTE& b : bytes) b = (BYTE)((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
}

struct Outcome {
    bool ok = false;
    DWORD error = ERROR_SUCCESS;
    Bytes bytes;
};

// Everything a restore does with an image: open, size, every byte in
// requests of an odd length, and the end.
Outcome ReadAll(const std::string& path, bool measureFirst) {
    Outcome o;
    auto reader = imagestream::OpenReader(path.c_str());
    if (!reader) return o.error = GetLastError(), o;
    ULONGLONG size = 0;
    if (measureFirst && !reader->MeasureSize(nullptr, &size)) return o.error = GetLastError(), o;
    std::vector<BYTE> piece(100003);
    for (;;) {
        DWORD got = 0;
        if (!reader->Read(piece.data(), (DWORD)piece.size(), &got)) return o.error = GetLastError(), o;
        o.bytes.insert(o.bytes.end(), piece.begin(), piece.begin() + got);
        if (got < piece.size()) break;
    }
    DWORD after = 1;
    if (!reader->Read(piece.data(), 1, &after) || after != 0) return o.error = ERROR_INVALID_FUNCTION, o;
    o.ok = true;
    return o;
}

class ImageStreams : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/corvane-codec-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        world_ = std::make_shared<platform::sim::SimWorld>();
        platform::SetBackend(world_);
        sample_ = Sample();
        Spit(Path("card.img"), sample_);
    }
    void TearDown() override {
        platform::SetBackend(nullptr);
        Shell("rm -rf '" + folder_ + "'");
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }
    // A command line with {in}, {out} and {dir} filled in.
    std::string Command(std::string text, const std::string& out) const {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{in}", Path("card.img")},
                                  {"{out}", Path(out)}, {"{dir}", folder_}}) {
            for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
        }
        return text;
    }

    std::string folder_;
    std::shared_ptr<platform::sim::SimWorld> world_;
    Bytes sample_;
};

// ---- restores: files made by the standard tools ---------------------------

struct Made {
    const char* label;
    const char* name;
    const char* command;
    bool sizeAtOpen;  // recorded where the reader finds it without a pass
};
// ctest's list shows the case by its name, not by its bytes.
void PrintTo(const Made& made, std::ostream* out) { *out << made.name; }

const Made kMade[] = {
    {"raw", "card.img", "true", true},
    {"gzip", "card.img.gz", "gzip -c {in} > {out}", false},
    {"gzip_two_members", "two.img.gz", "(head -c 1000000 {in} | gzip -c; tail -c +1000001 {in} | gzip -1 -c) > {out}",
     false},
    {"xz", "card.img.xz", "xz -c {in} > {out}", true},
    {"xz_blocks_on_threads", "t.img.XZ", "xz -T2 --block-size=300000 -c {in} > {out}", true},
    {"xz_two_streams", "two.img.xz", "(head -c 1000000 {in} | xz -c; tail -c +1000001 {in} | xz -c) > {out}", true},
    {"zstd", "card.img.zst", "zstd -q -c {in} > {out}", false},
    {"zstd_no_size", "pipe.img.zst", "zstd -q -c < {in} > {out}", false},
    {"zstd_two_frames", "two.img.zst",
     "(head -c 1000000 {in} | zstd -q -c --no-check; tail -c +1000001 {in} | zstd -q -c) > {out}", false},
    {"bzip2", "card.img.bz2", "bzip2 -c {in} > {out}", false},
    {"bzip2_two_streams", "two.img.bz2", "(head -c 1000000 {in} | bzip2 -c; tail -c +1000001 {in} | bzip2 -c) > {out}",
     false},
    {"zip_in_folder", "card.zip", "mkdir -p {dir}/sub && cp {in} {dir}/sub/ && cd {dir} && zip -q -r {out} sub", true},
    {"zip_stored", "stored.zip", "cd {dir} && zip -q -0 {out} card.img", true},
    {"zip_streamed", "streamed.zip", "zip -q - - < {in} > {out}", true},
};

class MadeByTools : public ImageStreams, public ::testing::WithParamInterface<Made> {};

TEST_P(MadeByTools, ReadBackToTheExactBytesWithTheirSize) {
    const Made& m = GetParam();
    ASSERT_EQ(Shell(Command(m.command, m.name)), 0) << m.command;
    const std::string path = Path(m.name);

    auto reader = imagestream::OpenReader(path.c_str());
    ASSERT_TRUE(reader) << GetLastError();
    ULONGLONG size = 0;
    EXPECT_EQ(reader->SizeKnown(&size), m.sizeAtOpen);
    if (m.sizeAtOpen) {
        EXPECT_EQ(size, sample_.size());
    }
    reader.reset();

    // Read straight through, and again after the size was measured (which
    // for most formats is a pass of its own that must start reading over).
    for (bool measure : {false, true}) {
        Outcome o = ReadAll(path, measure);
        ASSERT_TRUE(o.ok) << "error " << o.error << (measure ? " after measuring" : "");
        EXPECT_TRUE(o.bytes == sample_) << o.bytes.size() << " bytes";
    }
    reader = imagestream::OpenReader(path.c_str());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->MeasureSize(nullptr, &size));
    EXPECT_EQ(size, sample_.size());
    ASSERT_TRUE(reader->SizeKnown(&size));
    EXPECT_EQ(size, sample_.size());
}

// What lies past a limit, read through: nothing, zeros alone (the sample
// ends in half a megabyte of them), or data one byte before those. Reading
// then starts again from the first byte, and an image with only zeros past
// the limit reads whole, its end checked.
TEST_P(MadeByTools, TheBytesPastALimitAreReadThroughForAnyThatIsNotZero) {
    const Made& m = GetParam();
    ASSERT_EQ(Shell(Command(m.command, m.name)), 0) << m.command;
    const std::string path = Path(m.name);
    const ULONGLONG zerosFrom = 11 * 256 * 1024;
    ASSERT_TRUE(std::all_of(sample_.begin() + (long)zerosFrom, sample_.end(), [](BYTE b) { return b == 0; }));
    ASSERT_NE(sample_[zerosFrom - 1], 0);
    using Tail = imagestream::Reader::Tail;
    const struct {
        ULONGLONG limit;
        Tail tail;
    } kCases[] = {{sample_.size(), Tail::None}, {zerosFrom, Tail::Zeros}, {zerosFrom - 1, Tail::Data}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.limit);
        auto reader = imagestream::OpenReader(path.c_str());
        ASSERT_TRUE(reader) << GetLastError();
        ULONGLONG size = 0;
        Tail tail = Tail::None;
        ASSERT_TRUE(reader->MeasureTail(nullptr, c.limit, &size, &tail)) << GetLastError();
        EXPECT_EQ(tail, c.tail);
        if (c.tail != Tail::Data) {
            EXPECT_EQ(size, sample_.size());
        }
        Bytes bytes(sample_.size() + 1);
        DWORD got = 0, total = 0;
        do {
            ASSERT_TRUE(reader->Read(bytes.data() + total, (DWORD)bytes.size() - total, &got)) << GetLastError();
            total += got;
        } while (got > 0 && total < bytes.size());
        EXPECT_EQ(total, sample_.size());
        EXPECT_TRUE(std::equal(sample_.begin(), sample_.end(), bytes.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, MadeByTools, ::testing::ValuesIn(kMade),
                         [](const auto& test) { return std::string(test.param.label); });

// ---- restores: cut and damaged files ----------------------------------------

struct Damage {
    const char* label;
    // Keeps this many bytes of the file: a fraction, or all but a few.
    double keep;
    long long cutTail;
    // Flips a byte at this fraction of the file; negative: no flip.
    double flipAt;
};

const Damage kDamage[] = {
    {"cut_in_half", 0.5, 0, -1},
    {"last_bytes_cut", 1.0, 3, -1},
    {"flipped_in_the_middle", 1.0, 0, 0.45},
    {"flipped_near_the_end", 1.0, 0, 0.97},
};

TEST_F(ImageStreams, CutOrDamagedStreamsFailAndNeverLookComplete) {
    const Made formats[] = {kMade[1], kMade[3], kMade[4], kMade[6], kMade[7], kMade[9], kMade[11], kMade[12]};
    for (const Made& m : formats) {
        ASSERT_EQ(Shell(Command(m.command, m.name)), 0) << m.command;
        const Bytes whole = Slurp(Path(m.name));
        for (const Damage& d : kDamage) {
            SCOPED_TRACE(std::string(m.label) + " " + d.label);
            Bytes bytes = whole;
            bytes.resize((size_t)(bytes.size() * d.keep) - (size_t)d.cutTail);
            if (d.flipAt >= 0) bytes[(size_t)(bytes.size() * d.flipAt)] ^= 0x20;
            const std::string damaged = Path(std::string("damaged-") + m.name);
            Spit(damaged, bytes);
            for (bool measure : {false, true}) {
                Outcome o = ReadAll(damaged, measure);
                EXPECT_FALSE(o.ok) << (o.bytes == sample_ ? "the damage went unseen" : "a short image looked complete");
                EXPECT_TRUE(o.error == ERROR_INVALID_DATA || o.error == ERROR_CRC || o.error == ERROR_HANDLE_EOF)
                    << "error " << o.error;
            }
        }
    }
}

// The sizes a file records are believed only until the data says otherwise:
// a .zip whose directory claims a byte more or less fails, and so does a
// raw image that shrank after its size was taken.
TEST_F(ImageStreams, ASizeTheDataDoesNotBearOutFails) {
    ASSERT_EQ(Shell(Command("cd {dir} && zip -q {out} card.img", "card.zip")), 0);
    const Bytes zip = Slurp(Path("card.zip"));
    // The central directory's uncompressed size: 24 bytes into its entry.
    size_t central = 0;
    for (size_t i = zip.size() - 22; i-- > 0;)
        if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2) {
            central = i;
            break;
        }
    ASSERT_GT(central, 0u);
    for (int delta : {-1, +1}) {
        Bytes lying = zip;
        DWORD size = (DWORD)sample_.size() + delta;
        std::memcpy(&lying[central + 24], &size, 4);
        Spit(Path("lying.zip"), lying);
        Outcome o = ReadAll(Path("lying.zip"), false);
        EXPECT_FALSE(o.ok) << delta;
        EXPECT_EQ(o.error, (DWORD)ERROR_INVALID_DATA) << delta;
    }

    auto reader = imagestream::OpenReader(Path("card.img").c_str());
    ASSERT_TRUE(reader);
    ASSERT_EQ(truncate(Path("card.img").c_str(), 1000), 0);
    Bytes piece(sample_.size());
    DWORD got = 0;
    EXPECT_FALSE(reader->Read(piece.data(), (DWORD)piece.size(), &got));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_HANDLE_EOF);
}

TEST_F(ImageStreams, AZipMustHoldExactlyOneFile) {
    ASSERT_EQ(Shell(Command("cd {dir} && cp card.img other.img && zip -q {out} card.img other.img", "two.zip")), 0);
    ASSERT_EQ(Shell(Command("cd {dir} && mkdir -p empty && zip -q -r {out} empty", "none.zip")), 0);
    for (const char* name : {"two.zip", "none.zip"}) {
        EXPECT_EQ(imagestream::OpenReader(Path(name).c_str()), nullptr) << name;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_FORMAT) << name;
    }
}

TEST_F(ImageStreams, ACountShowsItsProgressAndStopsWhenTold) {
    ASSERT_EQ(Shell(Command("head -c 40000000 /dev/urandom > {in} && gzip -1 -c {in} > {out}", "big.img.gz")), 0);
    const ULONGLONG fileSize = Slurp(Path("big.img.gz")).size();
    auto reader = imagestream::OpenReader(Path("big.img.gz").c_str());
    ASSERT_TRUE(reader);
    std::vector<ULONGLONG> seen;
    ULONGLONG size = 0;
    EXPECT_FALSE(reader->MeasureSize(
        [&](ULONGLONG done, ULONGLONG total) {
            EXPECT_EQ(total, fileSize);
            seen.push_back(done);
            return seen.size() < 2;
        },
        &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_LT(seen[0], seen[1]);
    EXPECT_LT(seen[1], fileSize);
}

// ---- restores: crafted headers ----------------------------------------------

bool RefusedAsDamage(DWORD error) {
    return error == ERROR_INVALID_DATA || error == ERROR_BAD_FORMAT || error == ERROR_HANDLE_EOF;
}

// A zip64 archive whose records point outside the file, some so close to
// 2^64 that the offset plus the length wraps to a small number: each is
// refused at the open, reading nothing outside the file.
struct ZipLie {
    const char* label;
    crafted::Zip64Field field;
    ULONGLONG value;
};
void PrintTo(const ZipLie& lie, std::ostream* out) { *out << lie.label; }

using crafted::Zip64Field;
const ZipLie kZipLies[] = {
    {"locator_near_2_64", Zip64Field::RecordOffset, ~0ULL - 15},
    {"locator_past_the_end", Zip64Field::RecordOffset, 1ULL << 40},
    {"directory_offset_wraps", Zip64Field::DirectoryOffset, ~0ULL - 15},
    {"local_header_offset_wraps", Zip64Field::LocalOffset, ~0ULL - 7},
    {"local_header_past_the_end", Zip64Field::LocalOffset, 1ULL << 40},
    {"data_end_wraps", Zip64Field::Size, ~0ULL - 40},
    {"entries_past_the_directory", Zip64Field::Entries, 1ULL << 62},
};

class ZipLies : public ImageStreams, public ::testing::WithParamInterface<ZipLie> {};

TEST_P(ZipLies, AreRefusedAtTheOpen) {
    const Bytes data = Random(3000, 5);
    // The same archive without the lie is a good one.
    Spit(Path("true.zip"), crafted::Zip64(data));
    Outcome o = ReadAll(Path("true.zip"), true);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.bytes == data);

    Spit(Path("lie.zip"), crafted::Zip64(data, GetParam().field, GetParam().value));
    EXPECT_EQ(imagestream::OpenReader(Path("lie.zip").c_str()), nullptr);
    EXPECT_PRED1(RefusedAsDamage, GetLastError());
}

INSTANTIATE_TEST_SUITE_P(Crafted, ZipLies, ::testing::ValuesIn(kZipLies),
                         [](const auto& test) { return std::string(test.param.label); });

// A gigabyte of nothing (a hole, taking no disk) ending in a locator whose
// offset wraps: the bytes it would have read are a gigabyte before the
// reader's window.
TEST_F(ImageStreams, ASparseGigabyteEndingInAWrappingLocatorIsRefused) {
    const crafted::Bytes tail = crafted::Zip64Tail(~0ULL - 15);
    const off_t size = 1LL << 30;
    const int fd = open(Path("big.zip").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - (off_t)tail.size()), (ssize_t)tail.size());
    close(fd);
    EXPECT_EQ(imagestream::OpenReader(Path("big.zip").c_str()), nullptr);
    EXPECT_PRED1(RefusedAsDamage, GetLastError());
}

// zstd frame headers of 18 bytes, and sizes that add up past 2^64.
TEST_F(ImageStreams, ZstdFramesWithTheLongestHeaderAreMeasuredOrRefused) {
    const Bytes data = Random(700, 11);
    // Dictionary id 0 is no dictionary: a good frame.
    Spit(Path("long.zst"), crafted::ZstdFrame18(data, 0, data.size()));
    auto reader = imagestream::OpenReader(Path("long.zst").c_str());
    ASSERT_TRUE(reader);
    ULONGLONG size = 0;
    ASSERT_TRUE(reader->MeasureSize(nullptr, 1ULL << 30, &size)) << GetLastError();
    EXPECT_EQ(size, data.size());
    reader.reset();
    Outcome o = ReadAll(Path("long.zst"), true);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.bytes == data);

    // A dictionary this program does not have.
    Spit(Path("dictionary.zst"), crafted::ZstdFrame18(data, 0x12345678, data.size()));
    o = ReadAll(Path("dictionary.zst"), true);
    EXPECT_FALSE(o.ok);
    EXPECT_PRED1(RefusedAsDamage, o.error);

    // Two frames of 2^63 + 2 bytes each: 4 bytes, once wrapped. Larger
    // than any card.
    Bytes frames = crafted::ZstdFrame18(data, 0, (1ULL << 63) + 2);
    const Bytes second = crafted::ZstdFrame18(data, 0, (1ULL << 63) + 2);
    frames.insert(frames.end(), second.begin(), second.end());
    Spit(Path("wraps.zst"), frames);
    reader = imagestream::OpenReader(Path("wraps.zst").c_str());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->MeasureSize(nullptr, 1ULL << 30, &size));
    EXPECT_GT(size, 1ULL << 30);
    reader.reset();
    o = ReadAll(Path("wraps.zst"), false);
    EXPECT_FALSE(o.ok);
    EXPECT_PRED1(RefusedAsDamage, o.error);

    // A skippable frame of 2^32 - 8 bytes, in a file of a few: its length
    // plus its header wrapped to 0 in 32 bits and the walk never moved on.
    Bytes skippable{0x50, 0x2A, 0x4D, 0x18, 0xF8, 0xFF, 0xFF, 0xFF};
    skippable.insert(skippable.end(), data.begin(), data.begin() + 100);
    Spit(Path("skippable.zst"), skippable);
    o = ReadAll(Path("skippable.zst"), true);
    EXPECT_FALSE(o.ok);
    EXPECT_PRED1(RefusedAsDamage, o.error);
}

// A walk over a file of many tiny frames shows where it is and stops when
// told, as a count does.
TEST_F(ImageStreams, AZstdWalkOverManyFramesStopsWhenTold) {
    Bytes frames;
    for (int i = 0; i < 10000; ++i) frames.insert(frames.end(), {0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0});
    const Bytes data = Random(700, 3);
    const Bytes frame = crafted::ZstdFrame18(data, 0, data.size());
    frames.insert(frames.end(), frame.begin(), frame.end());
    Spit(Path("many.zst"), frames);
    auto reader = imagestream::OpenReader(Path("many.zst").c_str());
    ASSERT_TRUE(reader);
    int shown = 0;
    ULONGLONG size = 0;
    EXPECT_FALSE(reader->MeasureSize([&](ULONGLONG, ULONGLONG) { return ++shown < 2; }, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CANCELLED);
    EXPECT_EQ(shown, 2);
    reader.reset();
    Outcome o = ReadAll(Path("many.zst"), true);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.bytes == data);
}

// A small file that expands far: the count stops as soon as it passes its
// limit. Each file's last bytes are cut, so a count that went on to the end
// would fail there instead.
struct Bomb {
    const char* label;
    const char* name;
    const char* command;
};
void PrintTo(const Bomb& bomb, std::ostream* out) { *out << bomb.name; }

const Bomb kBombs[] = {
    {"gzip", "zeros.img.gz", "head -c 64M /dev/zero | gzip -9 > {out}"},
    {"bzip2", "zeros.img.bz2", "head -c 64M /dev/zero | bzip2 -9 > {out}"},
    {"zstd_no_size", "zeros.img.zst", "head -c 64M /dev/zero | zstd -q > {out}"},
};

class Bombs : public ImageStreams, public ::testing::WithParamInterface<Bomb> {};

TEST_P(Bombs, ACountStopsOncePastItsLimit) {
    const Bomb& b = GetParam();
    ASSERT_EQ(Shell(Command(b.command, b.name)), 0);
    const std::string path = Path(b.name);
    constexpr ULONGLONG kRaw = 64ULL << 20, kLimit = 1ULL << 20;

    // Up to the limit exactly: counted whole, and read whole after.
    auto reader = imagestream::OpenReader(path.c_str());
    ASSERT_TRUE(reader);
    ULONGLONG size = 0;
    ASSERT_TRUE(reader->MeasureSize(nullptr, kRaw, &size)) << GetLastError();
    EXPECT_EQ(size, kRaw);

    Bytes cut = Slurp(path);
    cut.resize(cut.size() - 4);
    reader.reset();
    Spit(path, cut);
    reader = imagestream::OpenReader(path.c_str());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->MeasureSize(nullptr, kLimit, &size)) << GetLastError();
    EXPECT_EQ(size, kLimit + 1) << "past the limit is all a count needs to say";
    EXPECT_FALSE(reader->SizeKnown(&size));
    // Reading starts again from the first byte.
    Bytes start(4096, 0xFF);
    DWORD got = 0;
    ASSERT_TRUE(reader->Read(start.data(), (DWORD)start.size(), &got));
    EXPECT_EQ(got, start.size());
    EXPECT_TRUE(std::all_of(start.begin(), start.end(), [](BYTE x) { return x == 0; }));

    // Without a limit the count runs into the cut.
    reader.reset();
    reader = imagestream::OpenReader(path.c_str());
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->MeasureSize(nullptr, &size));
    EXPECT_PRED1(RefusedAsDamage, GetLastError());
}

INSTANTIATE_TEST_SUITE_P(Formats, Bombs, ::testing::ValuesIn(kBombs),
                         [](const auto& test) { return std::string(test.param.label); });

TEST(ImageNames, FormatFollowsTheEndingOfTheName) {
    EXPECT_EQ(imagestream::FormatOfName("/a/card.img.gz"), Format::Gzip);
    EXPECT_EQ(imagestream::FormatOfName("C:\\CARD.IMG.ZST"), Format::Zstd);
    EXPECT_EQ(imagestream::FormatOfName("card.xz"), Format::Xz);
    EXPECT_EQ(imagestream::FormatOfName("card.img.bz2"), Format::Bzip2);
    EXPECT_EQ(imagestream::FormatOfName("card.Zip"), Format::Zip);
    for (const char* raw : {"card.img", "card.gz.img", "C:\\Drive.bin", "gz", "card.tgz", ""})
        EXPECT_EQ(imagestream::FormatOfName(raw), Format::Raw) << raw;
    // Backups are written in what the tools can read back.
    EXPECT_FALSE(imagestream::CanWrite(Format::Bzip2));
    EXPECT_FALSE(imagestream::CanWrite(Format::Zip));
    EXPECT_EQ(imagestream::OpenReader("\\\\.\\PhysicalDrive0"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

// ---- backups: written here, read by the standard tools ---------------------

struct Written {
    const char* label;
    Format format;
    const char* name;
    const char* decompress;  // the tool that must read it back
};
void PrintTo(const Written& written, std::ostream* out) { *out << written.name; }

const Written kWritten[] = {
    {"zstd", Format::Zstd, "new.img.zst", "zstd -q -d -c {out} > {dir}/back.img"},
    {"xz", Format::Xz, "new.img.xz", "xz -d -c {out} > {dir}/back.img"},
    {"gzip", Format::Gzip, "new.img.gz", "gzip -d -c {out} > {dir}/back.img"},
    {"raw", Format::Raw, "new.img", "cp {out} {dir}/back.img"},
};

// Writes bytes in the workers' requests through a writer into a new file.
bool WriteImage(const std::string& path, Format format, const Bytes& bytes, ULONGLONG rawSize, DWORD* error) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return *error = GetLastError(), false;
    bool ok = false;
    {
        auto writer = imagestream::CreateWriter(file, format, rawSize);
        ok = writer != nullptr;
        for (size_t at = 0; ok && at < bytes.size(); at += 51200)
            ok = writer->Write(bytes.data() + at, (DWORD)std::min<size_t>(51200, bytes.size() - at));
        ok = ok && writer->Finish();
        *error = ok ? ERROR_SUCCESS : GetLastError();
    }
    CloseHandle(file);
    return ok;
}

class WrittenHere : public ImageStreams, public ::testing::WithParamInterface<Written> {};

TEST_P(WrittenHere, TheStandardToolReadsBackTheExactBytes) {
    const Written& w = GetParam();
    for (ULONGLONG rawSize : {(ULONGLONG)0, (ULONGLONG)sample_.size()}) {
        SCOPED_TRACE(rawSize ? "size given" : "size not given");
        std::remove(Path(w.name).c_str());
        DWORD error = 0;
        ASSERT_TRUE(WriteImage(Path(w.name), w.format, sample_, rawSize, &error)) << error;
        ASSERT_EQ(Shell(Command(w.decompress, w.name)), 0);
        EXPECT_TRUE(Slurp(Path("back.img")) == sample_);
        // And by the room itself, as the backup's comparison reads it: the
        // zstd frame carries its size when the size was given.
        Outcome o = ReadAll(Path(w.name), true);
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_TRUE(o.bytes == sample_);
    }
    // A writer told the card's size refuses an image of another length.
    std::remove(Path(w.name).c_str());
    DWORD error = 0;
    EXPECT_FALSE(WriteImage(Path(w.name), w.format, sample_, sample_.size() + 512, &error));
    EXPECT_EQ(error, (DWORD)ERROR_INVALID_DATA);
}

// A full disk: a small tmpfs that cannot take the incompressible image.
TEST_P(WrittenHere, AFullDiskFailsAtWriteOrFinish) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const Written& w = GetParam();
    const std::string small = Path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{small};
    DWORD error = 0;
    EXPECT_FALSE(WriteImage(small + "/" + w.name, w.format, Random(4u << 20, 99), 0, &error));
    EXPECT_EQ(error, (DWORD)ERROR_DISK_FULL);
}

// Every call the writer makes fails in turn (writes, seeks, the end): each
// run fails cleanly, and the run that gets through is a whole image.
TEST_P(WrittenHere, EveryFailedCallFailsTheImage) {
    const Written& w = GetParam();
    const Bytes bytes = Sample(1200 * 1024);
    bool through = false;
    for (int nth = 1; nth < 200 && !through; ++nth) {
        SCOPED_TRACE("call " + std::to_string(nth));
        std::remove(Path(w.name).c_str());
        HANDLE file = CreateFileA(Path(w.name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        world_->FailNthCallFromNow(nth, ERROR_WRITE_FAULT);
        bool ok = false;
        {
            auto writer = imagestream::CreateWriter(file, w.format, 0);
            ok = writer != nullptr;
            for (size_t at = 0; ok && at < bytes.size(); at += 51200)
                ok = writer->Write(bytes.data() + at, (DWORD)std::min<size_t>(51200, bytes.size() - at));
            ok = ok && writer->Finish();
            if (!ok) {
                EXPECT_EQ(GetLastError(), (DWORD)ERROR_WRITE_FAULT);
            }
        }
        const bool reached = world_->CallsSinceArmed() >= nth;
        world_->FailNthCallFromNow(0);
        CloseHandle(file);
        EXPECT_EQ(ok, !reached) << "a failed call went unnoticed, or a run failed with nothing failing";
        if (ok) {
            through = true;
            Outcome o = ReadAll(Path(w.name), false);
            ASSERT_TRUE(o.ok) << o.error;
            EXPECT_TRUE(o.bytes == bytes);
        }
    }
    EXPECT_TRUE(through);
}

INSTANTIATE_TEST_SUITE_P(Formats, WrittenHere, ::testing::ValuesIn(kWritten),
                         [](const auto& test) { return std::string(test.param.label); });

// ---- sparse raw images -----------------------------------------------------

TEST_F(ImageStreams, AMostlyEmptyRawImageTakesLittleDiskAndReadsBackEqual) {
    // 64 MiB of zeros with a boot sector, a file system's tables and a few
    // files scattered over it, and an empty end.
    const size_t size = 64u << 20;
    Bytes card(size, 0);
    const Bytes data = Random(300 * 1024, 7);
    for (size_t at : {(size_t)0, (size_t)(1u << 20) + 77, (size_t)(20u << 20), (size_t)(41u << 20) + 4096})
        std::copy(data.begin(), data.end(), card.begin() + (std::ptrdiff_t)at);
    DWORD error = 0;
    ASSERT_TRUE(WriteImage(Path("sparse.img"), Format::Raw, card, card.size(), &error)) << error;

    struct stat st {};
    ASSERT_EQ(stat(Path("sparse.img").c_str(), &st), 0);
    EXPECT_EQ((size_t)st.st_size, size);
    // Four copies of 300 KiB are about 1.2 MiB; the zeros take nothing.
    EXPECT_LT((size_t)st.st_blocks * 512, (size_t)(3u << 20)) << st.st_blocks << " blocks";
    EXPECT_TRUE(Slurp(Path("sparse.img")) == card);
    Outcome o = ReadAll(Path("sparse.img"), false);
    ASSERT_TRUE(o.ok);
    EXPECT_TRUE(o.bytes == card);
}

}  // namespace

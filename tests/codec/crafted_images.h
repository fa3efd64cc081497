// Image files written byte by byte, for the headers the standard tools never
// make: a zip64 archive whose sizes and offsets can be set to anything, and
// zstd frames with the longest header the format allows. The codec and the
// jobs tests share them.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace crafted {

using Bytes = std::vector<unsigned char>;

inline void Put(Bytes& to, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) to.push_back((unsigned char)(value >> (8 * i)));
}

// What a zip64 archive of one stored file says about itself, each of which
// a test can set to a lie.
enum class Zip64Field { None, Size, LocalOffset, Entries, DirectoryOffset, RecordOffset };

// local header | data | central directory | zip64 record | locator | end
// record. Every size and offset is in the zip64 fields, the 32-bit ones
// all ones. The entry's size is also its compressed size (stored).
inline Bytes Zip64(const Bytes& data, Zip64Field lie = Zip64Field::None, uint64_t value = 0) {
    auto field = [&](Zip64Field f, uint64_t truth) { return lie == f ? value : truth; };
    const char name[] = "card.img";
    const uint64_t nameLength = sizeof name - 1;
    const uint64_t crc = crc32(0, data.data(), (uInt)data.size());
    const uint64_t size = field(Zip64Field::Size, data.size());
    Bytes zip;
    auto putName = [&] { zip.insert(zip.end(), name, name + nameLength); };

    Put(zip, 0x04034b50, 4);
    Put(zip, 45, 2);  // version needed: zip64
    Put(zip, 0, 2);   // flags
    Put(zip, 0, 2);   // stored
    Put(zip, 0, 4);   // time, date
    Put(zip, crc, 4);
    Put(zip, 0xFFFFFFFF, 4);
    Put(zip, 0xFFFFFFFF, 4);
    Put(zip, nameLength, 2);
    Put(zip, 20, 2);
    putName();
    Put(zip, 1, 2);
    Put(zip, 16, 2);
    Put(zip, size, 8);
    Put(zip, size, 8);
    zip.insert(zip.end(), data.begin(), data.end());

    const uint64_t directory = zip.size();
    Put(zip, 0x02014b50, 4);
    Put(zip, 45, 2);  // made by
    Put(zip, 45, 2);  // needed
    Put(zip, 0, 2);
    Put(zip, 0, 2);
    Put(zip, 0, 4);
    Put(zip, crc, 4);
    Put(zip, 0xFFFFFFFF, 4);
    Put(zip, 0xFFFFFFFF, 4);
    Put(zip, nameLength, 2);
    Put(zip, 28, 2);  // extra
    Put(zip, 0, 2);   // comment
    Put(zip, 0, 2);   // disk
    Put(zip, 0, 2);   // internal attributes
    Put(zip, 0, 4);   // external attributes
    Put(zip, 0xFFFFFFFF, 4);
    putName();
    Put(zip, 1, 2);
    Put(zip, 24, 2);
    Put(zip, size, 8);
    Put(zip, size, 8);
    Put(zip, field(Zip64Field::LocalOffset, 0), 8);
    const uint64_t directorySize = zip.size() - directory;

    const uint64_t record = zip.size();
    Put(zip, 0x06064b50, 4);
    Put(zip, 44, 8);  // the record's size after this field
    Put(zip, 45, 2);
    Put(zip, 45, 2);
    Put(zip, 0, 4);
    Put(zip, 0, 4);
    Put(zip, field(Zip64Field::Entries, 1), 8);
    Put(zip, field(Zip64Field::Entries, 1), 8);
    Put(zip, directorySize, 8);
    Put(zip, field(Zip64Field::DirectoryOffset, directory), 8);

    Put(zip, 0x07064b50, 4);
    Put(zip, 0, 4);
    Put(zip, field(Zip64Field::RecordOffset, record), 8);
    Put(zip, 1, 4);

    Put(zip, 0x06054b50, 4);
    Put(zip, 0, 4);  // disks
    Put(zip, 0xFFFF, 2);
    Put(zip, 0xFFFF, 2);
    Put(zip, 0xFFFFFFFF, 4);
    Put(zip, 0xFFFFFFFF, 4);
    Put(zip, 0, 2);  // comment
    return zip;
}

// Just the locator and the end record: what a file's last 42 bytes must be
// for the reader to look for a zip64 record at recordOffset.
inline Bytes Zip64Tail(uint64_t recordOffset) {
    Bytes tail;
    Put(tail, 0x07064b50, 4);
    Put(tail, 0, 4);
    Put(tail, recordOffset, 8);
    Put(tail, 1, 4);
    Put(tail, 0x06054b50, 4);
    Put(tail, 0, 4);
    Put(tail, 0xFFFF, 2);
    Put(tail, 0xFFFF, 2);
    Put(tail, 0xFFFFFFFF, 4);
    Put(tail, 0xFFFFFFFF, 4);
    Put(tail, 0, 2);
    return tail;
}

// A zstd frame with the longest header there is (18 bytes): descriptor with
// an 8-byte content size and a 4-byte dictionary id, a window byte; then the
// data as one raw block, no checksum.
inline Bytes ZstdFrame18(const Bytes& data, uint32_t dictionary, uint64_t contentSize) {
    Bytes frame;
    Put(frame, 0xFD2FB528, 4);
    frame.push_back(0xC3);  // content size: 8 bytes; dictionary id: 4 bytes
    frame.push_back(0x00);  // window: 1 KiB
    Put(frame, dictionary, 4);
    Put(frame, contentSize, 8);
    Put(frame, 1 | (uint64_t)data.size() << 3, 3);  // last, raw
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

}  // namespace crafted

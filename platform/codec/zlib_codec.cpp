// zlib's formats: .gz (read and written) and a .zip's one entry (read).
//
// gzip: every member of the file is read (pigz and cat make several), each
// checked against its CRC-32 and length; anything after the last member
// that is not another member is damage. The ISIZE of a member is its length
// modulo 4 GiB, so it never gives the image's size.
//
// zip: the central directory (with its zip64 records) names the entries;
// exactly one that is not a folder must be there, stored or deflated and
// not encrypted. Its data must end exactly where its compressed size says,
// give exactly its size and match its CRC-32.
#include "platform/codec/codec.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace imagestream::codec {
namespace {

Step failed(DWORD error) {
    SetLastError(error);
    return Step::Failed;
}

// zlib says "incorrect data check" or "incorrect length check" for a
// trailer that does not match.
Step zlibError(int result, const z_stream& s) {
    if (result == Z_MEM_ERROR) return failed(ERROR_NOT_ENOUGH_MEMORY);
    if (s.msg && std::strstr(s.msg, "check") && !std::strstr(s.msg, "header")) return failed(ERROR_CRC);
    return failed(ERROR_INVALID_DATA);
}

uInt clip(size_t n) { return (uInt)std::min<size_t>(n, UINT_MAX); }

// One inflate step over the buffers, which move past what it took and gave.
int inflateStep(z_stream& s, Buffers& b) {
    s.next_in = const_cast<Bytef*>(b.in);
    s.avail_in = clip(b.inLeft);
    s.next_out = b.out;
    s.avail_out = clip(b.outLeft);
    const uInt inBefore = s.avail_in, outBefore = s.avail_out;
    const int r = inflate(&s, Z_NO_FLUSH);
    b.in += inBefore - s.avail_in;
    b.inLeft -= inBefore - s.avail_in;
    b.out += outBefore - s.avail_out;
    b.outLeft -= outBefore - s.avail_out;
    return r;
}

class GzipDecoderImpl : public Decoder {
public:
    GzipDecoderImpl() = default;
    ~GzipDecoderImpl() override {
        if (ready_) inflateEnd(&s_);
    }
    bool Init() {
        if (inflateInit2(&s_, 15 + 16) != Z_OK) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        ready_ = true;
        return true;
    }

    Step Decode(Buffers& b, bool inputEnded) override {
        if (!inMember_) {
            if (b.inLeft == 0) {
                if (!inputEnded) return Step::Going;
                return members_ > 0 ? Step::End : failed(ERROR_HANDLE_EOF);
            }
            if (members_ > 0 && inflateReset(&s_) != Z_OK) return failed(ERROR_INVALID_DATA);
            inMember_ = true;
        }
        const int r = inflateStep(s_, b);
        switch (r) {
            case Z_STREAM_END:
                inMember_ = false;
                ++members_;
                return inputEnded && b.inLeft == 0 ? Step::End : Step::Going;
            case Z_OK: return Step::Going;
            case Z_BUF_ERROR:
                // No progress was possible: with nothing more to come, the
                // member is cut.
                if (inputEnded && b.inLeft == 0 && b.outLeft > 0) return failed(ERROR_HANDLE_EOF);
                return Step::Going;
            default: return zlibError(r, s_);
        }
    }

    bool Reset() override {
        inMember_ = false;
        members_ = 0;
        return inflateReset(&s_) == Z_OK || Fail(ERROR_INVALID_DATA);
    }

private:
    z_stream s_{};
    bool ready_ = false;
    bool inMember_ = false;
    unsigned long long members_ = 0;
};

class GzipEncoderImpl : public Encoder {
public:
    ~GzipEncoderImpl() override {
        if (ready_) deflateEnd(&s_);
    }
    bool Init() {
        // Level 1: gzip is for those who need it, and it has one thread.
        if (deflateInit2(&s_, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        ready_ = true;
        return true;
    }

    Step Encode(Buffers& b, bool finish) override {
        s_.next_in = const_cast<Bytef*>(b.in);
        s_.avail_in = clip(b.inLeft);
        s_.next_out = b.out;
        s_.avail_out = clip(b.outLeft);
        const uInt inBefore = s_.avail_in, outBefore = s_.avail_out;
        const int r = deflate(&s_, finish ? Z_FINISH : Z_NO_FLUSH);
        b.in += inBefore - s_.avail_in;
        b.inLeft -= inBefore - s_.avail_in;
        b.out += outBefore - s_.avail_out;
        b.outLeft -= outBefore - s_.avail_out;
        if (r == Z_STREAM_END) return Step::End;
        if (r == Z_OK || r == Z_BUF_ERROR) return Step::Going;
        return zlibError(r, s_);
    }

private:
    z_stream s_{};
    bool ready_ = false;
};

// ---- zip ---------------------------------------------------------------

class ZipDecoderImpl : public Decoder {
public:
    explicit ZipDecoderImpl(const ZipEntry& entry) : entry_(entry) {}
    ~ZipDecoderImpl() override {
        if (ready_) inflateEnd(&s_);
    }
    bool Init() {
        if (entry_.method == 8) {
            if (inflateInit2(&s_, -15) != Z_OK) return Fail(ERROR_NOT_ENOUGH_MEMORY);
            ready_ = true;
        }
        return true;
    }

    Step Decode(Buffers& b, bool inputEnded) override {
        if (done_) {
            // The entry's data must end where the deflate stream does.
            if (b.inLeft > 0) return failed(ERROR_INVALID_DATA);
            return inputEnded ? finish() : Step::Going;
        }
        BYTE* outStart = b.out;
        if (entry_.method == 0) {
            const size_t n = std::min(b.inLeft, b.outLeft);
            std::memcpy(b.out, b.in, n);
            b.in += n, b.inLeft -= n, b.out += n, b.outLeft -= n;
            if (inputEnded && b.inLeft == 0) done_ = true;
        } else {
            const int r = inflateStep(s_, b);
            if (r == Z_STREAM_END) {
                done_ = true;
            } else if (r == Z_BUF_ERROR) {
                if (inputEnded && b.inLeft == 0 && b.outLeft > 0) return failed(ERROR_HANDLE_EOF);
            } else if (r != Z_OK) {
                return zlibError(r, s_);
            }
        }
        crc_ = crc32_z(crc_, outStart, (z_size_t)(b.out - outStart));
        if (done_) {
            if (b.inLeft > 0) return failed(ERROR_INVALID_DATA);
            if (inputEnded) return finish();
        }
        return Step::Going;
    }

    bool Reset() override {
        done_ = false;
        crc_ = crc32(0, nullptr, 0);
        return !ready_ || inflateReset(&s_) == Z_OK || Fail(ERROR_INVALID_DATA);
    }

private:
    Step finish() { return crc_ == entry_.crc ? Step::End : failed(ERROR_CRC); }

    ZipEntry entry_;
    z_stream s_{};
    bool ready_ = false;
    bool done_ = false;
    uLong crc_ = crc32(0, nullptr, 0);
};

WORD u16(const BYTE* p) { return (WORD)(p[0] | p[1] << 8); }
DWORD u32(const BYTE* p) { return (DWORD)u16(p) | (DWORD)u16(p + 2) << 16; }
ULONGLONG u64(const BYTE* p) { return (ULONGLONG)u32(p) | (ULONGLONG)u32(p + 4) << 32; }

struct CentralEntry {
    WORD flags, method;
    DWORD crc;
    ULONGLONG compressedSize, size, localOffset;
    std::string name;
};

// The zip64 extra field holds, in this order, those of the sizes and offset
// whose 32-bit fields are all ones.
bool applyZip64(const BYTE* extra, size_t length, CentralEntry* e, bool wantSize, bool wantCompressed,
                bool wantOffset) {
    size_t at = 0;
    while (at + 4 <= length) {
        const WORD id = u16(extra + at), size = u16(extra + at + 2);
        if (at + 4 + size > length) break;
        if (id == 0x0001) {
            const BYTE* p = extra + at + 4;
            size_t left = size;
            auto take = [&](ULONGLONG* field) {
                if (left < 8) return false;
                *field = u64(p);
                p += 8, left -= 8;
                return true;
            };
            if (wantSize && !take(&e->size)) return false;
            if (wantCompressed && !take(&e->compressedSize)) return false;
            if (wantOffset && !take(&e->localOffset)) return false;
            return true;
        }
        at += 4 + size;
    }
    return !(wantSize || wantCompressed || wantOffset);
}

}  // namespace

std::unique_ptr<Decoder> GzipDecoder() {
    auto d = std::make_unique<GzipDecoderImpl>();
    return d->Init() ? std::move(d) : nullptr;
}

std::unique_ptr<Encoder> GzipEncoder() {
    auto e = std::make_unique<GzipEncoderImpl>();
    return e->Init() ? std::move(e) : nullptr;
}

std::unique_ptr<Decoder> ZipDecoder(const ZipEntry& entry) {
    auto d = std::make_unique<ZipDecoderImpl>(entry);
    return d->Init() ? std::move(d) : nullptr;
}

bool FindZipEntry(FileWindow& file, ZipEntry* entry) {
    // The end of central directory record: 22 bytes and a comment of up to
    // 64 KiB, at the end of the file.
    const ULONGLONG size = file.FileSize();
    const size_t tailLength = (size_t)std::min<ULONGLONG>(size, 22 + 65535);
    if (tailLength < 22) return Fail(ERROR_INVALID_DATA);
    std::string tail(tailLength, '\0');
    if (!file.ReadAt(size - tailLength, tail.data(), tailLength)) return false;
    const BYTE* t = reinterpret_cast<const BYTE*>(tail.data());
    size_t eocd = std::string::npos;
    // From the last place it can start back to the first.
    for (size_t after = tailLength - 22 + 1; after > 0 && eocd == std::string::npos; --after) {
        const size_t i = after - 1;
        if (u32(t + i) == 0x06054b50 && i + 22 + u16(t + i + 20) == tailLength) eocd = i;
    }
    if (eocd == std::string::npos) return Fail(ERROR_INVALID_DATA);  // no zip, or cut
    const BYTE* e = t + eocd;
    if (u16(e + 4) != 0 || u16(e + 6) != 0) return Fail(ERROR_NOT_SUPPORTED);  // split over disks
    ULONGLONG entries = u16(e + 10), cdSize = u32(e + 12), cdOffset = u32(e + 16);
    // zip64: a locator just before the record points at the zip64 record.
    const ULONGLONG eocdOffset = size - tailLength + eocd;
    if (eocdOffset >= 20) {
        BYTE locator[20];
        if (!file.ReadAt(eocdOffset - 20, locator, sizeof locator)) return false;
        if (u32(locator) == 0x07064b50) {
            BYTE record[56];
            if (!file.ReadAt(u64(locator + 8), record, sizeof record)) return false;
            if (u32(record) != 0x06064b50) return Fail(ERROR_INVALID_DATA);
            entries = u64(record + 32);
            cdSize = u64(record + 40);
            cdOffset = u64(record + 48);
        }
    }
    if (cdSize > (64u << 20) || !Within(cdOffset, cdSize, size)) return Fail(ERROR_INVALID_DATA);
    // Each entry takes 46 bytes at least.
    if (entries > cdSize / 46) return Fail(ERROR_INVALID_DATA);
    std::string directory((size_t)cdSize, '\0');
    if (cdSize > 0 && !file.ReadAt(cdOffset, directory.data(), (size_t)cdSize)) return false;

    const BYTE* d = reinterpret_cast<const BYTE*>(directory.data());
    size_t at = 0;
    int files = 0;
    CentralEntry found{};
    for (ULONGLONG i = 0; i < entries; ++i) {
        if (at + 46 > cdSize || u32(d + at) != 0x02014b50) return Fail(ERROR_INVALID_DATA);
        const BYTE* h = d + at;
        CentralEntry c{};
        c.flags = u16(h + 8);
        c.method = u16(h + 10);
        c.crc = u32(h + 16);
        c.compressedSize = u32(h + 20);
        c.size = u32(h + 24);
        const size_t nameLength = u16(h + 28), extraLength = u16(h + 30), commentLength = u16(h + 32);
        c.localOffset = u32(h + 42);
        if (at + 46 + nameLength + extraLength + commentLength > cdSize) return Fail(ERROR_INVALID_DATA);
        c.name.assign(reinterpret_cast<const char*>(h + 46), nameLength);
        if (!applyZip64(h + 46 + nameLength, extraLength, &c, c.size == 0xFFFFFFFFu,
                        c.compressedSize == 0xFFFFFFFFu, c.localOffset == 0xFFFFFFFFu))
            return Fail(ERROR_INVALID_DATA);
        at += 46 + nameLength + extraLength + commentLength;
        const bool folder = !c.name.empty() && (c.name.back() == '/' || c.name.back() == '\\');
        if (folder) continue;
        if (++files == 1) found = c;
    }
    if (files != 1) return Fail(ERROR_BAD_FORMAT);
    if (found.flags & 0x0001) return Fail(ERROR_NOT_SUPPORTED);  // encrypted
    if (found.method != 0 && found.method != 8) return Fail(ERROR_NOT_SUPPORTED);
    if (found.method == 0 && found.compressedSize != found.size) return Fail(ERROR_INVALID_DATA);

    BYTE local[30];
    if (!file.ReadAt(found.localOffset, local, sizeof local)) return false;
    if (u32(local) != 0x04034b50) return Fail(ERROR_INVALID_DATA);
    // The header was read whole, so its offset is below the file's size
    // and this sum cannot wrap.
    const ULONGLONG dataOffset = found.localOffset + 30 + u16(local + 26) + u16(local + 28);
    if (!Within(dataOffset, found.compressedSize, size)) return Fail(ERROR_HANDLE_EOF);
    *entry = ZipEntry{dataOffset, found.compressedSize, found.size, found.crc, found.method};
    return true;
}

}  // namespace imagestream::codec

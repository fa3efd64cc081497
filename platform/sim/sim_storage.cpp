// The bytes of a card or of an in-memory file: sparse pages in memory, or a
// host file.
#include "platform/sim/sim_backend.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <unistd.h>

namespace platform::sim {
namespace {

// Pages are 64 KiB; a byte at offset o lives in page o / kPage at position o % kPage within it.
constexpr ULONGLONG kPage = 64 * 1024;

// Sparse storage: a page exists only once a write puts a nonzero byte into it, and any absent page
// reads as zeros. Pages are keyed by page index.
class MemoryStorageImpl : public Storage {
public:
    explicit MemoryStorageImpl(ULONGLONG size) : size_(size) {}
    ULONGLONG Size() const override { return size_; }
    // Pages that start at or past the new end are dropped, and the page that straddles it has its
    // tail zeroed. For example, a size of 100000 keeps page 0 whole (it ends at 65536), zeroes
    // page 1 from byte 34464 (100000 - 65536) on, and drops page 2, which starts at 131072.
    void Resize(ULONGLONG size) override {
        // Bytes beyond a new end read as zero if the storage grows again.
        for (auto it = pages_.begin(); it != pages_.end();) {
            if (it->first * kPage >= size) {
                it = pages_.erase(it);
            } else {
                if ((it->first + 1) * kPage > size) {
                    size_t keep = (size_t)(size - it->first * kPage);
                    std::memset(it->second.get() + keep, 0, kPage - keep);
                }
                ++it;
            }
        }
        size_ = size;
    }
    bool Read(ULONGLONG offset, void* buffer, size_t length) const override {
        auto* out = static_cast<BYTE*>(buffer);
        while (length > 0) {
            ULONGLONG page = offset / kPage;
            // n stops at the page's end, so an access crossing a boundary takes one step per page.
            // For example, offset 65530 with length 10 copies 6 bytes from page 0 and then 4 from
            // page 1.
            size_t at = (size_t)(offset % kPage), n = std::min<size_t>(length, kPage - at);
            auto it = pages_.find(page);
            if (it == pages_.end())
                std::memset(out, 0, n);
            else
                std::memcpy(out, it->second.get() + at, n);
            out += n, offset += n, length -= n;
        }
        return true;
    }
    bool Write(ULONGLONG offset, const void* buffer, size_t length) override {
        const auto* in = static_cast<const BYTE*>(buffer);
        while (length > 0) {
            ULONGLONG page = offset / kPage;
            size_t at = (size_t)(offset % kPage), n = std::min<size_t>(length, kPage - at);
            auto it = pages_.find(page);
            if (it == pages_.end()) {
                // Zeros written where no page exists create nothing, since an absent page already
                // reads as zeros.
                if (std::all_of(in, in + n, [](BYTE b) { return b == 0; })) {
                    in += n, offset += n, length -= n;
                    continue;
                }
                it = pages_.emplace(page, std::make_unique<BYTE[]>(kPage)).first;
                std::memset(it->second.get(), 0, kPage);
            }
            std::memcpy(it->second.get() + at, in, n);
            in += n, offset += n, length -= n;
        }
        return true;
    }

private:
    ULONGLONG size_;
    std::unordered_map<ULONGLONG, std::unique_ptr<BYTE[]>> pages_;
};

// Backed by an open host file whose descriptor it owns and closes when destroyed. size_ is kept
// apart from the host file's length and changes only when ftruncate succeeds.
class FileStorageImpl : public Storage {
public:
    FileStorageImpl(int fd, ULONGLONG size) : fd_(fd), size_(size) {}
    ~FileStorageImpl() override { ::close(fd_); }
    ULONGLONG Size() const override { return size_; }
    void Resize(ULONGLONG size) override {
        if (::ftruncate(fd_, (off_t)size) == 0) size_ = size;
    }
    bool Read(ULONGLONG offset, void* buffer, size_t length) const override {
        auto* out = static_cast<char*>(buffer);
        while (length > 0) {
            // pread may return fewer bytes than asked for, so the loop continues from where it
            // stopped.
            ssize_t n = ::pread(fd_, out, length, (off_t)offset);
            if (n < 0) return false;
            if (n == 0) {  // past the host file's end: zeros, like a fresh card
                std::memset(out, 0, length);
                return true;
            }
            out += n, offset += (ULONGLONG)n, length -= (size_t)n;
        }
        return true;
    }
    bool Write(ULONGLONG offset, const void* buffer, size_t length) override {
        const auto* in = static_cast<const char*>(buffer);
        while (length > 0) {
            ssize_t n = ::pwrite(fd_, in, length, (off_t)offset);
            // A zero return from pwrite counts as a failure as well, so the loop cannot spin
            // without progress.
            if (n <= 0) return false;
            in += n, offset += (ULONGLONG)n, length -= (size_t)n;
        }
        return true;
    }

private:
    int fd_;
    ULONGLONG size_;
};

}  // namespace

std::shared_ptr<Storage> MemoryStorage(ULONGLONG size) { return std::make_shared<MemoryStorageImpl>(size); }

// Opens the host file, creating it if needed, and lengthens it to size if it is shorter, but never
// shortens a longer one. The storage reports size either way. Returns nullptr if the open or the
// lengthening fails.
std::shared_ptr<Storage> FileStorage(const std::string& hostPath, ULONGLONG size) {
    int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    off_t end = ::lseek(fd, 0, SEEK_END);
    if ((ULONGLONG)end < size && ::ftruncate(fd, (off_t)size) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<FileStorageImpl>(fd, size);
}

}  // namespace platform::sim

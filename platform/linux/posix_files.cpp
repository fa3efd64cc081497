/*
 * Implements the regular-file side of the platform layer with POSIX calls, turning errno into
 * Win32 codes through ErrorFromErrno and SetLastError. OpenRegularFile checks and opens a host
 * path and resolves its folder for FinalPath. It then takes a non-blocking flock as the share
 * mode, and only after that does it truncate the file. The RegularFile it returns owns the
 * descriptor and closes it when destroyed. FindFirst collects the matching names of one folder up
 * front, DirectorySearch hands them out through Next, and the delete, move, attribute and
 * free-space calls work directly on host paths, reporting failure as false with the last error
 * set.
 */
#include "platform/linux/posix_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform::posix {

// Any errno without a closer match falls to ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int error) {
    switch (error) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ELOOP: return ERROR_ACCESS_DENIED;  // a symlink where none is followed
        case EBUSY: return ERROR_BUSY;
        // On Linux EWOULDBLOCK equals EAGAIN, so any EAGAIN also reads as a sharing violation; a
        // refused non-blocking flock lands here.
        case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOMEDIUM:
        case ENXIO:
        case ENODEV: return ERROR_NOT_READY;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EIO: return ERROR_GEN_FAILURE;
        default: return ERROR_GEN_FAILURE;
    }
}

namespace {

// Sets the last error from errno and returns false, so callers can write "return fail(errno)".
bool fail(int error) {
    SetLastError(ErrorFromErrno(error));
    return false;
}

FILETIME fileTime(const struct timespec& t) {
    // 100 ns ticks since 1601.
    ULONGLONG ticks = (ULONGLONG)(t.tv_sec + 11644473600LL) * 10000000ULL + (ULONGLONG)t.tv_nsec / 100;
    return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

void fillAttributes(const struct stat& st, DWORD* attributes, FILETIME* created, FILETIME* accessed,
                    FILETIME* written, DWORD* sizeHigh, DWORD* sizeLow) {
    // A device node, FIFO or socket is no file to keep an image in.
    *attributes = S_ISDIR(st.st_mode)   ? FILE_ATTRIBUTE_DIRECTORY
                  : S_ISREG(st.st_mode) ? FILE_ATTRIBUTE_NORMAL
                                        : FILE_ATTRIBUTE_DEVICE;
    *created = fileTime(st.st_ctim);
    *accessed = fileTime(st.st_atim);
    *written = fileTime(st.st_mtim);
    // Folders report size 0 whatever st_size holds.
    ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : (ULONGLONG)st.st_size;
    *sizeHigh = (DWORD)(size >> 32);
    *sizeLow = (DWORD)size;
}

class RegularFile : public FileObject {
public:
    RegularFile(int fd, std::string finalPath) : fd_(fd), finalPath_(std::move(finalPath)) {}
    ~RegularFile() override { ::close(fd_); }

    // Loops until length bytes are read or end of file is reached. Interrupted calls are retried,
    // and a short count with true means end of file.
    bool Read(void* buffer, DWORD length, DWORD* done) override {
        DWORD total = 0;
        while (total < length) {
            ssize_t n = ::read(fd_, static_cast<char*>(buffer) + total, length - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            if (n == 0) break;
            total += (DWORD)n;
        }
        *done = total;
        return true;
    }
    // Keeps writing until every byte is written; done is set only when the whole call succeeds.
    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        DWORD total = 0;
        while (total < length) {
            ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + total, length - total);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            total += (DWORD)n;
        }
        *done = total;
        return true;
    }
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
        // Method values above FILE_END are refused before lseek runs.
        if (method > FILE_END) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        off_t at = ::lseek(fd_, (off_t)distance, whence);
        if (at < 0) {
            // lseek reports a resulting position below zero as EINVAL, e.g. FILE_BEGIN with -1,
            // which becomes ERROR_NEGATIVE_SEEK.
            SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
            return false;
        }
        *newPosition = (ULONGLONG)at;
        return true;
    }
    // fdatasync writes the data and the metadata needed to read it back; the advice that follows
    // is not checked.
    bool Flush() override {
        if (::fdatasync(fd_) != 0) return fail(errno);
        // Later reads of the file come from the storage, not from memory.
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
        return true;
    }
    bool Size(ULONGLONG* size) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return fail(errno);
        *size = (ULONGLONG)st.st_size;
        return true;
    }
    // Cuts or extends the file to the current position.
    bool SetEnd() override {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at < 0 || ::ftruncate(fd_, at) != 0) return fail(errno);
        return true;
    }
    bool FinalPath(std::string* path) override {
        *path = finalPath_;
        return true;
    }
    // The device and inode pair names the file itself, so two handles on one file under different
    // names give the same pair.
    bool Identity(ULONGLONG* volume, ULONGLONG* index) override {
        struct stat st;
        if (::fstat(fd_, &st) != 0) return fail(errno);
        *volume = (ULONGLONG)st.st_dev;
        *index = (ULONGLONG)st.st_ino;
        return true;
    }

private:
    int fd_;
    std::string finalPath_;  // its folder as resolved at the open
};

class DirectorySearch : public FindObject {
public:
    DirectorySearch(std::string folder, std::vector<std::string> names)
        : folder_(std::move(folder)), names_(std::move(names)) {}

    // Names are checked only as they are handed out: one removed since the listing is skipped.
    bool Next(WIN32_FIND_DATAA* data) override {
        while (next_ < names_.size()) {
            const std::string& name = names_[next_++];
            if (Describe(folder_ + "/" + name, name, data)) return true;
        }
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }

    static bool Describe(const std::string& path, const std::string& name, WIN32_FIND_DATAA* data) {
        struct stat st;
        // stat follows a link; a dangling link falls back to lstat and, being neither a folder nor
        // a regular file, reads as a device.
        if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) return false;
        std::memset(data, 0, sizeof *data);
        fillAttributes(st, &data->dwFileAttributes, &data->ftCreationTime, &data->ftLastAccessTime,
                       &data->ftLastWriteTime, &data->nFileSizeHigh, &data->nFileSizeLow);
        // At most MAX_PATH-1 bytes are copied and the memset leaves the last byte zero, so the
        // name is always terminated.
        std::strncpy(data->cFileName, name.c_str(), MAX_PATH - 1);
        return true;
    }

private:
    std::string folder_;
    std::vector<std::string> names_;
    size_t next_ = 0;
};

// Everything after the last slash; the whole path when there is none, and empty when the path ends
// in a slash.
std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// e.g. "img.bin" gives ".", "/img.bin" gives "/", and "/a/img.bin" gives "/a".
std::string ParentFolder(const std::string& hostPath) {
    size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return hostPath.substr(0, slash);
}

std::shared_ptr<FileObject> OpenRegularFile(const std::string& hostPath, DWORD access, DWORD share,
                                            DWORD creation) {
    if (hostPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    bool reading = (access & GENERIC_READ) != 0, writing = (access & GENERIC_WRITE) != 0;
    // An open that may create, empty or write a file never goes through a
    // symlink: the program runs as root, and a link planted where an image
    // goes would send card data anywhere. Reading an image through one is
    // harmless.
    const bool changes = writing || creation != OPEN_EXISTING;
    struct stat before;
    // lstat for a changing open, so a link is seen as a link and refused just below; stat for a
    // read follows it.
    bool existed = (changes ? ::lstat(hostPath.c_str(), &before) : ::stat(hostPath.c_str(), &before)) == 0;
    if (existed && !S_ISREG(before.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // O_NOFOLLOW makes the open fail with ELOOP at a link, which becomes ERROR_ACCESS_DENIED.
    // O_NONBLOCK keeps the open from waiting on a FIFO at the path and is cleared once fstat shows
    // a regular file.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (changes ? O_NOFOLLOW : 0);
    // With neither access bit the file opens read-only.
    flags |= reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
    switch (creation) {
        // A taken name fails with EEXIST, which becomes ERROR_FILE_EXISTS.
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS:
        // There is no O_TRUNC for CREATE_ALWAYS: emptying waits until the lock below is held.
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case OPEN_EXISTING:
        case TRUNCATE_EXISTING: break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    // The 0666 mode is narrowed by the process umask.
    int fd = ::open(hostPath.c_str(), flags, 0666);
    if (fd < 0) {
        fail(errno);
        return nullptr;
    }
    char folder[PATH_MAX];
    const std::string parent = ParentFolder(hostPath);
    // Only the folder is resolved, so a link at the last name is not followed. folder[1] is zero
    // only for "/", which avoids "//name". If realpath fails, the path is kept as given.
    const std::string finalPath = ::realpath(parent.c_str(), folder)
                                      ? std::string(folder) + (folder[1] ? "/" : "") + baseName(hostPath)
                                      : hostPath;
    // Wrapped at once so every failure below closes the descriptor when this last reference goes.
    auto file = std::make_shared<RegularFile>(fd, finalPath);
    // Checked again on the open file: the name may have been swapped meanwhile.
    struct stat st;
    // Catches a reading open that reached something other than a regular file, or a name replaced
    // between the lstat and the open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Shared only with those who may read or write it too: a share mode
    // that lets others delete or rename, and nothing else, is exclusive.
    const bool exclusive = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0;
    // An open for neither reading nor writing only asks which file this is:
    // as on Windows, no share mode holds it off, and it holds off no one.
    if (!reading && !writing) return file;
    // LOCK_NB refuses at once instead of waiting. The flock binds only other openers that also
    // flock, and two of them conflict only when one granted neither read nor write sharing.
    if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        SetLastError(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrorFromErrno(errno));
        return nullptr;
    }
    // Emptied only once the claim is ours: a file another opener holds keeps
    // its content.
    if ((creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING) && ::ftruncate(fd, 0) != 0) {
        fail(errno);
        return nullptr;
    }
    // An opening-or-creating call that found the file succeeds with ERROR_ALREADY_EXISTS, as
    // CreateFile does; every other success clears the last error.
    SetLastError(existed && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                   : ERROR_SUCCESS);
    return file;
}

bool DeleteRegularFile(const std::string& hostPath) {
    struct stat st;
    // lstat, so a link is removed itself and never its target; a folder is refused.
    if (::lstat(hostPath.c_str(), &st) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::unlink(hostPath.c_str()) != 0) return fail(errno);
    return true;
}

bool MoveRegularFile(const std::string& from, const std::string& to, DWORD flags) {
    struct stat st;
    // Only a regular file may be moved; a link or device at the old name is refused.
    if (::lstat(from.c_str(), &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The new name may stand for a file or a link, which the rename replaces
    // (never what the link points to); never for a folder or a device.
    if (::lstat(to.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return false;
        }
    }
    // rename works within one file system; a move across mounts fails with EXDEV, which becomes
    // ERROR_GEN_FAILURE.
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno);
    if (flags & MOVEFILE_WRITE_THROUGH) {
        // The new name is on disk once its folder is.
        int folder = ::open(ParentFolder(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) return fail(errno);
        const bool synced = ::fsync(folder) == 0;
        // errno is saved before close can change it.
        const int error = errno;
        ::close(folder);
        if (!synced) return fail(error);
    }
    return true;
}

bool Attributes(const std::string& hostPath, WIN32_FILE_ATTRIBUTE_DATA* data) {
    struct stat st;
    // stat follows links, so the attributes describe the target.
    if (::stat(hostPath.c_str(), &st) != 0) return fail(errno);
    std::memset(data, 0, sizeof *data);
    fillAttributes(st, &data->dwFileAttributes, &data->ftCreationTime, &data->ftLastAccessTime,
                   &data->ftLastWriteTime, &data->nFileSizeHigh, &data->nFileSizeLow);
    return true;
}

std::shared_ptr<FindObject> FindFirst(const std::string& hostPattern, WIN32_FIND_DATAA* data) {
    std::string name = baseName(hostPattern);
    if (name.empty()) {  // "folder/" names no entry
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::string folder = ParentFolder(hostPattern);
    std::vector<std::string> names;
    // A name without wildcards is looked up rather than listed, so a missing file ends as
    // ERROR_FILE_NOT_FOUND.
    if (name.find_first_of("*?") == std::string::npos) {
        names.push_back(name);
    } else {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        while (dirent* entry = ::readdir(dir)) {
            // fnmatch without flags lets "*" match a leading dot, so "." and ".." match "*" as
            // well; names come in readdir's order.
            if (::fnmatch(name.c_str(), entry->d_name, 0) == 0) names.emplace_back(entry->d_name);
        }
        ::closedir(dir);
    }
    auto search = std::make_shared<DirectorySearch>(folder, std::move(names));
    // When no collected name can be described, the result is ERROR_FILE_NOT_FOUND rather than
    // ERROR_NO_MORE_FILES.
    if (!search->Next(data)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return search;
}

bool FreeSpace(const std::string& hostFolder, ULONGLONG* callerFree, ULONGLONG* total, ULONGLONG* totalFree) {
    struct statvfs vfs;
    // f_bavail counts blocks an unprivileged caller may use, while f_bfree also counts those kept
    // for root; both are in units of f_frsize.
    if (::statvfs(hostFolder.c_str(), &vfs) != 0) return fail(errno);
    *callerFree = (ULONGLONG)vfs.f_bavail * vfs.f_frsize;
    *total = (ULONGLONG)vfs.f_blocks * vfs.f_frsize;
    *totalFree = (ULONGLONG)vfs.f_bfree * vfs.f_frsize;
    return true;
}

}  // namespace platform::posix

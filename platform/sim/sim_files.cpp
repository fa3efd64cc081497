// Files in the simulation: sparse in-memory files of a memory volume, the
// faults a test sets on any image file, and the file operations of the
// world's letters (memory volumes, host folders) and of POSIX paths.
#include "platform/sim/sim_state.h"

#include "platform/core/paths.h"
#include "platform/linux/posix_files.h"

#include <algorithm>
#include <cstring>
#include <fnmatch.h>

namespace platform::sim {
namespace {

// Windows' ERROR_NOT_SAME_DEVICE: a rename cannot cross volumes.
constexpr DWORD ERROR_NOT_SAME_DEVICE_SIM = 17;

// A sparse in-memory file of a memory volume.
class SimMemFile : public FileObject {
public:
    // counted is false for an open that only asks which file this is. Such an open takes no part
    // in the sharing counts when it closes.
    SimMemFile(std::shared_ptr<State> state, char letter, std::string key, std::shared_ptr<Storage> storage,
               bool counted = true)
        : state_(std::move(state)), letter_(letter), key_(std::move(key)), storage_(std::move(storage)),
          counted_(counted) {}
    // The entry is found by its storage pointer, because MoveFile copies the entry to a new key.
    // When the last counted open closes, deleteShared is set, so DeleteFile and MoveFile no longer
    // report a sharing violation. If the file was deleted while open, no entry matches and nothing
    // changes.
    ~SimMemFile() override {
        if (!counted_) return;
        std::lock_guard<std::mutex> guard(state_->lock);
        // Found by its bytes: it may have been renamed while open.
        for (auto& [name, file] : state_->memory[letter_].files)
            if (file.storage == storage_) {
                if (--file.opens <= 0) file.deleteShared = true;
                file.exclusive = false;
            }
    }
    // No faults are applied here; they come from wrapping with WithFaults. At or past the end, the
    // read succeeds with 0 bytes.
    bool Read(void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        ULONGLONG size = storage_->Size();
        DWORD n = (DWORD)std::min<ULONGLONG>(length, position_ < size ? size - position_ : 0);
        storage_->Read(position_, buffer, n);
        position_ += n;
        *done = n;
        return true;
    }
    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        // The file grows to cover the write first. For example, a 512-byte write at 1 GiB into an
        // empty file makes its size 1 GiB + 512, and the gap reads back as zeros.
        if (position_ + length > storage_->Size()) storage_->Resize(position_ + length);
        storage_->Write(position_, buffer, length);
        position_ += length;
        *done = length;
        return true;
    }
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Any method other than FILE_BEGIN or FILE_CURRENT uses the end, and positions past the
        // end are allowed.
        LONGLONG base = method == FILE_BEGIN     ? 0
                        : method == FILE_CURRENT ? (LONGLONG)position_
                                                 : (LONGLONG)storage_->Size();
        if (base + distance < 0) return fail(ERROR_NEGATIVE_SEEK);
        position_ = (ULONGLONG)(base + distance);
        *newPosition = position_;
        return true;
    }
    bool Flush() override { return true; }
    bool Size(ULONGLONG* size) override {
        std::lock_guard<std::mutex> guard(state_->lock);
        *size = storage_->Size();
        return true;
    }
    bool SetEnd() override {
        std::lock_guard<std::mutex> guard(state_->lock);
        // Truncates or extends the file to the current position.
        storage_->Resize(position_);
        return true;
    }
    // The volume's letter, and the bytes' own address: the file whatever its name.
    bool Identity(ULONGLONG* volume, ULONGLONG* index) override {
        *volume = (ULONGLONG)(unsigned char)letter_;
        *index = (ULONGLONG)reinterpret_cast<uintptr_t>(storage_.get());
        // The storage address stays the same across renames and is shared by every open of the
        // same bytes. That includes uncounted opens, so two handles can be matched to one file.
        return true;
    }

private:
    std::shared_ptr<State> state_;
    char letter_;
    std::string key_;
    std::shared_ptr<Storage> storage_;
    ULONGLONG position_ = 0;
    bool counted_;  // an open that only asks which file this is counts for no sharing
};

// Faults, short reads and flips on an image file.
class FaultyFile : public FileObject {
public:
    FaultyFile(std::shared_ptr<State> state, std::string target, std::shared_ptr<FileObject> inner)
        : state_(std::move(state)), target_(std::move(target)), inner_(std::move(inner)) {}

    bool Read(void* buffer, DWORD length, DWORD* done) override {
        DWORD limit = length;
        {
            // The lock is held only for the fault bookkeeping. The inner object may be a
            // SimMemFile, which takes the same std::mutex, and one thread cannot take a std::mutex
            // twice.
            std::lock_guard<std::mutex> guard(state_->lock);
            if (DWORD e = state_->Hit(target_, Op::Read)) return fail(e);
            limit = state_->ShortLimit(target_, length);
        }
        ULONGLONG at = 0;
        // The inner position is taken before reading so that flips match file offsets. This Seek
        // bypasses this wrapper and is not counted as a Seek call.
        inner_->Seek(0, FILE_CURRENT, &at);
        if (!inner_->Read(buffer, limit, done)) return false;
        std::lock_guard<std::mutex> guard(state_->lock);
        state_->ApplyFlips(target_, at, static_cast<BYTE*>(buffer), *done);
        return true;
    }
    bool Write(const void* buffer, DWORD length, DWORD* done) override {
        DWORD limit = length;
        {
            std::lock_guard<std::mutex> guard(state_->lock);
            if (DWORD e = state_->Hit(target_, Op::Write)) return fail(e);
            // The inner file writes only limit bytes, and done reports that count to the caller.
            limit = state_->ShortWriteLimit(target_, length);
        }
        return inner_->Write(buffer, limit, done);
    }
    bool Seek(LONGLONG distance, DWORD method, ULONGLONG* newPosition) override {
        if (DWORD e = hit(Op::Seek)) return fail(e);
        return inner_->Seek(distance, method, newPosition);
    }
    bool Flush() override {
        if (DWORD e = hit(Op::Flush)) return fail(e);
        return inner_->Flush();
    }
    // Size passes through without counting a call, so it cannot be made to fail.
    bool Size(ULONGLONG* size) override { return inner_->Size(size); }
    // Setting the end writes the file's length: it fails as a write does.
    bool SetEnd() override {
        if (DWORD e = hit(Op::Write)) return fail(e);
        return inner_->SetEnd();
    }
    // A drive letter's path as the program named it: on Windows it comes back
    // with its letter, and the letters of the simulation never move. A host
    // path as the host resolves it, links in its folders and all.
    bool FinalPath(std::string* path) override {
        char letter = 0;
        std::string rest;
        // A path that does not parse as DOS goes to the host's answer.
        if (!ParseDosPath(target_, &letter, &rest)) return inner_->FinalPath(path);
        *path = target_;
        return true;
    }
    bool Identity(ULONGLONG* volume, ULONGLONG* index) override { return inner_->Identity(volume, index); }

private:
    DWORD hit(Op op) {
        std::lock_guard<std::mutex> guard(state_->lock);
        return state_->Hit(target_, op);
    }

    std::shared_ptr<State> state_;
    std::string target_;
    std::shared_ptr<FileObject> inner_;
};

class MemSearch : public FindObject {
public:
    explicit MemSearch(std::vector<WIN32_FIND_DATAA> found) : found_(std::move(found)) {}
    bool Next(WIN32_FIND_DATAA* data) override {
        // Results come back in the order they were given, then ERROR_NO_MORE_FILES.
        if (next_ >= found_.size()) return fail(ERROR_NO_MORE_FILES);
        *data = found_[next_++];
        return true;
    }

private:
    std::vector<WIN32_FIND_DATAA> found_;
    size_t next_ = 0;
};

}  // namespace

std::shared_ptr<FileObject> OpenMemFile(std::shared_ptr<State> state, char letter, std::string key,
                                        std::shared_ptr<Storage> storage, bool counted) {
    return std::make_shared<SimMemFile>(std::move(state), letter, std::move(key), std::move(storage), counted);
}

std::shared_ptr<FileObject> WithFaults(std::shared_ptr<State> state, std::string target,
                                       std::shared_ptr<FileObject> inner) {
    return std::make_shared<FaultyFile>(std::move(state), std::move(target), std::move(inner));
}

std::shared_ptr<FindObject> MemorySearch(std::vector<WIN32_FIND_DATAA> found) {
    return std::make_shared<MemSearch>(std::move(found));
}

namespace {

// Where a DOS or POSIX path lives: a host path, or a memory volume entry.
struct Place {
    // Nowhere means a DOS path whose letter is neither a memory volume nor a mapped folder.
    enum { Host, Memory, Nowhere } kind = Nowhere;
    std::string host;
    char letter = 0;
    std::string key;
};

Place placeOf(State& state, const std::string& path) {
    Place place;
    char letter = 0;
    std::string rest;
    if (!ParseDosPath(path, &letter, &rest)) {
        place.kind = Place::Host;
        place.host = path;
        return place;
    }
    // Memory volumes are checked before folders, so a letter mapped both ways acts as a memory
    // volume.
    if (state.memory.count(letter)) {
        place.kind = Place::Memory;
        place.letter = letter;
        place.key = rest;
        return place;
    }
    auto folder = state.folders.find(letter);
    if (folder != state.folders.end()) {
        place.kind = Place::Host;
        // The folder and the rest are joined with '/', with the rest kept as ParseDosPath returned
        // it.
        place.host = folder->second + "/" + rest;
    }
    return place;
}

WIN32_FIND_DATAA describeMem(const std::string& key, const MemFile& file) {
    WIN32_FIND_DATAA data{};
    data.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
    ULONGLONG size = file.storage->Size();
    // The size is split into 32-bit halves. For example, 5 GiB (0x140000000) gives high 1 and low
    // 0x40000000.
    data.nFileSizeHigh = (DWORD)(size >> 32);
    data.nFileSizeLow = (DWORD)size;
    // The name is the text after the last '/' of the key; for example, "dir/a.bin" gives "a.bin".
    std::string name = key.substr(key.find_last_of('/') == std::string::npos ? 0 : key.find_last_of('/') + 1);
    // At most MAX_PATH - 1 characters are copied. The zeroed struct keeps the terminator.
    std::strncpy(data.cFileName, name.c_str(), MAX_PATH - 1);
    return data;
}

}  // namespace

bool SimWorld::DeleteFile(const std::string& path) {
    std::unique_lock<std::mutex> guard(state_->lock);
    // The fault is checked before the path is resolved, so it fires even for a missing file or a
    // letter mapped nowhere.
    if (DWORD e = state_->Hit(path, Op::Delete)) return fail(e);
    Place place = placeOf(*state_, path);
    if (place.kind == Place::Memory) {
        auto& files = state_->memory[place.letter].files;
        auto it = files.find(place.key);
        if (it == files.end()) return fail(ERROR_FILE_NOT_FOUND);
        // An open file can be deleted only once its last counted open has closed, which sets
        // deleteShared.
        if (it->second.opens > 0 && !it->second.deleteShared) return fail(ERROR_SHARING_VIOLATION);
        files.erase(it);
        return true;
    }
    if (place.kind == Place::Nowhere) return fail(ERROR_PATH_NOT_FOUND);
    // The lock is released before host file calls, which need none of the simulation's state.
    guard.unlock();
    return posix::DeleteRegularFile(place.host);
}

bool SimWorld::MoveFile(const std::string& from, const std::string& to, DWORD flags) {
    std::unique_lock<std::mutex> guard(state_->lock);
    // Faults are keyed on the source path only.
    if (DWORD e = state_->Hit(from, Op::Rename)) return fail(e);
    Place source = placeOf(*state_, from), target = placeOf(*state_, to);
    if (source.kind == Place::Nowhere || target.kind == Place::Nowhere) return fail(ERROR_PATH_NOT_FOUND);
    // A rename must stay within host paths or within one memory volume. Renames between host
    // folders on different letters are not refused here.
    if (source.kind != target.kind || (source.kind == Place::Memory && source.letter != target.letter))
        return fail(ERROR_NOT_SAME_DEVICE_SIM);
    if (source.kind == Place::Memory) {
        auto& files = state_->memory[source.letter].files;
        auto it = files.find(source.key);
        if (it == files.end()) return fail(ERROR_FILE_NOT_FOUND);
        if (it->second.opens > 0 && !it->second.deleteShared) return fail(ERROR_SHARING_VIOLATION);
        auto old = files.find(target.key);
        if (old != files.end()) {
            if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
            // Replacing a target refuses while any counted open of the target remains, whatever
            // deleteShared says.
            if (old->second.opens > 0) return fail(ERROR_SHARING_VIOLATION);
        }
        // The entry is copied before the iterator is erased, and erased before the insert. A
        // rename onto its own key therefore keeps the file. The copy keeps the same storage
        // pointer, so open handles follow the bytes to their new name.
        MemFile moved = it->second;
        files.erase(it);
        files[target.key] = moved;
        return true;
    }
    guard.unlock();
    return posix::MoveRegularFile(source.host, target.host, flags);
}

bool SimWorld::GetFileAttributes(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
    std::unique_lock<std::mutex> guard(state_->lock);
    Place place = placeOf(*state_, path);
    if (place.kind == Place::Memory) {
        auto& files = state_->memory[place.letter].files;
        auto it = files.find(place.key);
        if (it == files.end()) return fail(ERROR_FILE_NOT_FOUND);
        // Reuses describeMem. The times stay zero from the memset, and no fault is counted.
        WIN32_FIND_DATAA found = describeMem(place.key, it->second);
        std::memset(data, 0, sizeof *data);
        data->dwFileAttributes = found.dwFileAttributes;
        data->nFileSizeHigh = found.nFileSizeHigh;
        data->nFileSizeLow = found.nFileSizeLow;
        return true;
    }
    if (place.kind == Place::Nowhere) return fail(ERROR_PATH_NOT_FOUND);
    guard.unlock();
    return posix::Attributes(place.host, data);
}

std::shared_ptr<FindObject> SimWorld::FindFirst(const std::string& pattern, WIN32_FIND_DATAA* data) {
    std::unique_lock<std::mutex> guard(state_->lock);
    Place place = placeOf(*state_, pattern);
    if (place.kind == Place::Memory) {
        std::vector<WIN32_FIND_DATAA> found;
        for (auto& [key, file] : state_->memory[place.letter].files)
            if (::fnmatch(place.key.c_str(), key.c_str(), FNM_PATHNAME) == 0) found.push_back(describeMem(key, file));
        if (found.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        auto search = std::make_shared<MemSearch>(std::move(found));
        // The first match goes straight into data, and later Next calls start from the second
        // match.
        search->Next(data);
        return search;
    }
    if (place.kind == Place::Nowhere) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return nullptr;
    }
    guard.unlock();
    return posix::FindFirst(place.host, data);
}

}  // namespace platform::sim

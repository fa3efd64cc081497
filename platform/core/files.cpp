// File, device and volume calls, passed to the installed backend.
#include "platform/backend.h"
#include "platform/core/handles.h"
#include "platform/core/paths.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

// The lock guards only the swap and the copy of the pointer. Each call takes its own shared_ptr,
// so a backend replaced by SetBackend stays alive until calls already holding it return.
std::mutex g_backendLock;
std::shared_ptr<Backend> g_backend;

// Resolves a handle to its FileObject. When the lookup yields nothing, the last error becomes
// ERROR_INVALID_HANDLE, so each caller can just return its failure value.
std::shared_ptr<FileObject> fileOf(HANDLE handle) {
    auto file = LookupAs<FileObject>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// The ANSI calls take at most MAX_PATH - 1 characters.
bool pathFits(LPCSTR path) {
    // A null path fails with ERROR_INVALID_PARAMETER instead of reaching strlen.
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The terminator needs a slot too, so a 260-character path is refused while a 259-character
    // one passes.
    if (std::strlen(path) >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// Returns a copy of the installed backend. With none installed, it returns null and sets
// ERROR_NOT_READY.
std::shared_ptr<Backend> backendOrFail() {
    auto backend = GetBackend();
    if (!backend) SetLastError(ERROR_NOT_READY);
    return backend;
}

}  // namespace

void SetBackend(std::shared_ptr<Backend> backend) {
    std::lock_guard<std::mutex> guard(g_backendLock);
    g_backend = std::move(backend);
}

std::shared_ptr<Backend> GetBackend() {
    std::lock_guard<std::mutex> guard(g_backendLock);
    return g_backend;
}

}  // namespace platform

using namespace platform;

namespace {
// The last error is kept per thread, as Win32 does, so one thread's failure never shows up in
// another's GetLastError.
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!pathFits(lpFileName)) return INVALID_HANDLE_VALUE;
    // The device namespace holds drives and volumes only: anything else in
    // it is no file of the host either.
    if (std::strncmp(lpFileName, "\\\\.\\", 4) == 0 && ParseDevicePath(lpFileName).kind == DevicePath::None) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto backend = backendOrFail();
    if (!backend) return INVALID_HANDLE_VALUE;
    auto file = backend->CreateFile(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                    dwFlagsAndAttributes);
    if (!file) return INVALID_HANDLE_VALUE;
    DWORD error = GetLastError();  // ERROR_ALREADY_EXISTS after CREATE_ALWAYS survives
    // The error read before AddHandle is put back after it. The caller then sees the backend's
    // code, not whatever registering the handle left behind.
    HANDLE handle = AddHandle(std::move(file));
    SetLastError(error);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED) {
    // The count is zeroed first, so every failure path, including a bad handle, reports 0 bytes.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    auto file = fileOf(hFile);
    if (!file) return FALSE;
    // The count is written back only on success; a failed Read leaves the caller's count at 0 even
    // if the backend reported partial progress.
    DWORD done = 0;
    if (!file->Read(lpBuffer, nNumberOfBytesToRead, &done)) return FALSE;
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    auto file = fileOf(hFile);
    if (!file) return FALSE;
    DWORD done = 0;
    if (!file->Write(lpBuffer, nNumberOfBytesToWrite, &done)) return FALSE;
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return TRUE;
}

// With the high part given, the two halves form one 64-bit distance: a high part of 1 and a low
// part of 0x10 make 0x100000010. Without it, a low part of -16 stays -16.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    auto file = fileOf(hFile);
    if (!file) return INVALID_SET_FILE_POINTER;
    // Without the high part the distance is a signed 32-bit value.
    LONGLONG distance = lpDistanceToMoveHigh
                            ? (LONGLONG)(((ULONGLONG)(DWORD)*lpDistanceToMoveHigh << 32) | (DWORD)lDistanceToMove)
                            : (LONGLONG)lDistanceToMove;
    ULONGLONG position = 0;
    if (!file->Seek(distance, dwMoveMethod, &position)) return INVALID_SET_FILE_POINTER;
    // The high half of the new position goes back through the same pointer that brought the high
    // half of the distance.
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = (LONG)(position >> 32);
    // INVALID_SET_FILE_POINTER is also a valid low half of a position above 4 GiB. Clearing the
    // error lets a caller tell such a position from a failure.
    SetLastError(ERROR_SUCCESS);
    return (DWORD)position;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
    auto file = fileOf(hFile);
    if (!file) return FALSE;
    ULONGLONG position = 0;
    // The 64-bit distance goes to Seek unchanged, with no splitting into halves.
    if (!file->Seek(liDistanceToMove.QuadPart, dwMoveMethod, &position)) return FALSE;
    if (lpNewFilePointer) lpNewFilePointer->QuadPart = (LONGLONG)position;
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
    auto file = fileOf(hFile);
    if (!file) return FALSE;
    ULONGLONG size = 0;
    if (!file->Size(&size)) return FALSE;
    if (lpFileSize) lpFileSize->QuadPart = (LONGLONG)size;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
    auto file = fileOf(hFile);
    if (!file) return FALSE;
    return file->Flush() ? TRUE : FALSE;
}

BOOL SetEndOfFile(HANDLE hFile) {
    auto file = fileOf(hFile);
    if (!file) return FALSE;
    return file->SetEnd() ? TRUE : FALSE;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED) {
    auto file = fileOf(hDevice);
    if (!file) return FALSE;
    DWORD returned = 0;
    // The byte count is copied out even when Control fails, so a caller sees whatever the backend
    // reported.
    BOOL ok = file->Control(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, &returned)
                  ? TRUE
                  : FALSE;
    if (lpBytesReturned) *lpBytesReturned = returned;
    return ok;
}

BOOL CloseHandle(HANDLE hObject) {
    // An unknown or already closed handle fails with ERROR_INVALID_HANDLE.
    if (!RemoveHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    auto backend = backendOrFail();
    // The backend is fetched before the path is checked. A bad path's error therefore replaces
    // ERROR_NOT_READY, and ERROR_NOT_READY remains only when the path is acceptable.
    if (!pathFits(lpFileName) || !backend) return FALSE;
    return backend->DeleteFile(lpFileName) ? TRUE : FALSE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    auto backend = backendOrFail();
    // Both paths are checked before the backend result counts, so an over-long new name is
    // reported even when no backend is installed.
    if (!pathFits(lpExistingFileName) || !pathFits(lpNewFileName) || !backend) return FALSE;
    return backend->MoveFile(lpExistingFileName, lpNewFileName, dwFlags) ? TRUE : FALSE;
}

DWORD GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD) {
    auto file = fileOf(hFile);
    std::string path;
    if (!file || !file->FinalPath(&path)) return 0;
    // When the buffer is absent or too small, the return value is the size needed, terminator
    // included. For a 4-character path, a buffer of 4 gets 5 back and nothing copied, while a
    // buffer of 5 gets the path with its terminator and 4 back.
    if (!lpszFilePath || path.size() >= cchFilePath) return (DWORD)path.size() + 1;
    std::memcpy(lpszFilePath, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
    auto file = fileOf(hFile);
    ULONGLONG volume = 0, index = 0, size = 0;
    if (!file || !lpFileInformation || !file->Identity(&volume, &index) || !file->Size(&size)) return FALSE;
    *lpFileInformation = {};
    // The 64-bit volume identity is folded to 32 bits by XOR-ing its halves, so both halves affect
    // the serial number.
    lpFileInformation->dwVolumeSerialNumber = (DWORD)(volume ^ (volume >> 32));
    lpFileInformation->nFileIndexHigh = (DWORD)(index >> 32);
    lpFileInformation->nFileIndexLow = (DWORD)index;
    lpFileInformation->nFileSizeHigh = (DWORD)(size >> 32);
    lpFileInformation->nFileSizeLow = (DWORD)size;
    // Every file is reported as having exactly one link.
    lpFileInformation->nNumberOfLinks = 1;
    return TRUE;
}

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    if (!pathFits(lpFileName)) return FALSE;
    // Only GetFileExInfoStandard is served, because the backend fills a WIN32_FILE_ATTRIBUTE_DATA.
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto backend = backendOrFail();
    if (!backend) return FALSE;
    return backend->GetFileAttributes(lpFileName, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation))
               ? TRUE
               : FALSE;
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    if (!pathFits(lpFileName)) return INVALID_HANDLE_VALUE;
    if (!lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto backend = backendOrFail();
    if (!backend) return INVALID_HANDLE_VALUE;
    // The search object becomes a handle like a file's, so FindNextFileA and FindClose reach it
    // through the same table.
    auto find = backend->FindFirst(lpFileName, lpFindFileData);
    if (!find) return INVALID_HANDLE_VALUE;
    return AddHandle(std::move(find));
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    // A null output buffer is reported as ERROR_INVALID_HANDLE too, not as a parameter error.
    auto find = LookupAs<FindObject>(hFindFile);
    if (!find || !lpFindFileData) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return find->Next(lpFindFileData) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE hFindFile) {
    // The handle must be a FindObject, so FindClose cannot close a file handle.
    if (!LookupAs<FindObject>(hFindFile)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(hFindFile);
}

DWORD GetLogicalDrives() {
    auto backend = backendOrFail();
    // With no backend, the result is an empty drive mask and the last error is ERROR_NOT_READY.
    return backend ? backend->GetLogicalDrives() : 0;
}

BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
    auto backend = backendOrFail();
    if (!backend) return FALSE;
    ULONGLONG callerFree = 0, total = 0, totalFree = 0;
    // A null directory reaches the backend as an empty string. Only the outputs the caller asked
    // for are filled.
    if (!backend->GetDiskFreeSpace(lpDirectoryName ? lpDirectoryName : "", &callerFree, &total, &totalFree))
        return FALSE;
    if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = callerFree;
    if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = total;
    if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = totalFree;
    return TRUE;
}

// ---- message boxes ----------------------------------------------------------

namespace {
// The handler is replaced and copied under this lock but never called under it.
std::mutex g_boxLock;
MessageBoxHandler g_boxHandler;
}  // namespace

void platform::SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> guard(g_boxLock);
    g_boxHandler = std::move(handler);
}

// The handler is copied under the lock and run outside it. A handler that calls
// SetMessageBoxHandler therefore does not deadlock on the non-recursive mutex.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> guard(g_boxLock);
        handler = g_boxHandler;
    }
    std::string text = lpText ? lpText : "";
    // A null caption is shown as "Error", and null text as an empty line.
    std::string caption = lpCaption ? lpCaption : "Error";
    if (handler) return handler(hWnd, text, caption, uType);
    // Without a handler, the message goes to stderr and the caller gets an answer at once.
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    // Nobody can answer: a question is declined, never taken as a Yes.
    return (uType & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

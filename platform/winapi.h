// The kernel services the program uses, under their Windows names.
//
// This is the only platform header program code includes. On Windows it is
// <windows.h> itself (platform/win32/windows_api.h); elsewhere everything
// declared here is written from what the program needs, with the documented
// values.
#pragma once

#if defined(_WIN32)
#include "platform/win32/windows_api.h"
#else

#include <cstddef>
#include <cstdint>

// ---- basic types -----------------------------------------------------------

typedef int BOOL;
// BYTE and BOOLEAN are one byte, while BOOL is an int, so the two kinds of true/false take
// different room inside structures.
typedef unsigned char BYTE;
typedef unsigned char BOOLEAN;
typedef unsigned short WORD;
// DWORD and LONG are fixed at 32 bits through the <cstdint> types, whatever the host's long is.
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORD64;
typedef WORD LANGID;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
// Handles are untyped pointers, so any handle converts to any other.
typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
// Each pointer to a distinct incomplete struct is its own type, so a window handle cannot be
// passed where an instance or resource handle is expected.
typedef struct HWND__* HWND;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
// The pointer-sized integers follow the host's pointer width; WPARAM, LPARAM and LRESULT are built
// on them.
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define WINAPI
#define CALLBACK

// On a little-endian host, LowPart and HighPart overlay the low and high 32 bits of QuadPart;
// HighPart is signed, like the whole value.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// Declared only, never defined, so only a pointer to it can be passed.
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

// The low half comes first; the 64-bit value is dwHighDateTime << 32 | dwLowDateTime.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

// ---- errors ----------------------------------------------------------------

#define ERROR_SUCCESS 0u
// The codes are not listed in numeric order, so check the whole list for a clash before adding
// one.
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_NOT_READY 21u
#define ERROR_CRC 23u
#define ERROR_SEEK 25u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_DISK_FULL 112u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_MORE_DATA 234u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_INVALID_DATA 13u
#define ERROR_BAD_FORMAT 11u
#define ERROR_CANCELLED 1223u
#define ERROR_NOT_DOS_DISK 26u
#define ERROR_SECTOR_NOT_FOUND 27u
#define ERROR_MEDIA_CHANGED 1110u
#define ERROR_DEVICE_IN_USE 2404u

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// ---- handles, files and devices --------------------------------------------

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// Access rights are the two top bits and combine with |.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

// Share flags are separate bits; sharing neither read nor write is what the simulation treats as
// an exclusive open.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Creation dispositions are plain values, not bits, so they are compared with ==, never masked.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
// All ones sets every attribute bit, so compare against this value before testing any bit.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
// A real position whose low half is all ones returns the same value, so the last error tells
// success from failure.
#define INVALID_SET_FILE_POINTER ((DWORD)-1)

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
// Returns the low 32 bits of the new position; the high 32 bits go in and out through
// lpDistanceToMoveHigh.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL FlushFileBuffers(HANDLE hFile);
// The file ends at its pointer: cut there, or made that long (a hole where
// the file system has them).
BOOL SetEndOfFile(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);
BOOL DeleteFileA(LPCSTR lpFileName);
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
// Renames a file in one step; with MOVEFILE_REPLACE_EXISTING over a file of
// the new name, with MOVEFILE_WRITE_THROUGH not before the rename is on disk.
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
// Both flags are 0, the default of a normalized path with a drive letter.
#define FILE_NAME_NORMALIZED 0x00000000u
#define VOLUME_NAME_DOS 0x00000000u
// The path of an open file as the system resolved it; the length without
// the NUL, or the size needed with it when the buffer is too small; 0 on
// failure.
DWORD GetFinalPathNameByHandleA(HANDLE hFile, LPSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags);

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    // The size is nFileSizeHigh << 32 | nFileSizeLow; a 5 GiB file has high 1 and low 0x40000000.
    DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

BOOL GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation);

// Which file an open handle reaches: its volume's serial number and its
// index there name it among all files. Only those fields and the size are
// filled here.
typedef struct _BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
} BY_HANDLE_FILE_INFORMATION, *LPBY_HANDLE_FILE_INFORMATION;

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation);

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    // MAX_PATH characters including the terminating NUL.
    CHAR cFileName[MAX_PATH];
    CHAR cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// Bit 0 stands for A, bit 1 for B, and so on up to bit 25 for Z.
DWORD GetLogicalDrives();
BOOL GetDiskFreeSpaceExA(LPCSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);

// ---- device controls --------------------------------------------------------

#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000u
// The device control codes are opaque values given to DeviceIoControl and compared whole.
#define IOCTL_DISK_GET_DRIVE_LAYOUT 0x0007400Cu
#define IOCTL_DISK_GET_LENGTH_INFO 0x0007405Cu
#define IOCTL_STORAGE_GET_DEVICE_NUMBER 0x002D1080u
#define IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS 0x00560000u
#define FSCTL_LOCK_VOLUME 0x00090018u
#define FSCTL_UNLOCK_VOLUME 0x0009001Cu
#define FSCTL_DISMOUNT_VOLUME 0x00090020u
#define IOCTL_STORAGE_CHECK_VERIFY 0x002D4800u
#define IOCTL_STORAGE_CHECK_VERIFY2 0x002D0800u
#define IOCTL_STORAGE_MEDIA_REMOVAL 0x002D4804u
#define IOCTL_STORAGE_EJECT_MEDIA 0x002D4808u

// Only the three media types the program uses are defined.
typedef enum _MEDIA_TYPE {
    Unknown = 0,
    RemovableMedia = 11,
    FixedMedia = 12
} MEDIA_TYPE;

// 8 bytes of Cylinders plus four 4-byte fields make the 24 bytes asserted below.
typedef struct _DISK_GEOMETRY {
    LARGE_INTEGER Cylinders;
    MEDIA_TYPE MediaType;
    DWORD TracksPerCylinder;
    DWORD SectorsPerTrack;
    DWORD BytesPerSector;
} DISK_GEOMETRY, *PDISK_GEOMETRY;

typedef struct _PARTITION_INFORMATION {
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER PartitionLength;
    DWORD HiddenSectors;
    DWORD PartitionNumber;
    BYTE PartitionType;
    BOOLEAN BootIndicator;
    BOOLEAN RecognizedPartition;
    BOOLEAN RewritePartition;
} PARTITION_INFORMATION;

typedef struct _DRIVE_LAYOUT_INFORMATION {
    DWORD PartitionCount;
    DWORD Signature;
    // Declared with one entry but sized by the caller for PartitionCount entries, with the rest
    // following in the same buffer.
    PARTITION_INFORMATION PartitionEntry[1];
} DRIVE_LAYOUT_INFORMATION, *PDRIVE_LAYOUT_INFORMATION;

typedef struct _GET_LENGTH_INFORMATION {
    LARGE_INTEGER Length;
} GET_LENGTH_INFORMATION;
// The DeviceType that STORAGE_DEVICE_NUMBER reports for a disk.
#define FILE_DEVICE_DISK 0x00000007u
typedef DWORD DEVICE_TYPE;
typedef struct _STORAGE_DEVICE_NUMBER {
    DEVICE_TYPE DeviceType;
    DWORD DeviceNumber;
    DWORD PartitionNumber;
} STORAGE_DEVICE_NUMBER;
typedef struct _DISK_EXTENT {
    DWORD DiskNumber;
    LARGE_INTEGER StartingOffset;
    LARGE_INTEGER ExtentLength;
} DISK_EXTENT;
typedef struct _VOLUME_DISK_EXTENTS {
    DWORD NumberOfDiskExtents;
    // As with the partition list, the buffer holds NumberOfDiskExtents extents, of which only the
    // first is declared.
    DISK_EXTENT Extents[1];
} VOLUME_DISK_EXTENTS;
// The 8-byte alignment of LARGE_INTEGER pads after DiskNumber: 4 + 4 + 8 + 8 = 24 bytes, and 4 + 4
// + 24 = 32 bytes for the extents structure.
static_assert(sizeof(DISK_EXTENT) == 24, "DISK_EXTENT is 24 bytes");
static_assert(sizeof(VOLUME_DISK_EXTENTS) == 32, "VOLUME_DISK_EXTENTS is 32 bytes");
typedef struct _PREVENT_MEDIA_REMOVAL {
    // Nonzero locks the card in the reader; zero lets it go.
    BOOLEAN PreventMediaRemoval;
} PREVENT_MEDIA_REMOVAL;

static_assert(sizeof(DISK_GEOMETRY) == 24, "DISK_GEOMETRY is 24 bytes");
// 8 + 8 + 4 + 4 + 4 × 1 = 28 bytes, padded to 32 for the 8-byte alignment of its LARGE_INTEGER
// fields.
static_assert(sizeof(PARTITION_INFORMATION) == 32, "PARTITION_INFORMATION is 32 bytes");

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);

// ---- threads, events, waits -------------------------------------------------

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// A thread created with this flag waits until ResumeThread starts it.
#define CREATE_SUSPENDED 0x00000004u
// INFINITE and WAIT_FAILED share one value, but one is a timeout given and the other a result
// returned.
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
// GetExitCodeThread reports this while the thread runs, so a thread that returns 259 looks as if
// it were still running.
#define STILL_ACTIVE 259u

HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, size_t dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
DWORD ResumeThread(HANDLE hThread);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId();

// A manual-reset event stays set until ResetEvent; an auto-reset one lets a single wait through
// and clears itself.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// A named mutex is machine-wide: the second creator of the same name gets a
// handle and ERROR_ALREADY_EXISTS.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);

// Returns WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT after dwMilliseconds, or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Sleep(0) gives the rest of the time slice to any thread that is ready.
void Sleep(DWORD dwMilliseconds);
// Milliseconds on a clock that only moves forward (not the time of day).
ULONGLONG GetTickCount64();

// ---- message boxes ----------------------------------------------------------

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
// Another name for the error icon, with the same value.
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
// What the type's low bits hold: its buttons, then its icon.
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u

// MessageBoxA returns one of these to name the button that was pressed.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// ---- resources, strings and version information -----------------------------

#include "platform/winres.h"

#endif  // _WIN32

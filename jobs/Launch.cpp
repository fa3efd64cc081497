#include "jobs/Launch.h"

#include "device/DriveTable.h"
#include "transfer/NewImage.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"
#include "ui/CorvaneDlg.h"

#include <cctype>
#include <cstdio>
#include <cstring>

size_t FileNameStart(const char* path) {
    const std::string text = path ? path : "";
    const size_t separator = text.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}

bool IsDriveRelative(const char* path) {
    return path && std::isalpha((unsigned char)path[0]) && path[1] == ':' && path[2] != '\\' && path[2] != '/';
}

namespace {

// The names of a backup's new file beside the image, ~corvane<N>.tmp: short,
// so that they fit wherever the image's name does.
constexpr int NEW_IMAGE_TRIES = 100;
constexpr char NEW_IMAGE_PREFIX[] = "~corvane";
constexpr char NEW_IMAGE_SUFFIX[] = ".tmp";

bool copyPath(const std::string& path, char* buffer, size_t size) {
    if (path.size() >= size) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

// A resolved name's length as the user's name would have it: the system's
// own prefix for long paths (\\?\C:\...) is not part of it.
DWORD nameLength(const char* resolved, DWORD length) {
    const bool prefixed = std::strncmp(resolved, "\\\\?\\", 4) == 0 && std::strncmp(resolved + 4, "UNC\\", 4) != 0;
    return prefixed && length >= 4 ? length - 4 : length;
}

bool isNewImageName(const char* name) {
    const size_t prefix = sizeof NEW_IMAGE_PREFIX - 1, suffix = sizeof NEW_IMAGE_SUFFIX - 1;
    const size_t length = std::strlen(name);
    if (length <= prefix + suffix || std::strncmp(name, NEW_IMAGE_PREFIX, prefix) != 0 ||
        std::strcmp(name + length - suffix, NEW_IMAGE_SUFFIX) != 0)
        return false;
    for (size_t i = prefix; i < length - suffix; ++i)
        if (!std::isdigit((unsigned char)name[i])) return false;
    return true;
}

// Held by its job from creation to rename, a new file that nobody holds is
// what a job that was killed left behind: it goes. One that a running job
// holds (another user's Corvane, say) will not open without sharing.
void clearLeftovers(const std::string& folder) {
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + NEW_IMAGE_PREFIX + "*" + NEW_IMAGE_SUFFIX).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !isNewImageName(found.cFileName)) continue;
        const std::string path = folder + found.cFileName;
        HANDLE leftover =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (leftover == INVALID_HANDLE_VALUE) continue;
        DeleteFileA(path.c_str());
        CloseHandle(leftover);
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

}  // namespace

bool CCorvaneDlg::ReadImageName(char* pszName, UINT nRefusedId) {
    // One byte more than fits: a name of MAX_PATH bytes or more shows as
    // too long instead of being cut.
    char szName[MAX_PATH + 1] = {};
    GetDlgItemText(IDC_FILE_NAME, szName, (int)sizeof szName);
    if (std::strlen(szName) >= MAX_PATH) {
        ShowJobMessage(nRefusedId, "Error", MB_OK | MB_ICONERROR);
        return false;
    }
    std::memcpy(pszName, szName, MAX_PATH);
    return true;
}

bool CCorvaneDlg::PrepareNewImage() {
    const char* image = g_job.m_szImagePath;
    // Whatever has the image's name is replaced only if it is a file (or a
    // link, itself replaced and never followed): never a folder or a device.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(image, GetFileExInfoStandard, &data)) {
        if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) return false;
    } else {
        // Nothing has the name yet: that the folder takes the name at all is
        // shown now, not when the backup is done. Made new and removed, it
        // touches nothing that was there.
        HANDLE probe = CreateFileA(image, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, 0,
                                   nullptr);
        if (probe == INVALID_HANDLE_VALUE) return false;
        DeleteFileA(image);
        CloseHandle(probe);
    }

    const size_t nameStart = FileNameStart(image);
    const std::string folder(image, nameStart);
    clearLeftovers(folder);
    for (int n = 0; n < NEW_IMAGE_TRIES; ++n) {
        const std::string candidate = folder + NEW_IMAGE_PREFIX + std::to_string(n) + NEW_IMAGE_SUFFIX;
        if (candidate.size() >= MAX_PATH) return false;
        // Made once, and held until the job is over.
        if (!HoldNewImage(candidate.c_str())) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        HANDLE file = g_job.m_hImageFile;
        // The folder as the system resolved it now is the job's for good: a
        // drive letter that moves later changes nothing. Both names must fit
        // whole as resolved, or the job would fail only at its very end.
        char resolved[JOB_PATH_SIZE] = {};
        const DWORD length = GetFinalPathNameByHandleA(file, resolved, (DWORD)sizeof resolved, 0);
        const bool named = length > 0 && nameLength(resolved, length) < MAX_PATH &&
                           copyPath(resolved, g_job.m_szNewImageFile, sizeof g_job.m_szNewImageFile);
        if (!named) copyPath(candidate, g_job.m_szNewImageFile, sizeof g_job.m_szNewImageFile);
        const std::string imageFile = std::string(g_job.m_szNewImageFile, FileNameStart(g_job.m_szNewImageFile)) +
                                      (image + nameStart);
        if (!named || nameLength(imageFile.c_str(), (DWORD)imageFile.size()) >= MAX_PATH ||
            !copyPath(imageFile, g_job.m_szImageFile, sizeof g_job.m_szImageFile)) {
            DropNewImage();
            return false;
        }
        return true;
    }
    return false;
}

bool CCorvaneDlg::OpenImage(bool* pTooLong) {
    if (pTooLong) *pTooLong = false;
    if (!HoldImage(g_job.m_szImagePath)) return false;
    char resolved[JOB_PATH_SIZE] = {};
    const DWORD length = GetFinalPathNameByHandleA(g_job.m_hImageFile, resolved, (DWORD)sizeof resolved, 0);
    const bool fits = length > 0 && length < sizeof resolved && nameLength(resolved, length) < MAX_PATH;
    if (length > 0 && !fits && pTooLong) *pTooLong = true;
    // A device is never an image, whatever name leads to it.
    if (!fits || IsDeviceName(resolved) || !copyPath(resolved, g_job.m_szImageFile, sizeof g_job.m_szImageFile)) {
        CloseHeldImage();
        return false;
    }
    return true;
}

std::string FreeSpaceRoot(const char* imagePath) {
    const std::string path = imagePath ? imagePath : "";
    if (path.size() >= 3 && std::isalpha((unsigned char)path[0]) && path[1] == ':' && (path[2] == '\\' || path[2] == '/'))
        return path.substr(0, 3);
    const size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool CCorvaneDlg::EnsureCardSize(UINT nFailedId) {
    const int row = m_comboDrive.GetCurSel();
    if (row >= 0 && row == g_nSizedRow && g_job.m_dwTotalBytes.load() > 0) return true;
    switch (ProbeSelectedCard()) {
        case PROBE_SIZED: return true;
        case PROBE_IN_USE: return false;  // its notice has been shown
        default:
            ShowJobMessage(nFailedId, "Error", MB_OK | MB_ICONERROR);
            return false;
    }
}

void CCorvaneDlg::LaunchJob(BYTE nJobKind, UINT nFailedId, UINT_PTR nTimer, LPCSTR lpszStatus, UINT nClip) {
    const int row = m_comboDrive.GetCurSel();
    const bool listed = row >= 0 && row < DRIVE_TABLE_SIZE;
    const std::string device = PhysicalDrivePath(listed ? g_driveTable[row].szDriveNumber : "");
    // The worker wakes this dialog when a phase ends; its wake is a tick,
    // handled once the timer below runs.
    g_job.m_hProgressWindow.store(m_hWnd);
    const TransferStart start = StartTransferJob(nJobKind, device.c_str(), listed ? &g_driveMedium[row] : nullptr);
    // A job that never got its card is no job: nothing runs, and Quit has
    // nothing to ask about.
    if (start != TRANSFER_STARTED) {
        g_job.m_nJobKind.store(JOB_NONE);
        if (nJobKind == JOB_BACKUP)
            DropNewImage();
        else
            CloseHeldImage();
    }
    switch (start) {
        case TRANSFER_STARTED: break;
        case TRANSFER_DEVICE_IN_USE:
            ShowJobMessage(IDS_DRIVE_IN_USE, "Message", MB_OK | MB_ICONINFORMATION);
            return;
        case TRANSFER_DEVICE_NOT_OPENED:
        case TRANSFER_CARD_CHANGED:
        case TRANSFER_NO_WORKER:
            ShowJobMessage(nFailedId, "Error", MB_OK | MB_ICONERROR);
            return;
    }
    StartPhaseTimer(nTimer);
    StartJobDisplay();
    SetDlgItemText(IDC_STATUS, lpszStatus);
    m_animation.Open(nClip);
    m_animation.Play(0, 0xFFFF, (UINT)-1);
}

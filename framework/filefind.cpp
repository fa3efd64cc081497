// File searches on the platform's directory search.
#include "framework/afxwin.h"

#include <cstring>

CFileFind::~CFileFind() { Close(); }

void CFileFind::Close() {
    if (m_hFind != INVALID_HANDLE_VALUE) ::FindClose(m_hFind);
    m_hFind = INVALID_HANDLE_VALUE;
    m_hasNext = false;
}

// Any earlier search is closed first, and a null name searches for every file; the first match
// waits in m_next until FindNextFile makes it current.
BOOL CFileFind::FindFile(LPCSTR pstrName, DWORD) {
    Close();
    const char* name = pstrName ? pstrName : "*.*";
    if (std::strlen(name) >= MAX_PATH) return FALSE;
    m_hFind = ::FindFirstFileA(name, &m_next);
    m_hasNext = m_hFind != INVALID_HANDLE_VALUE;
    return m_hasNext ? TRUE : FALSE;
}

// The search stays one entry ahead, so FALSE means the entry just made current is the last, and
// GetLength still reads it: with one match, FindFile gives TRUE, then FindNextFile gives FALSE.
BOOL CFileFind::FindNextFile() {
    if (!m_hasNext) return FALSE;
    m_current = m_next;
    m_hasNext = ::FindNextFileA(m_hFind, &m_next) != FALSE;
    return m_hasNext ? TRUE : FALSE;
}

ULONGLONG CFileFind::GetLength() const {
    return ((ULONGLONG)m_current.nFileSizeHigh << 32) | m_current.nFileSizeLow;
}

// What the file dialog is on every backend: the request the program makes
// and the name chosen. DoModal is the backend's. Kept apart from the
// dialogs, so that only a program that makes a file dialog needs the
// backend's DoModal at link time.
#include "framework/afxwin.h"

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCSTR lpszDefExt, LPCSTR lpszFileName, DWORD dwFlags,
                         LPCSTR lpszFilter, CWnd* pParentWnd)
    : CDialog(0, pParentWnd),
      m_bOpenFileDialog(bOpenFileDialog),
      m_strDefExt(lpszDefExt),
      m_strFileName(lpszFileName),
      m_dwFlags(dwFlags | OFN_EXPLORER),
      m_strFilter(lpszFilter) {}

CString CFileDialog::GetPathName() const { return m_strPathName; }

// The main window: one dialog with the two jobs, the drive list and the
// image file's name.
#pragma once

#include "framework/afxwin.h"
#include "res/resource.h"
#include "ui/JobEstimate.h"

// How a probe of the selected card ended.
enum CardProbe { PROBE_NO_SELECTION, PROBE_NOT_OPENED, PROBE_IN_USE, PROBE_NO_GEOMETRY, PROBE_SIZED };

class CCorvaneDlg : public CDialog {
public:
    explicit CCorvaneDlg(CWnd* pParent = nullptr);
    ~CCorvaneDlg() override;

    enum { IDD = IDD_MAIN };

    // Shows each action button in its state (0 off, 1 on; anything else
    // leaves that button as it is) and records it in its flag.
    void SetActionButtonStates(int nBackup, int nRestore);
    // What a starting job does to the rest of the dialog; nothing undoes it.
    void ApplyBusyLook();
    void ShowVersionLabel();
    // The drive list built anew from the machine's removable cards.
    void FillDriveList();
    // The selected card's size into the size label and the job record.
    void ShowDeviceInfo();
    CardProbe ProbeSelectedCard();
    // Both action buttons as the selection allows; true with a selection.
    bool UpdateActionButtons();
    // The end of a job: the card let go, the animation stopped.
    void ReleaseCard();
    void StopAnimation();

    CBitmap m_bmpBackupOn;
    CBitmap m_bmpRestoreOn;
    CBitmap m_bmpQuit;
    CBitmap m_bmpBackupOff;
    CBitmap m_bmpRestoreOff;
    HICON m_hIconBrowse = nullptr;
    HICON m_hIconBrowseBusy = nullptr;
    HICON m_hIconRefresh = nullptr;
    HICON m_hIconRefreshBusy = nullptr;
    CButton m_btnQuit;
    CAnimateCtrl m_animation;
    CButton m_btnRefresh;
    CButton m_btnBrowse;
    CEdit m_editFileName;
    CButton m_btnRestore;
    CButton m_btnBackup;
    CProgressCtrl m_progress;
    CComboBox m_comboDrive;

protected:
    HICON m_hIcon = nullptr;
    CToolTipCtrl m_toolTip;

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL PreTranslateMessage(MSG* pMsg) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBackup();
    void OnQuit();
    void OnBrowse();
    void OnRefresh();
    void OnTimer(UINT_PTR nIDEvent);
    void OnRestore();
    void OnSelchangeDrive();
    void OnEditchangeDrive();
    BOOL OnHelpInfo(HELPINFO* pHelpInfo);

    // Opens and locks the selected card, starts the job's worker, its timer,
    // status and animation; reports a card that will not open or lock.
    void LaunchJob(BYTE nJobKind, UINT nFailedId, UINT_PTR nTimer, LPCSTR lpszStatus, UINT nClip);
    // True when m_dwTotalBytes is the selected card's size, probing the card
    // again where that is not known; otherwise the user has been told why.
    bool EnsureCardSize(UINT nFailedId);
    // The file name box into pszName (MAX_PATH bytes); a name that does not
    // fit is refused with the string nRefusedId, never cut.
    bool ReadImageName(char* pszName, UINT nRefusedId);
    // A backup's new file beside the image, made and held in m_hImageFile
    // from now until the job renames or drops it: its name in
    // m_szNewImageFile, the image's in m_szImageFile, both as the system
    // resolves them now and both shorter than MAX_PATH. What killed jobs
    // left in that folder goes first.
    bool PrepareNewImage();
    // A restore's image, opened once for the whole job (read access, no
    // sharing) and held in m_hImageFile; its name as the system resolves it
    // now in m_szImageFile. False when it cannot be opened, names a device,
    // or its resolved name is MAX_PATH or more (then *pTooLong is set).
    bool OpenImage(bool* pTooLong = nullptr);
    void ShowProgress(ULONGLONG remaining);
    // What a person sees of a running job from elsewhere: the window's
    // title with the whole job's percentage and the time left, and the
    // progress bar's tip with the speed and the bytes done. The dialog's
    // own texts are not touched.
    void StartJobDisplay();
    void ShowJobDisplay(ULONGLONG remaining);
    // The title and the tip as they were before the job; a job longer than
    // about a minute tells its outcome (the status line's words) to the
    // desktop and asks for the user (null: no outcome to tell).
    void EndJobDisplay(LPCSTR lpszOutcome);
    JobEstimate m_estimate;
    CString m_strIdleTitle;
    bool m_bJobDisplay = false;
    bool m_bProgressTip = false;
    // The one progress timer of the running phase, or none. A tick of any
    // other (a worker's wake that arrives after its phase was handled) is
    // ignored.
    void StartPhaseTimer(UINT_PTR nTimer);
    void StopPhaseTimer();
    UINT_PTR m_nPhaseTimer;
    // A box of the dialog with string nID, loaded into m_strMessage first: a
    // question (caption "Message", Yes and No), a notice ("Message", OK) or
    // a failure ("Error", OK). The answer.
    int ShowJobMessage(UINT nID, LPCSTR lpszCaption, UINT nType);

    DECLARE_MESSAGE_MAP()
};

// The percentage a job shows with that many of its bytes left.
int JobPercent(ULONGLONG total, ULONGLONG remaining);

// The action buttons' states: 1 when the button is on.
extern BYTE g_bBackupEnabled;
extern BYTE g_bRestoreEnabled;

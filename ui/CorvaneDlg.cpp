// The main dialog: its controls, start-up and message routing.
#include "ui/CorvaneDlg.h"

#include "device/DriveTable.h"
#include "transfer/TransferJob.h"

#include <cstdlib>
#include <cstring>

// Starts with no phase timer: until a job starts one, no tick matches the running timer, so a
// worker's posted tick that arrives early finds nothing to handle.
CCorvaneDlg::CCorvaneDlg(CWnd* pParent) : CDialog(IDD_MAIN, pParent), m_nPhaseTimer(TIMER_NONE) {
    m_hIcon = AfxGetApp()->LoadIcon(IDI_APP);
}

// No worker wakes a window that is gone.
CCorvaneDlg::~CCorvaneDlg() { g_job.m_hProgressWindow.store(nullptr); }

// Binds each member control to its dialog item; every member used below, from the icons to the
// progress bar, needs this to have run first.
void CCorvaneDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_QUIT, m_btnQuit);
    DDX_Control(pDX, IDC_ANIMATION, m_animation);
    DDX_Control(pDX, IDC_REFRESH, m_btnRefresh);
    DDX_Control(pDX, IDC_BROWSE, m_btnBrowse);
    DDX_Control(pDX, IDC_FILE_NAME, m_editFileName);
    DDX_Control(pDX, IDC_RESTORE, m_btnRestore);
    DDX_Control(pDX, IDC_BACKUP, m_btnBackup);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_DRIVE, m_comboDrive);
}

BEGIN_MESSAGE_MAP(CCorvaneDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_BACKUP, CCorvaneDlg::OnBackup)
ON_BN_CLICKED(IDC_QUIT, CCorvaneDlg::OnQuit)
ON_BN_CLICKED(IDC_BROWSE, CCorvaneDlg::OnBrowse)
ON_BN_CLICKED(IDC_REFRESH, CCorvaneDlg::OnRefresh)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_RESTORE, CCorvaneDlg::OnRestore)
ON_CBN_SELCHANGE(IDC_DRIVE, CCorvaneDlg::OnSelchangeDrive)
ON_CBN_EDITCHANGE(IDC_DRIVE, CCorvaneDlg::OnEditchangeDrive)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

BOOL CCorvaneDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // The About item of the window menu.
    if (CMenu* pSysMenu = GetSystemMenu(FALSE)) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_toolTip.Create(this, 0);
    static const struct {
        UINT text;
        int control;
    } kTips[] = {
        {IDS_TIP_BACKUP, IDC_BACKUP},   {IDS_TIP_RESTORE, IDC_RESTORE}, {IDS_TIP_QUIT, IDC_QUIT},
        {IDS_TIP_BROWSE, IDC_BROWSE},   {IDS_TIP_REFRESH, IDC_REFRESH}, {IDS_TIP_DRIVE, IDC_DRIVE},
        {IDS_TIP_FILE_NAME, IDC_FILE_NAME},
    };
    // m_strMessage serves only as a loading buffer here: each tip's text is loaded into it and
    // handed to the tooltip, so afterwards it holds the last tip's text until the next box loads
    // its own.
    for (const auto& tip : kTips) {
        g_job.m_strMessage.LoadString(tip.text);
        m_toolTip.AddTool(GetDlgItem(tip.control), g_job.m_strMessage, nullptr, 0);
    }

    // The drive table is zeroed before FillDriveList rebuilds it, so no entry from an earlier
    // dialog survives.
    std::memset(g_driveTable, 0, sizeof g_driveTable);
    // A dialog opened again takes over the buffers of the one before.
    std::free(g_pDiskLayout);
    std::free(g_pVolumeLayout);
    // The buffers start zero-filled, at LAYOUT_BUFFER_SIZE bytes each.
    g_pDiskLayout = static_cast<BYTE*>(std::calloc(1, LAYOUT_BUFFER_SIZE));
    g_pVolumeLayout = static_cast<BYTE*>(std::calloc(1, LAYOUT_BUFFER_SIZE));

    SetDlgItemText(IDC_FILE_NAME, "C:\\Drive.bin");
    // The range is 0 to 100 because the bar shows a percentage (JobPercent), not bytes.
    m_progress.SetRange(0, 100);
    ShowVersionLabel();

    m_bmpBackupOn.LoadBitmap(IDB_BACKUP_ON);
    m_bmpBackupOff.LoadBitmap(IDB_BACKUP_OFF);
    m_bmpRestoreOn.LoadBitmap(IDB_RESTORE_ON);
    m_bmpRestoreOff.LoadBitmap(IDB_RESTORE_OFF);
    // Both buttons start off; UpdateActionButtons turns them on only once the drive list has a
    // selection.
    SetActionButtonStates(0, 0);

    m_bmpQuit.LoadBitmap(IDB_QUIT);
    m_btnQuit.SetBitmap(m_bmpQuit);

    m_hIconBrowse = AfxGetApp()->LoadIcon(IDI_BROWSE);
    m_hIconBrowseBusy = AfxGetApp()->LoadIcon(IDI_BROWSE_BUSY);
    m_btnBrowse.SetIcon(m_hIconBrowse);
    m_hIconRefresh = AfxGetApp()->LoadIcon(IDI_REFRESH);
    m_hIconRefreshBusy = AfxGetApp()->LoadIcon(IDI_REFRESH_BUSY);
    m_btnRefresh.SetIcon(m_hIconRefresh);

    // The order matters: the list must exist before the selected card is sized, and the buttons
    // follow from that selection.
    FillDriveList();
    ShowDeviceInfo();
    UpdateActionButtons();

    // Non-signalled even where an event of that name existed already.
    g_job.m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, "Event_Corvane");
    // The event is manual-reset, so a stop, once set, stays visible to every zero time-out poll a
    // worker makes before its next request.
    ResetEvent(g_job.m_hStopEvent);
    return TRUE;
}

void CCorvaneDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, (WPARAM)dc.GetSafeHdc(), 0);
        const int cxIcon = GetSystemMetrics(SM_CXICON);
        const int cyIcon = GetSystemMetrics(SM_CYICON);
        RECT rect;
        GetClientRect(&rect);
        // Centres the icon; with a client area 100 wide and a 32-pixel icon, x = (100 - 32 + 1) /
        // 2 = 34.
        const int x = (rect.right - rect.left - cxIcon + 1) / 2;
        const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CCorvaneDlg::OnQueryDragIcon() { return (HCURSOR)m_hIcon; }

// F1 has no help to show.
BOOL CCorvaneDlg::OnHelpInfo(HELPINFO*) { return TRUE; }

BOOL CCorvaneDlg::PreTranslateMessage(MSG* pMsg) {
    // The range WM_MOUSEMOVE to WM_LBUTTONUP covers mouse moves and left-button presses and
    // releases only; these are what the tooltip needs to show and hide its tips.
    if (pMsg->message >= WM_MOUSEMOVE && pMsg->message <= WM_LBUTTONUP) m_toolTip.RelayEvent(pMsg);
    return CDialog::PreTranslateMessage(pMsg);
}

// Enter and Esc leave the dialog open: Quit is the way out.
void CCorvaneDlg::OnOK() {}
void CCorvaneDlg::OnCancel() {}

// Quit: the one way out of the dialog, stopping a running job first.
#include "device/DriveTable.h"
#include "transfer/TransferJob.h"
#include "transfer/Workers.h"
#include "ui/CorvaneDlg.h"

#include <cstdlib>

void CCorvaneDlg::OnQuit() {
    const BYTE kind = g_job.m_nJobKind.load();
    g_job.m_bQuitting.store(1);
    if (kind == JOB_BACKUP || kind == JOB_RESTORE) {
        if (ShowJobMessage(kind == JOB_BACKUP ? IDS_STOP_BACKUP : IDS_STOP_RESTORE, "Message",
                           MB_YESNO | MB_ICONINFORMATION) != IDYES) {
            g_job.m_bQuitting.store(0);
            return;
        }
    }
    // A job that finished while the question was up has been released,
    // closed and kept by its completion: nothing is left to stop. A card
    // still open, or a worker still running, is stopped and let go, whatever
    // the job's kind says by now: a worker that could not open its image
    // ends the job's kind before the dialog has let the card go.
    const bool cardOpen = CardOpen();
    if (kind != JOB_NONE || cardOpen) {
        if (cardOpen || g_job.m_hBackupThread.load() || g_job.m_hRestoreThread.load()) {
            // No tick may finish the job while Quit waits for its worker.
            StopPhaseTimer();
            g_job.m_dwReadRemaining.store(0);
            g_job.m_dwCompareRemaining.store(0);
            g_job.m_dwWriteRemaining.store(0);
            SetEvent(g_job.m_hStopEvent);
            for (HANDLE worker : {g_job.m_hBackupThread.load(), g_job.m_hRestoreThread.load()})
                if (worker) WaitForSingleObject(worker, INFINITE);
            ReleaseCard();
            std::free(g_pDiskLayout);
            std::free(g_pVolumeLayout);
            g_pDiskLayout = g_pVolumeLayout = nullptr;
            CloseDevice();
            // A stopped backup's worker has dropped its own new file; a
            // verified one has its name. An image of the chosen name stays.
        }
    }
    PostMessage(WM_NULL, 0, 0);
    CDialog::OnCancel();
}

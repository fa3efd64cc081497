// Windows tells the end of a job by the taskbar button's flash alone.
#include "platform/desktop_notice.h"

BOOL ShowDesktopNoticeA(LPCSTR, LPCSTR) { return FALSE; }

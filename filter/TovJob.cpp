/*
 * TovJob.cpp - job flow steps shared with the imaging: page end and the
 * SIGTERM handler.
 */

#include "TovGlobals.h"
#include "TovLog.h"

#include <csignal>
#include <unistd.h>

/*
 * 'EndPage()' - Finish a side: SIGTERM is ignored again until the next side.
 */

void EndPage(cups_page_header2_t *)
{
    signal(SIGTERM, SIG_IGN);
    info("EndPage()");
}

/*
 * 'CancelJob()' - SIGTERM while a side is sent: log and end the process at
 * once with the job's status.  Only write(2) and _exit are used here; the
 * side images go with the process.
 */

void CancelJob(int)
{
    signalSafeLog("ERROR: ", "CancelJob()");
    if (lpRecto) signalSafeLog("DEBUG: ", "CancelJob lpRecto Free memory()");
    if (lpVerso) signalSafeLog("DEBUG: ", "CancelJob lpVerso Free memory()");
    _exit(STATUS);
}

/*
 * TovJob.cpp - job flow helpers shared with the imaging: EndPage, CancelJob.
 */

#include "TovGlobals.h"
#include "TovLog.h"

#include <csignal>
#include <unistd.h>

void EndPage(cups_page_header2_t *)
{
    signal(SIGTERM, SIG_IGN);
    info("EndPage()");
}

void CancelJob(int)
{
    signalSafeLog("ERROR: ", "CancelJob()");
    _exit(STATUS);
}

/*
 * TovQtUsbEvents.h - the Qt event loop as the USB link's event source: the
 * completions of asynchronous transfers arrive while the application's
 * event loop runs.
 */

#pragma once

/* Makes the calling thread's Qt event loop handle the USB link's events. */
void TovInstallQtUsbEvents();

/*
 * TovViewInfo.h - the raster header dump of a job's first page.
 */

#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

/* Logs the page header field by field (41 lines); the header is not changed. */
void ViewInfo(ppd_file_t *ppd, const cups_page_header2_t *header);

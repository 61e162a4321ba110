/*
 * TovJobFlow.h - steps of the job flow that the print loop, the card
 * actions and the panel sequencing share: the page header check, the end of
 * a side, the SIGTERM handler and its flag, draining a page and the
 * end-of-job filler.
 */

#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>

struct Job;

/*
 * The longest raster line a page may declare: four times the card's long
 * side of 1016 dots in 24-bit RGB (a page at 1200 dpi; the capture crops
 * anything larger to the card) and the alignment allowance.  It bounds the
 * work of every line that the raster reader expands.
 */
inline constexpr std::uint32_t kLineAllowance = 64;
inline constexpr std::uint32_t kMaxBytesPerLine = 4 * 1016 * 3 + kLineAllowance;

/*
 * Checks a page header against the 24-bit RGB pixel format before any of
 * its lines is read.  On refusal the message names the field and its value
 * (written into message, at most size bytes) and the result is false.
 */
bool CheckPageHeader(const cups_page_header2_t &header, char *message, std::size_t size);

/*
 * CheckPageHeader for page number n of the job; a refusal is logged with
 * fatal.  After a refused page the job reads no further page.
 */
bool AcceptPageHeader(Job &job, const cups_page_header2_t &header, int n);

/* Makes SIGTERM ignored again after a side (or a card action) is done. */
void EndPage();

/*
 * SIGTERM handler while a side (or a card action) is sent: logs with
 * write(2) and marks the job canceled, nothing else; a repeat does nothing.  The block being
 * written is finished; the job flow then sends nothing more but the filler.
 */
void CancelJob(int sig);

/* Whether CancelJob has run in this job. */
bool JobCanceled();

/* Clears the canceled mark at the start of a job. */
void ResetCancel();

/* Tells CancelJob whether the side image of side 1 (front) or 2 (back) is held. */
void MarkSideImage(int side, bool held);

/* Reads and drops the pixel data of the page whose header was just read. */
void DrainPage(cups_raster_t *ras, const cups_page_header2_t &header);

/* Writes the 64 zero bytes that end a job's stream. */
void WriteFiller();

/*
 * TovLinkSteps.h - the steps that the window operations share: opening the
 * link over the product IDs in turn, sending one stored command, and
 * closing the link.
 */

#pragma once

#include "CTovUsb.h"
#include "TovMaintenance.h"

#include <cstddef>
#include <cstring>

/* Tries the product IDs in order until Open succeeds; false when none opens. */
bool TovOpenLink(CMacToviraUsb &mUsb);

/* TovOpenLink for the operations that end when no printer opens: then Open's
 * reason is shown in the status field and the outcome is recorded. */
bool TovOpenLinkOrReport(TovWindow &window, CMacToviraUsb &mUsb);

/* Copies a stored command whole into cEscCde and exchanges it; true on success. */
template <std::size_t N> bool TovSendCommand(CMacToviraUsb &mUsb, const char (&literal)[N])
{
    static_assert(N <= sizeof mUsb.cEscCde, "command literal longer than the command buffer");
    std::memcpy(mUsb.cEscCde, literal, N);
    return mUsb.WriteRead() == 0;
}

/* Closes the link; a failure shows its message in the status field.  True when closed. */
bool TovCloseLink(TovWindow &window, CMacToviraUsb &mUsb);

/* True when the answer is exactly "OK". */
bool TovAnswerIsOk(const CMacToviraUsb &mUsb);

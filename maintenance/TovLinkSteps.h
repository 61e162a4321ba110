/*
 * TovLinkSteps.h - what the window operations share around the maintenance
 * core (TovMaintenanceOps.h): opening the link over the product IDs in
 * turn, the link as the core's TovLink, the fields that show each step, and
 * closing the link.
 */

#pragma once

#include "CTovUsb.h"
#include "TovMaintenance.h"

#include <TovMaintenanceOps.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

/* Tries the product IDs in order until Open succeeds; false when none opens. */
bool TovOpenLink(CMacToviraUsb &mUsb);

/* TovOpenLink for the operations that end when no printer opens: then Open's
 * reason is shown in the status field and the outcome is recorded. */
bool TovOpenLinkOrReport(TovWindow &window, CMacToviraUsb &mUsb);

/* Closes the link; a failure shows its message in the status field.  True when closed. */
bool TovCloseLink(TovWindow &window, CMacToviraUsb &mUsb);

/*
 * The open link as the operations' link: a command goes through cEscCde and
 * WriteRead, the answer is cAnswer's text, and the report is cError's, after
 * a success (the read report) as after a failure.  The frame goes out with
 * WriteHuge.
 */
class TovUsbLink : public TovLink
{
  public:
    explicit TovUsbLink(CMacToviraUsb &link) : mUsb(link) {}
    bool exchange(std::string_view command, std::string &answer, std::string &report) override;
    bool send(std::string_view bytes, std::string &report) override;

  private:
    CMacToviraUsb &mUsb;
};

/* The fields of one track: its check box, data field and result field. */
struct TovTrackFields {
    std::int32_t check;
    std::int32_t data;
    std::int32_t result;
};

inline constexpr TovTrackFields kTovTrackFields[3] = {
    {kCheckTrack1, kFieldTrack1Data, kFieldTrack1Result},
    {kCheckTrack2, kFieldTrack2Data, kFieldTrack2Result},
    {kCheckTrack3, kFieldTrack3Data, kFieldTrack3Result},
};

/*
 * 'TovShowStep()' - shows one step in the window as it ends: after a failed
 * exchange the link's message in the status field, else the answer in the
 * step's field (see TovCardHandlers.cpp).
 */
void TovShowStep(TovWindow &window, const TovStep &step);

/* The outcome the window records for where an operation ended. */
TovOutcome TovWindowOutcome(TovOpEnd end);

/* Why a field's text was not sent, as the status field shows it. */
std::string TovRefusalText(const TovTextCheck &check);

/* An operation of the core over the link, its steps shown as they end. */
using TovOperation = std::function<TovOpOutcome(TovLink &link, const TovStepShown &show)>;

/*
 * Opens the link with the budget (no printer: Open's reason in the status field,
 * the operation does not run), runs the operation with each step shown in the
 * window, shows a refused text in the status field, closes the link and records
 * the outcome.
 */
void TovRunOnPrinter(TovWindow &window, unsigned long budgetMs, const TovOperation &operation);

/*
 * TovCardHandlers.cpp - printer information, card eject and the raw
 * command typed by the operator, and the link steps they share with the
 * magnetic stripe operations.
 */

#include "TovLinkSteps.h"

#include <TovCommands.h>

#include <cstdio>

/*
 * 'TovOpenLink()' - stores each product ID in turn and opens; stops at the first
 * printer found.  After a false result cError holds Open's last reason.
 */
bool TovOpenLink(CMacToviraUsb &mUsb)
{
    for (unsigned i = 0; i < kTovUsbProductIdCount; i++) {
        mUsb.idProduct = kTovUsbProductIds[i];
        if (mUsb.Open()) return true;
    }
    return false;
}

/*
 * 'TovOpenLinkOrReport()' - opens the link; when no printer opens, shows the
 * reason in the status field and records that no printer was found.
 */
bool TovOpenLinkOrReport(TovWindow &window, CMacToviraUsb &mUsb)
{
    if (TovOpenLink(mUsb)) return true;
    FieldUpdate(window, kFieldStatus, mUsb.cError);
    window.reportOutcome(kTovOutcomeNoPrinter);
    return false;
}

/*
 * 'TovCloseLink()' - closes the link and shows the reason when that fails.
 */
bool TovCloseLink(TovWindow &window, CMacToviraUsb &mUsb)
{
    if (mUsb.Close()) return true;
    FieldUpdate(window, kFieldStatus, mUsb.cError);
    return false;
}

/*
 * 'TovAnswerIsOk()' - the answer is the two characters "OK" and nothing else.
 */
bool TovAnswerIsOk(const CMacToviraUsb &mUsb)
{
    return std::strcmp(mUsb.cAnswer, kUsbAnswerOk) == 0;
}

namespace
{

/* One command of a fixed sequence and the field that shows its answer. */
struct Step {
    const char *command;
    std::size_t size; /* bytes of the literal with its NUL */
    std::int32_t field;
};

/*
 * 'RunSteps()' - sends the commands in order and shows each answer in its field; the
 * first failed exchange shows the link's message in the status field and ends the
 * sequence.  True when every command was exchanged.
 */
template <std::size_t N>
bool RunSteps(TovWindow &window, CMacToviraUsb &mUsb, const Step (&steps)[N])
{
    for (const Step &step : steps) {
        std::memcpy(mUsb.cEscCde, step.command, step.size);
        if (mUsb.WriteRead() != 0) {
            FieldUpdate(window, kFieldStatus, mUsb.cError);
            return false;
        }
        FieldUpdate(window, step.field, mUsb.cAnswer);
    }
    return true;
}

} // namespace

/*
 * 'InitHandler()' - "iden": reads the printer's type, serial number, Rkn answer and
 * firmware version between the opening and closing session commands.  A failed
 * exchange shows the link's message and closes at once.
 */
void InitHandler(TovWindow &window)
{
    static const Step kSteps[] = {
        {kUsbOpenSession, sizeof kUsbOpenSession, kFieldStatus},
        {kUsbReadType, sizeof kUsbReadType, kFieldType},
        {kUsbReadSerial, sizeof kUsbReadSerial, kFieldSerial},
        {kUsbReadKey, sizeof kUsbReadKey, kFieldKey},
        {kUsbReadFirmware, sizeof kUsbReadFirmware, kFieldFirmware},
        {kUsbCloseSession, sizeof kUsbCloseSession, kFieldStatus},
    };
    TovOutcome outcome = kTovOutcomeDone;

    FieldUpdate(window, kFieldType, nullptr);
    FieldUpdate(window, kFieldSerial, nullptr);
    FieldUpdate(window, kFieldKey, nullptr);
    FieldUpdate(window, kFieldFirmware, nullptr);

    CMacToviraUsb mUsb;
    mUsb.setTimeout(2000);
    const bool bFindUsb = TovOpenLinkOrReport(window, mUsb);
    if (!bFindUsb) return;

    if (!RunSteps(window, mUsb, kSteps)) outcome = kTovOutcomeExchangeFailed;

    if (!TovCloseLink(window, mUsb) && outcome == kTovOutcomeDone)
        outcome = kTovOutcomeExchangeFailed;
    window.reportOutcome(outcome);
}

/*
 * 'EjectHandler()' - "ejec": ejects the card between the session commands; every
 * answer goes to the status field.
 */
void EjectHandler(TovWindow &window)
{
    static const Step kSteps[] = {
        {kUsbOpenSession, sizeof kUsbOpenSession, kFieldStatus},
        {kUsbEject, sizeof kUsbEject, kFieldStatus},
        {kUsbCloseSession, sizeof kUsbCloseSession, kFieldStatus},
    };
    TovOutcome outcome = kTovOutcomeDone;
    CMacToviraUsb mUsb;
    mUsb.setTimeout(2000);
    const bool bFindUsb = TovOpenLinkOrReport(window, mUsb);
    if (!bFindUsb) return;

    if (!RunSteps(window, mUsb, kSteps)) outcome = kTovOutcomeExchangeFailed;

    if (!TovCloseLink(window, mUsb) && outcome == kTovOutcomeDone)
        outcome = kTovOutcomeExchangeFailed;
    window.reportOutcome(outcome);
}

/*
 * 'ExecuteHandler()' - "exec": sends ESC, the text of field 128, CR (no 0x1C 0x1E
 * before it) and shows the answer in field 129; the status field ends with the
 * link's last message.  Text that is not ASCII or longer than 252 characters is not
 * sent; the status field then says why.
 */
void ExecuteHandler(TovWindow &window)
{
    TovOutcome outcome = kTovOutcomeDone;
    CMacToviraUsb mUsb;
    mUsb.setTimeout(2000);
    FieldUpdate(window, kFieldCommandAnswer, nullptr);
    FieldUpdate(window, kFieldStatus, nullptr);

    const bool bFindUsb = TovOpenLink(mUsb);
    if (bFindUsb) {
        const TovFieldText fetched = GetField(window, kFieldCommand, mUsb.cEscCde, 1);
        if (fetched == TovFieldText::NotAscii) {
            std::snprintf(mUsb.cError, sizeof mUsb.cError,
                          "Command not sent: the text holds a character that is not ASCII\n");
            outcome = kTovOutcomeTextRefused;
        } else if (fetched == TovFieldText::TooLong) {
            std::snprintf(mUsb.cError, sizeof mUsb.cError,
                          "Command not sent: the text is longer than %zu characters\n",
                          sizeof mUsb.cEscCde - 3);
            outcome = kTovOutcomeTextRefused;
        } else if (mUsb.WriteRead() == 0) {
            FieldUpdate(window, kFieldCommandAnswer, mUsb.cAnswer);
        } else {
            FieldUpdate(window, kFieldStatus, mUsb.cError);
            outcome = kTovOutcomeExchangeFailed;
        }
        if (!TovCloseLink(window, mUsb) && outcome == kTovOutcomeDone)
            outcome = kTovOutcomeExchangeFailed;
    } else {
        outcome = kTovOutcomeNoPrinter;
    }
    FieldUpdate(window, kFieldStatus, mUsb.cError);
    window.reportOutcome(outcome);
}

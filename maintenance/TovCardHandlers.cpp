/*
 * TovCardHandlers.cpp - printer information, card eject and the raw
 * command typed by the operator, and the link steps they share with the
 * magnetic stripe operations.  What is sent, and when an operation stops,
 * is the maintenance core's (TovMaintenanceOps.h); here each step is shown
 * in the window's fields.
 */

#include "TovLinkSteps.h"

#include <cstdio>
#include <cstring>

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

static_assert(sizeof CMacToviraUsb::cEscCde == kTovMaxCommand + 1,
              "the command buffer holds the longest command and its NUL");

/*
 * 'TovUsbLink::exchange()' - stores the command in cEscCde and exchanges it.
 */
bool TovUsbLink::exchange(std::string_view command, std::string &answer, std::string &report)
{
    if (command.size() > kTovMaxCommand) {
        std::snprintf(mUsb.cError, sizeof mUsb.cError,
                      "Command not sent: it is longer than %zu bytes\n", kTovMaxCommand);
        report = mUsb.cError;
        return false;
    }
    std::memcpy(mUsb.cEscCde, command.data(), command.size());
    mUsb.cEscCde[command.size()] = '\0';
    const bool done = mUsb.WriteRead() == 0;
    answer = done ? mUsb.cAnswer : "";
    report = mUsb.cError;
    return done;
}

/*
 * 'TovUsbLink::send()' - sends the bytes in one WriteHuge.
 */
bool TovUsbLink::send(std::string_view bytes, std::string &report)
{
    const bool done = mUsb.WriteHuge(bytes.data(), long(bytes.size())) == 0;
    report = mUsb.cError;
    return done;
}

namespace
{

/* Shows the same text in the three track result fields. */
void ShowInResults(TovWindow &window, const char *text)
{
    for (const TovTrackFields &track : kTovTrackFields)
        FieldUpdate(window, track.result, text);
}

} // namespace

/*
 * 'TovShowStep()' - a failed exchange shows the link's message in the status
 * field.  Otherwise the answer goes to the step's field: the session commands'
 * and the eject's to the status field, the identification answers to theirs,
 * the raw command's to field 129, a track's to its result field, and the write
 * trigger's to the three result fields.  A read trigger answered "OK" shows
 * nothing; answered otherwise, the link's read report goes to the three result
 * fields.
 */
void TovShowStep(TovWindow &window, const TovStep &step)
{
    if (!step.answered) {
        FieldUpdate(window, kFieldStatus, step.report.c_str());
        return;
    }
    const char *answer = step.answer.c_str();
    switch (step.kind) {
    case TovStepKind::OpenSession:
    case TovStepKind::CloseSession:
    case TovStepKind::Eject: FieldUpdate(window, kFieldStatus, answer); break;
    case TovStepKind::ReadType: FieldUpdate(window, kFieldType, answer); break;
    case TovStepKind::ReadSerial: FieldUpdate(window, kFieldSerial, answer); break;
    case TovStepKind::ReadKey: FieldUpdate(window, kFieldKey, answer); break;
    case TovStepKind::ReadFirmware: FieldUpdate(window, kFieldFirmware, answer); break;
    case TovStepKind::Raw: FieldUpdate(window, kFieldCommandAnswer, answer); break;
    case TovStepKind::ReadStripe:
        if (step.answer != kUsbAnswerOk) ShowInResults(window, step.report.c_str());
        break;
    case TovStepKind::ReadTrack:
    case TovStepKind::LoadTrack:
        if (step.track >= 1 && step.track <= 3)
            FieldUpdate(window, kTovTrackFields[step.track - 1].result, answer);
        break;
    case TovStepKind::WriteStripe: ShowInResults(window, answer); break;
    }
}

/*
 * 'TovWindowOutcome()' - the window's outcome for where an operation ended.
 */
TovOutcome TovWindowOutcome(TovOpEnd end)
{
    switch (end) {
    case TovOpEnd::Done: break;
    case TovOpEnd::LinkFailed: return kTovOutcomeExchangeFailed;
    case TovOpEnd::PrinterRefused: return kTovOutcomePrinterRefused;
    case TovOpEnd::TextRefused: return kTovOutcomeTextRefused;
    }
    return kTovOutcomeDone;
}

/*
 * 'TovRefusalText()' - why a field's text was not sent, as the status field says
 * it.  The window has one message for a character it cannot send, whether it is
 * outside ASCII or a control byte.
 */
std::string TovRefusalText(const TovTextCheck &check)
{
    char text[128];
    const bool tooLong = check.fault == TovTextFault::TooLong;
    if (check.track == 0 && tooLong)
        std::snprintf(text, sizeof text,
                      "Command not sent: the text is longer than %zu characters\n", check.limit);
    else if (check.track == 0)
        std::snprintf(text, sizeof text,
                      "Command not sent: the text holds a character that is not ASCII\n");
    else if (tooLong)
        std::snprintf(text, sizeof text,
                      "Track %d not written: the text is longer than %zu characters\n", check.track,
                      check.limit);
    else
        std::snprintf(text, sizeof text,
                      "Track %d not written: the text holds a character that is not ASCII\n",
                      check.track);
    return text;
}

/*
 * 'TovRunOnPrinter()' - opens the link with the budget, runs the operation over it
 * with each step shown as it ends, shows a refused text in the status field and
 * closes the link.  No printer: Open's reason in the status field, nothing run.
 */
void TovRunOnPrinter(TovWindow &window, unsigned long budgetMs, const TovOperation &operation)
{
    CMacToviraUsb mUsb;
    mUsb.setTimeout(budgetMs);
    const bool bFindUsb = TovOpenLinkOrReport(window, mUsb);
    if (!bFindUsb) return;

    TovUsbLink link(mUsb);
    const TovOpOutcome done =
        operation(link, [&window](const TovStep &step) { TovShowStep(window, step); });
    if (done.end == TovOpEnd::TextRefused)
        FieldUpdate(window, kFieldStatus, TovRefusalText(done.refused).c_str());
    TovOutcome outcome = TovWindowOutcome(done.end);

    if (!TovCloseLink(window, mUsb) && outcome == kTovOutcomeDone)
        outcome = kTovOutcomeExchangeFailed;
    window.reportOutcome(outcome);
}

/*
 * 'InitHandler()' - "iden": reads the printer's type, serial number, Rkn answer and
 * firmware version between the opening and closing session commands.  A failed
 * exchange shows the link's message and closes at once.
 */
void InitHandler(TovWindow &window)
{
    FieldUpdate(window, kFieldType, nullptr);
    FieldUpdate(window, kFieldSerial, nullptr);
    FieldUpdate(window, kFieldKey, nullptr);
    FieldUpdate(window, kFieldFirmware, nullptr);

    TovRunOnPrinter(window, 2000, [](TovLink &link, const TovStepShown &show) {
        TovIdentity identity;
        return TovIdentify(link, identity, show);
    });
}

/*
 * 'EjectHandler()' - "ejec": ejects the card between the session commands; every
 * answer goes to the status field.
 */
void EjectHandler(TovWindow &window)
{
    TovRunOnPrinter(window, 2000,
                    [](TovLink &link, const TovStepShown &show) { return TovEject(link, show); });
}

/*
 * 'ExecuteHandler()' - "exec": sends ESC, the text of field 128, CR (no 0x1C 0x1E
 * before it) and shows the answer in field 129; the status field ends with the
 * link's last message.  Text that is not printable ASCII or longer than 252
 * characters is not sent; the status field then says why.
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
        TovUsbLink link(mUsb);
        const TovOpOutcome done =
            TovRawCommand(link, TovFieldBytes(window, kFieldCommand),
                          [&window](const TovStep &step) { TovShowStep(window, step); });
        /* the refusal is the link's last message, unless closing fails */
        if (done.end == TovOpEnd::TextRefused)
            std::snprintf(mUsb.cError, sizeof mUsb.cError, "%s",
                          TovRefusalText(done.refused).c_str());
        outcome = TovWindowOutcome(done.end);
        if (!TovCloseLink(window, mUsb) && outcome == kTovOutcomeDone)
            outcome = kTovOutcomeExchangeFailed;
    } else {
        outcome = kTovOutcomeNoPrinter;
    }
    FieldUpdate(window, kFieldStatus, mUsb.cError);
    window.reportOutcome(outcome);
}

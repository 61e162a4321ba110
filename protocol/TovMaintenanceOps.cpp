/*
 * TovMaintenanceOps.cpp - the maintenance operations over a link: the
 * commands in order, the stops, the checks of the operator's text, and the
 * judgement of the answers.
 */

#include "TovMaintenanceOps.h"

#include <cstdio>
#include <utility>

namespace
{

/* A literal with its NUL dropped. */
template <std::size_t N> std::string_view Bytes(const char (&literal)[N])
{
    return std::string_view(literal, N - 1);
}

/* A step about to be run. */
TovStep StepOf(TovStepKind kind, std::string label, int track = 0, bool secret = false)
{
    TovStep step;
    step.kind = kind;
    step.track = track;
    step.label = std::move(label);
    step.secret = secret;
    return step;
}

/*
 * 'Run()' - runs one exchange and records it, the failed one too; on failure the
 * operation has failed on the link and the message says which command failed.  The
 * step shows the command's bytes unless it already says how it is shown.
 */
bool Run(TovLink &link, TovOpOutcome &outcome, const TovStepShown &show, TovStep step,
         std::string_view command)
{
    if (step.shown.empty()) step.shown = TovAnswerText(command);
    outcome.sent = true;
    step.answered = link.exchange(command, step.answer, step.report);
    if (!step.answered) {
        step.answer.clear();
        outcome.message = step.label + ": " + step.report;
        outcome.end = TovOpEnd::LinkFailed;
    }
    outcome.steps.push_back(std::move(step));
    if (show) show(outcome.steps.back());
    return outcome.steps.back().answered;
}

/* The answer of the last step is exactly "OK". */
bool LastIsOk(const TovOpOutcome &outcome)
{
    return !outcome.steps.empty() && outcome.steps.back().answer == kUsbAnswerOk;
}

/*
 * 'Finish()' - an operation that went through is done when no command was answered
 * empty; otherwise the message names the commands that got nothing.
 */
TovOpOutcome &Finish(TovOpOutcome &outcome)
{
    if (outcome.message.empty()) {
        std::string silent;
        for (const TovStep &step : outcome.steps)
            if (step.answered && step.answer.empty())
                silent += (silent.empty() ? "" : ", ") + step.label;
        if (!silent.empty()) outcome.message = "The printer sent an empty answer to: " + silent;
    }
    outcome.done = outcome.message.empty();
    return outcome;
}

/* An operation refused for its text: nothing was sent. */
TovOpOutcome Refused(const TovTextCheck &check)
{
    TovOpOutcome outcome;
    outcome.end = TovOpEnd::TextRefused;
    outcome.refused = check;
    outcome.message = TovTextCheckMessage(check) + "; nothing was sent";
    return outcome;
}

/*
 * 'CloseSession()' - sends the closing session command; when it fails, what had gone
 * wrong before stays in the message ahead of the failure.
 */
TovOpOutcome &CloseSession(TovLink &link, TovOpOutcome &outcome, const TovStepShown &show)
{
    const std::string reason = outcome.message;
    if (!Run(link, outcome, show, StepOf(TovStepKind::CloseSession, "Close the session"),
             Bytes(kUsbCloseSession))) {
        if (!reason.empty()) outcome.message = reason + "; " + outcome.message;
        return outcome;
    }
    return Finish(outcome);
}

/* The write format of a track (1 to 3). */
std::string_view WriteFormat(int track)
{
    return track == 1   ? Bytes(kUsbWriteTrack1)
           : track == 2 ? Bytes(kUsbWriteTrack2)
                        : Bytes(kUsbWriteTrack3);
}

/* The write command of one track: the format with the text in place of "%s". */
std::string WriteCommand(int track, std::string_view text)
{
    const std::string_view format = WriteFormat(track);
    const std::size_t at = format.find("%s");
    std::string command(format.substr(0, at));
    command += text;
    command += format.substr(at + 2);
    return command;
}

/* The write command of one track as it may be shown: the length of the text, not the text. */
std::string ShownWriteCommand(int track, std::string_view text)
{
    const std::string_view format = WriteFormat(track);
    const std::size_t at = format.find("%s");
    return TovAnswerText(format.substr(0, at)) + "[" + std::to_string(text.size()) +
           " characters of track text]" + TovAnswerText(format.substr(at + 2));
}

} // namespace

TovTextCheck TovCheckText(std::string_view text, std::size_t limit)
{
    TovTextCheck check;
    check.length = text.size();
    check.limit = limit;
    for (std::size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80 || c < 0x20 || c == 0x7F) {
            check.fault = c >= 0x80 ? TovTextFault::NotAscii : TovTextFault::ControlByte;
            check.position = i + 1;
            check.byte = c;
            return check;
        }
    }
    if (text.size() > limit) check.fault = TovTextFault::TooLong;
    return check;
}

TovTextCheck TovCheckRawText(std::string_view text)
{
    return TovCheckText(text, kTovMaxRawText);
}

TovTextCheck TovCheckTrackText(int track, std::string_view text)
{
    TovTextCheck check = TovCheckText(text, kTovMaxTrackText);
    check.track = track;
    return check;
}

std::string TovTextCheckMessage(const TovTextCheck &check)
{
    const std::string what =
        check.track == 0 ? "The command" : "The text of track " + std::to_string(check.track);
    const std::string at = " (at position " + std::to_string(check.position) + ")";
    switch (check.fault) {
    case TovTextFault::None: break;
    case TovTextFault::NotAscii: return what + " holds a character that is not ASCII" + at;
    case TovTextFault::ControlByte: {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", check.byte);
        return what + " holds the control byte " + code + at +
               "; only printable characters can be sent";
    }
    case TovTextFault::TooLong:
        return what + " is " + std::to_string(check.length) + " characters long; at most " +
               std::to_string(check.limit) + " fit in one command";
    }
    return "";
}

TovOpOutcome TovIdentify(TovLink &link, TovIdentity &identity, const TovStepShown &show)
{
    TovOpOutcome outcome;
    identity = TovIdentity{};
    struct Query {
        TovStepKind kind;
        std::string_view command;
        const char *label;
        std::string *field;
    } const queries[] = {
        {TovStepKind::OpenSession, Bytes(kUsbOpenSession), "Open the session", nullptr},
        {TovStepKind::ReadType, Bytes(kUsbReadType), "Printer type (Rtp)", &identity.type},
        {TovStepKind::ReadSerial, Bytes(kUsbReadSerial), "Serial number (Rsn)", &identity.serial},
        {TovStepKind::ReadKey, Bytes(kUsbReadKey), "Rkn", &identity.key},
        {TovStepKind::ReadFirmware, Bytes(kUsbReadFirmware), "Firmware version (Rfv)",
         &identity.firmware},
        {TovStepKind::CloseSession, Bytes(kUsbCloseSession), "Close the session", nullptr},
    };
    for (const Query &query : queries) {
        if (!Run(link, outcome, show, StepOf(query.kind, query.label), query.command))
            return outcome;
        if (query.field != nullptr) *query.field = outcome.steps.back().answer;
    }
    return Finish(outcome);
}

TovOpOutcome TovEject(TovLink &link, const TovStepShown &show)
{
    TovOpOutcome outcome;
    if (!Run(link, outcome, show, StepOf(TovStepKind::OpenSession, "Open the session"),
             Bytes(kUsbOpenSession)) ||
        !Run(link, outcome, show, StepOf(TovStepKind::Eject, "Eject the card"), Bytes(kUsbEject)))
        return outcome;
    const TovStep &eject = outcome.steps.back();
    const bool refused = !eject.answer.empty() && eject.answer != kUsbAnswerOk;
    if (!Run(link, outcome, show, StepOf(TovStepKind::CloseSession, "Close the session"),
             Bytes(kUsbCloseSession)))
        return outcome;
    if (refused)
        outcome.message = "The printer answered the eject command with something other than "
                          "OK (see below), so the card may still be in the printer";
    return Finish(outcome);
}

TovOpOutcome TovRawCommand(TovLink &link, std::string_view text, const TovStepShown &show)
{
    const TovTextCheck check = TovCheckRawText(text);
    if (!check.ok()) return Refused(check);
    TovOpOutcome outcome;
    std::string command(1, kEsc);
    command += text;
    command += kCr;
    if (Run(link, outcome, show, StepOf(TovStepKind::Raw, "Command"), command)) Finish(outcome);
    return outcome;
}

TovOpOutcome TovMagRead(TovLink &link, const TovTrack (&tracks)[3], const TovStepShown &show)
{
    static const std::string_view kRead[3] = {Bytes(kUsbReadTrack1), Bytes(kUsbReadTrack2),
                                              Bytes(kUsbReadTrack3)};
    TovOpOutcome outcome;
    if (!Run(link, outcome, show, StepOf(TovStepKind::OpenSession, "Open the session"),
             Bytes(kUsbOpenSession)))
        return outcome;

    if (!Run(link, outcome, show, StepOf(TovStepKind::ReadStripe, "Read the stripe"),
             Bytes(kUsbMagRead))) {
        /* the session is still closed */
    } else if (!LastIsOk(outcome)) {
        outcome.end = TovOpEnd::PrinterRefused;
        outcome.message = "The printer did not read the stripe (its answer is not OK)";
    } else {
        for (int i = 0; i < 3; i++) {
            if (!tracks[i].selected) continue;
            const int track = i + 1;
            if (!Run(link, outcome, show,
                     StepOf(TovStepKind::ReadTrack, "Track " + std::to_string(track), track, true),
                     kRead[i]))
                return outcome;
        }
    }
    return CloseSession(link, outcome, show);
}

TovOpOutcome TovMagWrite(TovLink &link, const TovTrack (&tracks)[3], const TovStepShown &show)
{
    for (int i = 0; i < 3; i++) {
        if (!tracks[i].selected) continue;
        const TovTextCheck check = TovCheckTrackText(i + 1, tracks[i].text);
        if (!check.ok()) return Refused(check);
    }
    TovOpOutcome outcome;
    if (!Run(link, outcome, show, StepOf(TovStepKind::OpenSession, "Open the session"),
             Bytes(kUsbOpenSession)))
        return outcome;

    bool loaded = false;
    for (int i = 0; i < 3; i++) {
        if (!tracks[i].selected) continue;
        loaded = true;
        const int track = i + 1;
        TovStep step = StepOf(TovStepKind::LoadTrack, "Load track " + std::to_string(track), track);
        step.shown = ShownWriteCommand(track, tracks[i].text);
        if (!Run(link, outcome, show, std::move(step), WriteCommand(track, tracks[i].text)))
            return outcome;
        if (!LastIsOk(outcome)) {
            outcome.end = TovOpEnd::PrinterRefused;
            outcome.message = "The printer did not take track " + std::to_string(track) +
                              " (its answer is not OK); the stripe was not written";
            return outcome;
        }
    }
    /* a failed write trigger still closes the session */
    if (loaded &&
        Run(link, outcome, show, StepOf(TovStepKind::WriteStripe, "Write the stripe"),
            Bytes(kUsbMagWrite)) &&
        !LastIsOk(outcome))
        outcome.message = "The printer did not confirm that it wrote the stripe (its answer "
                          "is not OK)";
    return CloseSession(link, outcome, show);
}

TovOpOutcome TovFirmwareDownload(TovLink &link, std::string_view frame)
{
    TovOpOutcome outcome;
    std::string report;
    outcome.sent = true;
    if (!link.send(frame, report)) {
        outcome.end = TovOpEnd::LinkFailed;
        outcome.message = "Firmware download: " + report;
        return outcome;
    }
    outcome.done = true;
    return outcome;
}

std::string TovAnswerText(std::string_view answer)
{
    std::string text;
    for (char byte : answer) {
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c == '\\') {
            text += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            text += byte;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            text += code;
        }
    }
    return text;
}

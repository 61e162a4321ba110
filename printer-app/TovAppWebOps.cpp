/*
 * TovAppWebOps.cpp - the maintenance operations of the web interface: the
 * same commands, in the same order and with the same stops, as the
 * maintenance utility's operations of the same name.
 */

#include "TovAppWebOps.h"

#include "TovCommands.h"
#include "TovFirmwareFrame.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace tovweb
{

namespace
{

/* Packets read for one answer at most; a printer that never stops talking is cut. */
constexpr int kMaxPackets = 64;

/* A literal with its NUL dropped. */
template <std::size_t N> std::string Bytes(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

/*
 * 'Run()' - runs one exchange and records it, the failed one too; on failure the
 * message says which command failed.  shown is the command as the page may show it
 * (empty: all of its bytes).
 */
bool Run(Link &link, Outcome &outcome, const std::string &command, const std::string &label,
         bool secret = false, const std::string &shown = "")
{
    Step step;
    step.label = label;
    step.sent = shown.empty() ? AnswerText(command) : shown;
    step.secret = secret;
    std::string error;
    outcome.sent = true;
    step.answered = link.exchange(command, step.answer, error);
    if (!step.answered) {
        step.answer.clear();
        outcome.message = label + ": " + error;
    }
    outcome.steps.push_back(step);
    return step.answered;
}

/* The answer of the last step is exactly "OK". */
bool LastIsOk(const Outcome &outcome)
{
    return !outcome.steps.empty() && outcome.steps.back().answer == kUsbAnswerOk;
}

/*
 * 'Finish()' - an operation that went through is done when no command was answered
 * empty; otherwise the message names the commands that got nothing.
 */
void Finish(Outcome &outcome)
{
    if (outcome.message.empty()) {
        std::string silent;
        for (const Step &step : outcome.steps)
            if (step.answered && step.answer.empty())
                silent += (silent.empty() ? "" : ", ") + step.label;
        if (!silent.empty()) outcome.message = "The printer sent an empty answer to: " + silent;
    }
    outcome.done = outcome.message.empty();
}

/* The write command of one track: the format with the text in place of "%s". */
std::string WriteCommand(int track, const std::string &text)
{
    const char *format = track == 1   ? kUsbWriteTrack1
                         : track == 2 ? kUsbWriteTrack2
                                      : kUsbWriteTrack3;
    const std::string whole = format;
    const std::size_t at = whole.find("%s");
    return whole.substr(0, at) + text + whole.substr(at + 2);
}

/* The write command of one track as the page shows it: the length of the text, not the text. */
std::string ShownWriteCommand(int track, const std::string &text)
{
    const std::string marker = "\x01";
    const std::string bytes = WriteCommand(track, marker);
    const std::size_t at = bytes.find(marker);
    return AnswerText(bytes.substr(0, at)) + "[" + std::to_string(text.size()) +
           " characters of track text]" + AnswerText(bytes.substr(at + marker.size()));
}

/* The reason text is refused for a command, or empty: printable ASCII only, within the limit. */
std::string CheckText(const std::string &what, const std::string &text, std::size_t limit)
{
    for (std::size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80)
            return what + " holds a character that is not ASCII (at position " +
                   std::to_string(i + 1) + ")";
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            return what + " holds the control byte " + code + " (at position " +
                   std::to_string(i + 1) + "); only printable characters can be sent";
        }
    }
    if (text.size() > limit)
        return what + " is " + std::to_string(text.size()) + " characters long; at most " +
               std::to_string(limit) + " fit in one command";
    return "";
}

} // namespace

std::string CheckRawText(const std::string &text)
{
    return CheckText("The command", text, kMaxRawText);
}

std::string CheckTrackText(int track, const std::string &text)
{
    return CheckText("The text of track " + std::to_string(track), text, kMaxTrackText);
}

Outcome Identify(Link &link, Identity &identity)
{
    Outcome outcome;
    identity = Identity{};
    struct Query {
        std::string command;
        const char *label;
        std::string *field;
    } const queries[] = {
        {Bytes(kUsbOpenSession), "Open the session", nullptr},
        {Bytes(kUsbReadType), "Printer type (Rtp)", &identity.type},
        {Bytes(kUsbReadSerial), "Serial number (Rsn)", &identity.serial},
        {Bytes(kUsbReadKey), "Rkn", &identity.key},
        {Bytes(kUsbReadFirmware), "Firmware version (Rfv)", &identity.firmware},
        {Bytes(kUsbCloseSession), "Close the session", nullptr},
    };
    for (const Query &query : queries) {
        if (!Run(link, outcome, query.command, query.label)) return outcome;
        if (query.field != nullptr) *query.field = outcome.steps.back().answer;
    }
    Finish(outcome);
    return outcome;
}

Outcome Eject(Link &link)
{
    Outcome outcome;
    if (!Run(link, outcome, Bytes(kUsbOpenSession), "Open the session") ||
        !Run(link, outcome, Bytes(kUsbEject), "Eject the card"))
        return outcome;
    const Step &eject = outcome.steps.back();
    const bool refused = !eject.answer.empty() && eject.answer != kUsbAnswerOk;
    if (!Run(link, outcome, Bytes(kUsbCloseSession), "Close the session")) return outcome;
    if (refused)
        outcome.message = "The printer answered the eject command with something other than "
                          "OK (see below), so the card may still be in the printer";
    Finish(outcome);
    return outcome;
}

Outcome RawCommand(Link &link, const std::string &text)
{
    Outcome outcome;
    outcome.message = CheckRawText(text);
    if (!outcome.message.empty()) {
        outcome.message += "; nothing was sent";
        return outcome;
    }
    if (Run(link, outcome, std::string(1, kEsc) + text + kCr, "Command")) Finish(outcome);
    return outcome;
}

Outcome MagRead(Link &link, const Track (&tracks)[3])
{
    static const std::string kRead[3] = {Bytes(kUsbReadTrack1), Bytes(kUsbReadTrack2),
                                         Bytes(kUsbReadTrack3)};
    static const char *const kLabel[3] = {"Track 1", "Track 2", "Track 3"};
    Outcome outcome;
    if (!Run(link, outcome, Bytes(kUsbOpenSession), "Open the session")) return outcome;

    if (!Run(link, outcome, Bytes(kUsbMagRead), "Read the stripe")) {
        /* the session is still closed below */
    } else if (!LastIsOk(outcome)) {
        outcome.message = "The printer did not read the stripe (its answer is not OK)";
    } else {
        for (int i = 0; i < 3; i++) {
            if (!tracks[i].selected) continue;
            if (!Run(link, outcome, kRead[i], kLabel[i], true)) return outcome;
        }
    }
    const std::string reason = outcome.message;
    if (!Run(link, outcome, Bytes(kUsbCloseSession), "Close the session")) {
        if (!reason.empty()) outcome.message = reason + "; " + outcome.message;
        return outcome;
    }
    Finish(outcome);
    return outcome;
}

Outcome MagWrite(Link &link, const Track (&tracks)[3])
{
    Outcome outcome;
    for (int i = 0; i < 3; i++) {
        if (!tracks[i].selected) continue;
        outcome.message = CheckTrackText(i + 1, tracks[i].text);
        if (!outcome.message.empty()) {
            outcome.message += "; nothing was sent";
            return outcome;
        }
    }
    if (!Run(link, outcome, Bytes(kUsbOpenSession), "Open the session")) return outcome;

    bool loaded = false;
    for (int i = 0; i < 3; i++) {
        if (!tracks[i].selected) continue;
        loaded = true;
        const std::string label = "Load track " + std::to_string(i + 1);
        if (!Run(link, outcome, WriteCommand(i + 1, tracks[i].text), label, false,
                 ShownWriteCommand(i + 1, tracks[i].text)))
            return outcome;
        if (!LastIsOk(outcome)) {
            outcome.message = "The printer did not take track " + std::to_string(i + 1) +
                              " (its answer is not OK); the stripe was not written";
            return outcome;
        }
    }
    /* a failed write trigger still closes the session, as the utility does */
    if (loaded && Run(link, outcome, Bytes(kUsbMagWrite), "Write the stripe") && !LastIsOk(outcome))
        outcome.message = "The printer did not confirm that it wrote the stripe (its answer "
                          "is not OK)";
    const std::string reason = outcome.message;
    if (!Run(link, outcome, Bytes(kUsbCloseSession), "Close the session")) {
        if (!reason.empty()) outcome.message = reason + "; " + outcome.message;
        return outcome;
    }
    Finish(outcome);
    return outcome;
}

std::string FirmwareFrame(const std::string &file)
{
    return TovFirmwareFrame(file);
}

Outcome FirmwareDownload(Link &link, const std::string &file)
{
    Outcome outcome;
    if (file.empty()) {
        outcome.message = "The file is empty; nothing was sent";
        return outcome;
    }
    if (file.size() > kMaxFirmwareBytes) {
        outcome.message = "The file has " + std::to_string(file.size()) + " bytes, more than the " +
                          std::to_string(kMaxFirmwareBytes) +
                          " that a firmware download takes; nothing was sent";
        return outcome;
    }
    std::string error;
    outcome.sent = true;
    if (!link.send(FirmwareFrame(file), error)) {
        outcome.message = "Firmware download: " + error;
        return outcome;
    }
    outcome.done = true;
    return outcome;
}

std::string AnswerText(const std::string &answer)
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

std::string AttributeText(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

bool IsDirectChild(const std::string &directory, const std::string &path)
{
    std::string dir = directory;
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (dir.empty() || path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 ||
        path[dir.size()] != '/')
        return false;
    const std::string name = path.substr(dir.size() + 1);
    return name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string Printable(const std::string &answer)
{
    std::string text;
    for (char byte : answer)
        if (byte >= 0x20 && byte < 0x7F) text += byte;
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string MakeAndModel(const std::string &maker, const std::string &type)
{
    const std::string model = Printable(type);
    if (model.empty()) return "";
    if (model.size() >= maker.size() &&
        std::equal(maker.begin(), maker.end(), model.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return model;
    return maker + " " + model;
}

bool ReadAnswer(const std::function<long(char *, std::size_t)> &read, std::string &answer)
{
    answer.clear();
    char packet[kReadPacket];
    for (int i = 0; i < kMaxPackets; i++) {
        const long n = read(packet, sizeof packet);
        if (n < 0 && i == 0) return false;
        if (n <= 0) break;
        const std::size_t got = static_cast<std::size_t>(n) < sizeof packet
                                    ? static_cast<std::size_t>(n)
                                    : sizeof packet;
        if (answer.size() < kMaxAnswer)
            answer.append(packet, std::min(got, kMaxAnswer - answer.size()));
        if (got < sizeof packet) break;
    }
    return true;
}

} // namespace tovweb

/*
 * TovMaintenanceOps.h - the six maintenance operations, once for the
 * maintenance utility and the printer application's pages: which commands
 * each sends, in which order, where it stops, which operator text it refuses
 * and what it makes of each answer.  No window, no web page, no USB stack:
 * the operations speak to the printer through a TovLink, and each program
 * shows the outcome its own way (the utility in the window's fields, the
 * app as HTML).
 *
 * Every operation sends the commands of TovCommands.h.  A failed exchange
 * (the command not taken, or nothing could be read) ends it at once, without
 * the closing session command, except where the read or write trigger of the
 * stripe failed: the session is still closed then.  An empty answer does not
 * stop an operation.
 */

#pragma once

#include "TovAnswer.h"
#include "TovCommands.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

/* ---- Limits ---- */

/* Longest command a link carries, without a NUL: the utility's command buffer holds
 * 255 bytes. */
inline constexpr std::size_t kTovMaxCommand = 254;

/* Raw command text: the command without its ESC and CR (252 characters). */
inline constexpr std::size_t kTovMaxRawText = kTovMaxCommand - 2;

/* Track text: the command without the 8 bytes before the text of a track write and
 * the CR after it (245 characters). */
inline constexpr std::size_t kTovMaxTrackText =
    kTovMaxCommand - (sizeof kUsbWriteTrack1 - sizeof "%s");
static_assert(sizeof kUsbWriteTrack1 == sizeof kUsbWriteTrack2 &&
                  sizeof kUsbWriteTrack1 == sizeof kUsbWriteTrack3,
              "the three track writes frame their text alike");

/* The maintenance utility counts its waits in ticks of 1/60 s. */
inline constexpr unsigned long kTovTicksPerSecond = 60;
/* The printer is left alone this long after a firmware download, while it takes the
 * firmware in (about 16.7 s). */
inline constexpr unsigned long kTovFirmwarePauseTicks = 1000;

/* ---- The printer as the operations see it ---- */

class TovLink
{
  public:
    virtual ~TovLink() = default;
    /* Sends the command and reads one answer.  True with the answer as received (empty
     * when the printer sent a packet without a byte, or nothing within the link's
     * wait); report then holds what the link has to say of the exchange, or nothing.
     * False with the reason in report when the command was not taken or nothing could
     * be read. */
    virtual bool exchange(std::string_view command, std::string &answer, std::string &report) = 0;
    /* Sends bytes for which no answer is read (the firmware frame); false with the
     * reason in report. */
    virtual bool send(std::string_view bytes, std::string &report) = 0;
};

/* ---- What an operation did ---- */

/* What one command of an operation asks. */
enum class TovStepKind {
    OpenSession,
    CloseSession,
    ReadType,
    ReadSerial,
    ReadKey,
    ReadFirmware,
    Eject,
    Raw,
    ReadStripe, /* the read trigger: the printer reads the stripe */
    ReadTrack,
    LoadTrack,
    WriteStripe, /* the write trigger: the printer writes the loaded tracks */
};

/* One command sent and what came back. */
struct TovStep {
    TovStepKind kind = TovStepKind::Raw;
    int track = 0;         /* 1 to 3 for ReadTrack and LoadTrack */
    std::string label;     /* what the command asks, for the operator */
    std::string shown;     /* the command as it may be shown: printable, track text left out */
    std::string answer;    /* the printer's answer as received (not made printable) */
    std::string report;    /* the link's word on the exchange: why it failed, or what it read */
    bool answered = false; /* the exchange went through (answer may still be empty) */
    bool secret = false;   /* the answer holds track data: shown, never logged */
};

/* Where an operation ended. */
enum class TovOpEnd {
    Done,           /* it ran to its end */
    LinkFailed,     /* an exchange or a send failed (the last failure stands) */
    PrinterRefused, /* the read trigger or a track write was not answered "OK" */
    TextRefused,    /* the operator's text cannot be sent: nothing was sent */
};

/* Why a text cannot be sent. */
enum class TovTextFault {
    None,
    NotAscii,    /* a byte outside ASCII */
    ControlByte, /* a control byte (0x00 to 0x1F, 0x7F): it would end or change the command */
    TooLong,     /* more characters than fit the command */
};

/* The check of one text; fault None when it can be sent. */
struct TovTextCheck {
    TovTextFault fault = TovTextFault::None;
    int track = 0;            /* the track whose text it is; 0 for the raw command */
    std::size_t position = 0; /* of the first refused byte, from 1 */
    unsigned char byte = 0;   /* that byte */
    std::size_t length = 0;   /* the text's length in bytes */
    std::size_t limit = 0;    /* the characters that fit */
    bool ok() const { return fault == TovTextFault::None; }
};

/* What an operation did. */
struct TovOpOutcome {
    TovOpEnd end = TovOpEnd::Done;
    bool done = false;          /* every command answered, not empty, and "OK" where the printer
                                   confirms what it did (the eject, the stripe triggers) */
    bool sent = false;          /* at least one byte went to the printer */
    std::string message;        /* why it is not done, for the operator (never an answer's text) */
    TovTextCheck refused;       /* the text that was refused, when end is TextRefused */
    std::vector<TovStep> steps; /* the exchanges in order, the failed one included */
};

/* Called with each step as soon as its exchange is over. */
using TovStepShown = std::function<void(const TovStep &)>;

/* The identification answers. */
struct TovIdentity {
    std::string type, serial, key, firmware;
};

/* A track of the magnetic stripe as the operator chose it. */
struct TovTrack {
    bool selected = false;
    std::string text = {}; /* for writing */
};

/* ---- The operations ---- */

/* "iden": session open, Rtp, Rsn, Rkn, Rfv, session close. */
TovOpOutcome TovIdentify(TovLink &link, TovIdentity &identity, const TovStepShown &show = {});
/* "ejec": session open, eject, session close. */
TovOpOutcome TovEject(TovLink &link, const TovStepShown &show = {});
/* "exec": ESC, the text, CR; refused before anything is sent when the text cannot go. */
TovOpOutcome TovRawCommand(TovLink &link, std::string_view text, const TovStepShown &show = {});
/* "read": session open, read trigger; when it is answered "OK" the selected tracks in
 * order; session close. */
TovOpOutcome TovMagRead(TovLink &link, const TovTrack (&tracks)[3], const TovStepShown &show = {});
/* "enco": every selected track's text is checked before anything is sent; then session
 * open, each selected track's text (answered "OK", else the work stops), the write
 * trigger when a track was loaded, session close. */
TovOpOutcome TovMagWrite(TovLink &link, const TovTrack (&tracks)[3], const TovStepShown &show = {});
/* "upgr": the download frame (TovFirmwareFrame.h) in one piece.  The printer does not
 * answer a download: done when the whole frame was taken. */
TovOpOutcome TovFirmwareDownload(TovLink &link, std::string_view frame);

/* ---- Operator text ---- */

/* A text that goes into a command: printable ASCII only, at most limit characters. */
TovTextCheck TovCheckText(std::string_view text, std::size_t limit);
/* The raw command's text. */
TovTextCheck TovCheckRawText(std::string_view text);
/* The text of a track (1 to 3) to write. */
TovTextCheck TovCheckTrackText(int track, std::string_view text);
/* Why a text was refused, as a sentence without its full stop; empty when it was not. */
std::string TovTextCheckMessage(const TovTextCheck &check);

/* An answer or a command as printable text: printable ASCII as it is, a backslash
 * doubled, any other byte as \xNN. */
std::string TovAnswerText(std::string_view answer);

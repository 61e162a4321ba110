/*
 * TovAppWebOps.h - the maintenance operations of the web interface without
 * the web: which commands each operation sends, in which order, what it does
 * with each answer, which operator input it refuses, and how an answer is
 * turned into text that can be shown.  The commands are the maintenance
 * utility's (one list of literals, TovCommands.h), sent over a Link.
 */

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tovweb
{

/* The printer as the operations see it: one command out, one answer in. */
class Link
{
  public:
    virtual ~Link() = default;
    /* Sends the command and reads the printer's answer.  False with a message in error
     * when the command was not taken or nothing at all came back; true with the answer
     * as received otherwise, which is empty when the printer sent a packet without a byte. */
    virtual bool exchange(const std::string &command, std::string &answer, std::string &error) = 0;
    /* Sends bytes for which no answer is read (the firmware frame). */
    virtual bool send(const std::string &bytes, std::string &error) = 0;
};

/* One command sent and what came back, as a row of the page. */
struct Step {
    std::string label;     /* what the command asks, for the operator */
    std::string sent;      /* the command as the page shows it: printable, track text left out */
    std::string answer;    /* the printer's answer as received (not yet made printable) */
    bool answered = false; /* something came back (answer may still be empty) */
    bool secret = false;   /* the answer holds track data: shown, never logged */
};

/* What an operation did. */
struct Outcome {
    bool done = false;       /* the printer answered every command as the operation expects */
    bool sent = false;       /* at least one byte went to the printer */
    std::string message;     /* why it is not done, for the operator (never an answer's text) */
    std::vector<Step> steps; /* the exchanges, in order, the failed one included */
};

/* The identification answers. */
struct Identity {
    std::string type, serial, key, firmware;
};

/* A track of the magnetic stripe, as chosen on the page. */
struct Track {
    bool selected = false;
    std::string text = {}; /* for writing */
};

/* Track text that fits one write command: 245 characters. */
inline constexpr std::size_t kMaxTrackText = 245;
/* Raw command text that fits the command buffer with ESC, CR and NUL: 252 characters. */
inline constexpr std::size_t kMaxRawText = 252;
/* Largest firmware file taken by the web page, in bytes. */
inline constexpr std::size_t kMaxFirmwareBytes = 1024 * 1024;
/* Answer bytes kept, as the utility keeps them; more are read and dropped. */
inline constexpr std::size_t kMaxAnswer = 511;
/* Bytes asked of the device per read. */
inline constexpr std::size_t kReadPacket = 64;

/*
 * The operations send the utility's commands in its order and stop where it stops: a
 * failed exchange (nothing came back) ends the operation at once, without the closing
 * session command.  An empty answer does not stop the utility and does not stop them,
 * but an operation is done only when every command got an answer that is not empty,
 * and "OK" where the printer confirms what it did.
 */

/* "iden": session open, Rtp, Rsn, Rkn, Rfv, session close. */
Outcome Identify(Link &link, Identity &identity);
/* "ejec": session open, eject, session close; done when the eject is answered "OK". */
Outcome Eject(Link &link);
/* "exec": ESC, the text, CR; refused before anything is sent when the text does not fit.
 * Done when the printer answered something. */
Outcome RawCommand(Link &link, const std::string &text);
/* "read": read trigger (answered "OK"), then the selected tracks' answers. */
Outcome MagRead(Link &link, const Track (&tracks)[3]);
/* "enco": the selected tracks' texts (each answered "OK"), then the write trigger, done
 * when it is answered "OK".  Every text is checked before anything is sent. */
Outcome MagWrite(Link &link, const Track (&tracks)[3]);
/* "upgr": the file in one download frame; refused when it is empty or over the cap.  The
 * printer does not answer a download: done when the whole frame was taken. */
Outcome FirmwareDownload(Link &link, const std::string &file);

/* The reason raw command text is refused; empty when it can be sent. */
std::string CheckRawText(const std::string &text);
/* The reason track text is refused; empty when it can be written. */
std::string CheckTrackText(int track, const std::string &text);

/* The download frame of a firmware file: ESC "Df;" length ";" bytes ";" check CR. */
std::string FirmwareFrame(const std::string &file);

/* An answer as printable text: printable ASCII as it is, a backslash doubled, any
 * other byte as \xNN. */
std::string AnswerText(const std::string &answer);

/* Text for an HTML attribute value in double quotes: &, <, >, " and ' as entities. */
std::string AttributeText(const std::string &text);

/* Whether path names a file directly inside directory (no "..", no further
 * directory): where PAPPL keeps the files of an upload. */
bool IsDirectChild(const std::string &directory, const std::string &path);

/* An identification answer as an attribute value: its printable ASCII characters, without
 * leading and trailing spaces. */
std::string Printable(const std::string &answer);
/* printer-make-and-model for a type answer: the maker, a space, the type (the type alone
 * when it starts with the maker already); empty when the type has nothing printable. */
std::string MakeAndModel(const std::string &maker, const std::string &type);

/*
 * 'ReadAnswer()' - reads one answer with read(buffer, size) (bytes read, or < 0 when
 * nothing came): packets of 64 bytes until a shorter one; a read that brings nothing
 * ends the answer.  Keeps kMaxAnswer bytes and drops the rest.  False when the first
 * read already brought nothing (< 0): the printer did not answer, or its device cannot
 * be read.
 */
bool ReadAnswer(const std::function<long(char *, std::size_t)> &read, std::string &answer);

} // namespace tovweb

/*
 * TovBatch.h - personalised card runs: what the commands of tovira-batch
 * share.  A run is a card design (front, optionally back) and a table of
 * people; every row of the table becomes one card, with its own track texts.
 *
 * The data side (TovBatchCsv, TovBatchDesign, TovBatchTracks, TovBatchSheet)
 * reads the table a row at a time, checks rows and renders a row's card;
 * the print side (TovBatchIpp, TovBatchJournal, TovBatchRun) sends cards to
 * printers, one job per card, and keeps the journal.  Nothing here holds
 * more than the cards in hand: a run of any length streams its table.
 */

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovbatch
{

/* ---- Exit statuses ---- */
inline constexpr int kExitPrinted = 0;    /* every card printed (check: the run can print) */
inline constexpr int kExitSomeFailed = 1; /* some cards did not print */
inline constexpr int kExitBadInput = 2;   /* the design, the data or a track does not do */
inline constexpr int kExitUsage = 64;     /* bad command line (EX_USAGE) */

/* ---- The table of people (TovBatchCsv.cpp) ---- */

/* One data row: its fields in the header's order, and where it is. */
struct Row {
    std::size_t number = 0; /* data row, from 1 (the header is not counted) */
    std::size_t line = 0;   /* line of the file where the row starts, from 1 */
    std::vector<std::string> fields;
};

/*
 * A CSV file as RFC 4180 has it: fields in double quotes may hold commas,
 * quotes (doubled) and line breaks; lines end with CRLF or LF; UTF-8 with or
 * without a byte order mark; the first row names the columns.  Rows are read
 * one at a time.  A row with fewer or more fields than the header is still
 * returned (fields as found), so that the checks can report it.
 */
class CsvReader
{
  public:
    CsvReader();
    ~CsvReader();
    CsvReader(const CsvReader &) = delete;
    CsvReader &operator=(const CsvReader &) = delete;

    /* Opens the file and reads the header; false and why otherwise. */
    bool Open(const std::string &path, std::string &error);
    /* Opens text held in memory (tests, benchmarks). */
    bool OpenText(std::string text, std::string &error);
    const std::vector<std::string> &Columns() const;
    /* Index of a column by its name; -1 when the header has none. */
    int ColumnIndex(const std::string &name) const;
    /* The next row: true with it; false at the end (error empty) or when
     * the file cannot be read on (error says why, with the line). */
    bool Next(Row &row, std::string &error);
    /* Back to the first data row. */
    bool Rewind(std::string &error);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/* ---- Track texts (TovBatchTracks.cpp) ---- */

/* A track's recording format, as the printer's defaults or -o TrackN= give it. */
enum class TrackFormat { Iso1, Iso2, Iso3 };

/* "ISO1"/"iso1"... to a format; false for any other text. */
bool ParseTrackFormat(const std::string &text, TrackFormat &format);
const char *TrackFormatName(TrackFormat format); /* "ISO1", "ISO2", "ISO3" */

/* Why a track text does not fit its format (characters, length); empty when it does. */
std::string CheckTrackText(TrackFormat format, const std::string &text);

/* ---- Placeholders, design and rendering (TovBatchDesign.cpp) ---- */

/* A problem with one row (or with the run when row is 0). */
struct Problem {
    std::size_t row = 0;  /* data row, from 1; 0 for the run as a whole */
    std::size_t line = 0; /* line of the CSV where the row starts */
    std::string column;   /* the column concerned, when there is one */
    std::string message;  /* what is wrong, for the operator; never a track's text */
};

/* A text with {{column}} placeholders: a track template (--track N=...). */
class TextTemplate
{
  public:
    /* Parses the template against the columns; false and why when it names
     * a column the table does not have, or a placeholder is not closed. */
    bool Parse(const std::string &text, const std::vector<std::string> &columns,
               std::string &error);
    /* The text for one row, values put in as they are. */
    std::string Fill(const Row &row) const;
    /* The columns the template uses. */
    std::vector<std::string> Columns() const;

  private:
    struct Piece {
        std::string literal;
        int column = -1; /* -1: literal only */
    };
    std::vector<Piece> pieces;
    std::vector<std::string> names;
};

/* One side of a card in the printer's dots: 8-bit RGB, rows top to bottom. */
struct SideImage {
    int width = 0;                  /* 1016 for a landscape card, 648 for a portrait one */
    int height = 0;                 /* 648 or 1016 */
    std::vector<unsigned char> rgb; /* width * height * 3 */
};

/* One person's card, ready to print. */
struct Card {
    std::size_t row = 0;  /* data row, from 1 */
    std::size_t line = 0; /* line of the CSV where the row starts */
    SideImage front;
    std::optional<SideImage> back;
    std::array<std::optional<std::string>, 3> tracks; /* tracks 1 to 3 */
    /* Overwrites the track texts before they are released. */
    void Wipe();
};

/*
 * A card design: the front's SVG and optionally the back's.  Placeholders
 * are {{column}} in text content and attribute values (values XML-escaped
 * where they are put in), a whole <image> href {{column}} naming a picture
 * file relative to the data file, and {{barcode:code128:column}} or
 * {{qr:column}} as an <image> href.  The card is CR-80, landscape or
 * portrait as the SVG's size says, rendered at 300 dpi.
 */
class Design
{
  public:
    Design();
    ~Design();
    Design(const Design &) = delete;
    Design &operator=(const Design &) = delete;

    /* Reads the SVG files and the table's columns; dataPath is the CSV, for
     * picture paths.  False with the run's problems otherwise (unknown
     * columns, a design that is not a CR-80 card, a file that is not SVG). */
    bool Load(const std::string &frontPath, const std::string &backPath,
              const std::string &dataPath, const std::vector<std::string> &columns,
              std::vector<Problem> &problems);
    bool HasBack() const;
    /* Checks one row without rendering it: fields against the header, each
     * picture found and decodable, each barcode value encodable.  Adds what
     * is wrong to problems; true when nothing is. */
    bool CheckRow(const Row &row, std::vector<Problem> &problems) const;
    /* Renders one row's card sides (not its tracks).  Safe to call from
     * several threads at once.  False with why otherwise. */
    bool Render(const Row &row, Card &card, std::string &error) const;
    /* The SVG text of one side for a row, as librsvg is given it (tests,
     * looking into a design). */
    bool Document(const Row &row, bool back, std::string &svg, std::string &error) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/* ---- The whole of a run's input (TovBatchInputs.cpp) ---- */

/* What the command line gives for the cards. */
struct RunInputs {
    std::string front, back, data;                           /* back may be empty */
    std::vector<std::pair<int, std::string>> trackTemplates; /* (1 to 3, template) */
    std::array<std::optional<TrackFormat>, 3> trackFormats;  /* from -o TrackN=, else unknown */
};

/*
 * The run's cards in order: the table read a row at a time, each row
 * checked, rendered and given its tracks.  Used by check, preview and print.
 */
class CardSource
{
  public:
    CardSource();
    ~CardSource();
    /* Opens the design and the table; false with the problems otherwise. */
    bool Open(const RunInputs &inputs, std::vector<Problem> &problems);
    /* Sets the tracks' formats where the command line left them unknown
     * (the printer's defaults); a track without a known format is ISO1/2/3
     * for tracks 1/2/3. */
    void SetDefaultFormat(int track, TrackFormat format);
    /* Reads every row and checks it: fields, pictures, barcodes, track
     * texts against their formats.  Calls report for each problem; returns
     * the number of rows and sets bad to the number of bad rows. */
    std::size_t CheckAll(const std::function<void(const Problem &)> &report, std::size_t &bad);
    /* Back to the first row, then the rows in order.  NextRow reads a row
     * (cheap; under the caller's lock), MakeCard renders it and fills its
     * tracks (thread-safe). */
    bool Rewind(std::string &error);
    bool NextRow(Row &row, std::string &error);
    bool MakeCard(const Row &row, Card &card, std::string &error) const;
    /* The format a track's text is checked against (1 to 3): the command
     * line's, else the printer's default, else ISO1/2/3. */
    TrackFormat Format(int track) const;
    /* SHA-256 of the front, the back and the data file, as hex, and of the
     * track templates: a journal is only taken for the same run. */
    std::string Fingerprint() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

/* SHA-256 of a file's bytes, as lower-case hex; empty when it cannot be read. */
std::string FileSha256(const std::string &path);

/* ---- The contact sheet (TovBatchSheet.cpp) ---- */

/* Draws the cards of rows first..last (from 1; 0 = to the end) on one PNG:
 * front and back side by side, the row number under each card, the track
 * texts masked unless showTracks.  A row that cannot be rendered is drawn
 * as a marked cell and added to problems.  False with why when no sheet
 * could be written (nothing to draw, too many cards, the file). */
bool WriteContactSheet(CardSource &source, std::size_t first, std::size_t last, bool showTracks,
                       const std::string &pngPath, std::vector<Problem> &problems,
                       std::string &error);

/* ---- The command line (tovira-batch.cpp, TovBatchCommands.cpp) ---- */

/* Everything the command line says, for every command. */
struct CommandLine {
    std::string command;  /* "check", "preview" or "print" */
    bool help = false;    /* --help: print the usage of command (or of all) and stop */
    bool version = false; /* --version */
    RunInputs inputs;
    /* -o NAME=VALUE, in order (print: job options; all: TrackN= formats) */
    std::vector<std::pair<std::string, std::string>> options;
    /* preview */
    std::string output;
    std::size_t firstRow = 1, lastRow = 0; /* --rows A-B; 0 = to the end */
    bool showTracks = false;
    /* print */
    std::vector<std::string> printers; /* --printer URI, in order */
    std::string journal;
    bool reprintFailed = false;
    bool keepGoing = false;
    bool json = false;
};

/* The usage lines of one command ("check", "preview", "print"), or of all
 * of them for any other name; for --help and after a usage error. */
std::string UsageText(const std::string &command);

/* Reads the arguments after the program's name; false with why (usage). */
bool ParseCommandLine(int argc, char **argv, CommandLine &line, std::string &error);

/* A problem as check and print report it: "DATA:LINE: row N, column \"C\": message"
 * (the row part only for a row's problem). */
std::string ProblemLine(const std::string &data, const Problem &problem);

/* The commands; each returns the program's exit status. */
int CommandCheck(const CommandLine &line);
int CommandPreview(const CommandLine &line);
int CommandPrint(const CommandLine &line); /* TovBatchRun.cpp */

} // namespace tovbatch

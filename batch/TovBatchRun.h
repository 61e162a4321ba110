/*
 * TovBatchRun.h - the print command's rules that need no printer: job
 * names, the job options it refuses, and the track formats that several
 * printers must agree on.
 */

#pragma once

#include "TovBatch.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovbatch
{

/* "card 12 of run 1a2b3c4d": which card, never whose. */
std::string JobName(std::size_t row, const std::string &token);

/* The -o options sent with every job (TrackN= formats are sent apart);
 * false and why for one that would print a card otherwise than once or
 * carry track data past the templates (copies, sides, TrackNData...). */
bool JobOptions(const std::vector<std::pair<std::string, std::string>> &given,
                std::vector<std::pair<std::string, std::string>> &options, std::string &error);

/* One printer's defaults for tracks 1 to 3 (unknown: the printer has none). */
struct PrinterTracks {
    std::string name; /* for messages */
    std::array<std::optional<TrackFormat>, 3> defaults;
};

/* The format each used track is recorded in when the command line leaves
 * it open: the printers' common default.  False and why when two printers
 * default a used track to different formats. */
bool AgreeTrackFormats(const std::vector<PrinterTracks> &printers, const std::array<bool, 3> &used,
                       const std::array<std::optional<TrackFormat>, 3> &given,
                       std::array<std::optional<TrackFormat>, 3> &agreed, std::string &error);

} // namespace tovbatch

/*
 * TovBatchInputs.cpp - a run's cards: the table, the design and the track
 * templates together, row after row.
 */

#include "TovBatch.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tovbatch
{

namespace
{

/* 'TableProblem()' - A reader's error ("line 5: ...", "line 3, field 2: ...")
 * as a problem of the run at that line of the data file. */
Problem TableProblem(const std::string &data, const std::string &error)
{
    Problem problem;
    if (error.rfind("line ", 0) == 0) {
        char *end = nullptr;
        unsigned long line = std::strtoul(error.c_str() + 5, &end, 10);
        if (end && (*end == ':' || *end == ',')) {
            problem.line = line;
            problem.message = error.substr(static_cast<std::size_t>(end - error.c_str()) + 2);
            return problem;
        }
    }
    problem.message = data + ": " + error;
    return problem;
}

} // namespace

struct CardSource::Impl {
    RunInputs inputs;
    CsvReader table;
    Design design;
    std::array<std::optional<TextTemplate>, 3> tracks;
    std::array<std::optional<TrackFormat>, 3> defaults; /* the printer's */
    bool open = false;
};

CardSource::CardSource() : impl(std::make_unique<Impl>()) {}
CardSource::~CardSource() = default;

/*
 * 'CardSource::Open()' - Opens the table, the design and the templates;
 * every problem found is kept, not just the first.
 */
bool CardSource::Open(const RunInputs &inputs, std::vector<Problem> &problems)
{
    impl = std::make_unique<Impl>();
    impl->inputs = inputs;
    std::string error;
    if (!impl->table.Open(inputs.data, error)) {
        problems.push_back(TableProblem(inputs.data, error));
        return false;
    }
    bool ok =
        impl->design.Load(inputs.front, inputs.back, inputs.data, impl->table.Columns(), problems);
    for (const auto &[track, text] : inputs.trackTemplates) {
        if (track < 1 || track > 3) {
            problems.push_back(
                {0, 0, "", "--track " + std::to_string(track) + ": the tracks are 1, 2 and 3"});
            ok = false;
            continue;
        }
        TextTemplate parsed;
        if (!parsed.Parse(text, impl->table.Columns(), error)) {
            problems.push_back({0, 0, "", "--track " + std::to_string(track) + ": " + error});
            ok = false;
            continue;
        }
        impl->tracks[static_cast<std::size_t>(track - 1)] = std::move(parsed);
    }
    impl->open = ok;
    return ok;
}

void CardSource::SetDefaultFormat(int track, TrackFormat format)
{
    if (track >= 1 && track <= 3) impl->defaults[static_cast<std::size_t>(track - 1)] = format;
}

TrackFormat CardSource::Format(int track) const
{
    static constexpr TrackFormat kDriver[] = {TrackFormat::Iso1, TrackFormat::Iso2,
                                              TrackFormat::Iso3};
    if (track < 1 || track > 3) return TrackFormat::Iso1;
    std::size_t i = static_cast<std::size_t>(track - 1);
    if (impl->inputs.trackFormats[i]) return *impl->inputs.trackFormats[i];
    if (impl->defaults[i]) return *impl->defaults[i];
    return kDriver[i];
}

namespace
{

/* 'TrackProblem()' - A track's text against its format, as a problem for
 * the row; the column is the template's when it uses just one. */
bool TrackProblem(const TextTemplate &track, int number, TrackFormat format, const Row &row,
                  Problem &problem)
{
    std::string text = track.Fill(row);
    std::string why = CheckTrackText(format, text);
    /* The text is no longer needed: do not leave it in freed memory. */
    std::fill(text.begin(), text.end(), '\0');
    if (why.empty()) return false;
    std::vector<std::string> columns = track.Columns();
    problem.row = row.number;
    problem.line = row.line;
    problem.column = columns.size() == 1 ? columns[0] : "";
    problem.message =
        "track " + std::to_string(number) + " (" + TrackFormatName(format) + ") " + why;
    return true;
}

} // namespace

/*
 * 'CardSource::CheckAll()' - Every row, checked without rendering.
 */
std::size_t CardSource::CheckAll(const std::function<void(const Problem &)> &report,
                                 std::size_t &bad)
{
    bad = 0;
    std::string error;
    if (!impl->open) {
        report({0, 0, "", "the run's inputs are not open"});
        return 0;
    }
    if (!impl->table.Rewind(error)) {
        report(TableProblem(impl->inputs.data, error));
        return 0;
    }
    std::size_t rows = 0;
    Row row;
    std::vector<Problem> problems;
    while (impl->table.Next(row, error)) {
        ++rows;
        problems.clear();
        impl->design.CheckRow(row, problems);
        if (row.fields.size() == impl->table.Columns().size()) {
            for (int t = 1; t <= 3; ++t) {
                const auto &track = impl->tracks[static_cast<std::size_t>(t - 1)];
                Problem problem;
                if (track && TrackProblem(*track, t, Format(t), row, problem))
                    problems.push_back(problem);
            }
        }
        if (!problems.empty()) ++bad;
        for (const Problem &problem : problems)
            report(problem);
    }
    if (!error.empty()) report(TableProblem(impl->inputs.data, error));
    impl->table.Rewind(error);
    return rows;
}

bool CardSource::Rewind(std::string &error)
{
    if (!impl->open) {
        error = "the run's inputs are not open";
        return false;
    }
    return impl->table.Rewind(error);
}

bool CardSource::NextRow(Row &row, std::string &error)
{
    if (!impl->open) {
        error = "the run's inputs are not open";
        return false;
    }
    return impl->table.Next(row, error);
}

/*
 * 'CardSource::MakeCard()' - A row's card: sides rendered, tracks filled
 * and checked.  Reads only what Open set, so threads may share it.
 */
bool CardSource::MakeCard(const Row &row, Card &card, std::string &error) const
{
    if (!impl->open) {
        error = "the run's inputs are not open";
        return false;
    }
    card.Wipe();
    if (!impl->design.Render(row, card, error)) return false;
    for (int t = 1; t <= 3; ++t) {
        const auto &track = impl->tracks[static_cast<std::size_t>(t - 1)];
        if (!track) continue;
        Problem problem;
        if (TrackProblem(*track, t, Format(t), row, problem)) {
            error = (problem.column.empty() ? "" : "column \"" + problem.column + "\": ") +
                    problem.message;
            card.Wipe();
            return false;
        }
        card.tracks[static_cast<std::size_t>(t - 1)] = track->Fill(row);
    }
    return true;
}

/*
 * 'Card::Wipe()' - Overwrites the track texts, then lets them go.
 */
void Card::Wipe()
{
    for (auto &track : tracks) {
        if (track) {
            volatile char *p = track->data();
            for (std::size_t i = 0; i < track->size(); ++i)
                p[i] = 0;
        }
        track.reset();
    }
}

/*
 * 'FileSha256()' - A file's SHA-256, read in pieces.
 */
std::string FileSha256(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
    unsigned char buffer[64 * 1024];
    std::size_t got = 0;
    bool failed = false;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        g_checksum_update(sum, buffer, got);
    failed = std::ferror(file) != 0;
    std::fclose(file);
    std::string hex = failed ? "" : g_checksum_get_string(sum);
    g_checksum_free(sum);
    return hex;
}

/*
 * 'CardSource::Fingerprint()' - The run's files and templates as one hash.
 */
std::string CardSource::Fingerprint() const
{
    const RunInputs &in = impl->inputs;
    std::string all = "front " + FileSha256(in.front) + "\nback " +
                      (in.back.empty() ? "-" : FileSha256(in.back)) + "\ndata " +
                      FileSha256(in.data) + "\n";
    for (int t = 1; t <= 3; ++t) {
        for (const auto &[track, text] : in.trackTemplates) {
            if (track == t)
                all += "track" + std::to_string(t) + " " + std::to_string(text.size()) + " " +
                       text + "\n";
        }
    }
    gchar *hex = g_compute_checksum_for_string(G_CHECKSUM_SHA256, all.data(),
                                               static_cast<gssize>(all.size()));
    std::string result = hex ? hex : "";
    g_free(hex);
    return result;
}

} // namespace tovbatch

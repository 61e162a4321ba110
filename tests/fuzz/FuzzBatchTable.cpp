/*
 * FuzzBatchTable.cpp - libFuzzer target: a table of people as tovira-batch
 * reads it.  The input's first line is a track template, the rest the CSV
 * text; every row is read, the template filled from it and the text checked
 * against each track format.  Nothing may crash, overflow or hang, and each
 * row's line must grow.
 */

#include "TovBatch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::size_t cut = input.find('\n');
    const std::string templ = cut == std::string::npos ? input : input.substr(0, cut);
    std::string table = cut == std::string::npos ? std::string() : input.substr(cut + 1);

    tovbatch::CsvReader reader;
    std::string error;
    if (!reader.OpenText(std::move(table), error)) return 0;
    tovbatch::TextTemplate track;
    const bool haveTemplate = track.Parse(templ, reader.Columns(), error);
    tovbatch::Row row;
    std::size_t lastLine = 0;
    for (int rows = 0; rows < 100000 && reader.Next(row, error); rows++) {
        if (row.line <= lastLine) std::abort();
        lastLine = row.line;
        if (!haveTemplate) continue;
        const std::string text = track.Fill(row);
        for (tovbatch::TrackFormat f : {tovbatch::TrackFormat::Iso1, tovbatch::TrackFormat::Iso2,
                                        tovbatch::TrackFormat::Iso3})
            (void)tovbatch::CheckTrackText(f, text);
    }
    return 0;
}

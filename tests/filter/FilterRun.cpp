/*
 * FilterRun.cpp - running the filter and tokenising its stream.
 */

#include "FilterRun.h"

#include <cstdio>
#include <cstdlib>

namespace tovtest
{

std::string filterPath()
{
    return TOV_FILTER_PATH;
}

RunResult runFilter(const FilterJob &job)
{
    const std::string dir = tempDir();
    const std::string raster = dir + "/job.ras";
    const std::string ppd = dir + "/job.ppd";
    // A separate flag is needed because an empty rawRaster is a valid job: zero bytes of input.
    if (job.useRawRaster)
        writeFile(raster, job.rawRaster);
    else
        writeRaster(raster, job.pages);
    RunOptions ro;
    if (job.withPpd) {
        writePpd(ppd, job.model, job.ppdDefaults);
        ro.env["PPD"] = ppd;
    } else {
        ro.env["PPD"] = "";
    }
    // The copies argument stays "1"; tests vary the copies through NumCopies in the page header.
    std::vector<std::string> argv = {filterPath(), "42", "user", "title", "1", job.options};
    if (job.rasterAsFile) {
        argv.push_back(raster);
    } else {
        ro.stdinFromFile = true;
        ro.stdinPath = raster;
    }
    RunResult r = run(argv, ro);
    // The files can go once run has returned, as the result holds the output as strings. A failed
    // removal only prints a note and leaves the result alone.
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", dir.c_str());
    return r;
}

/* Data size of a panel block by its number of levels, or 0 when unknown. */
static std::size_t panelDataSize(int levels)
{
    // A card is 1016 * 648 = 658368 dots, and each dot takes as many bits as the level count
    // needs: 2 levels need 1 bit, 658368 / 8 = 82296 bytes; 32 need 5 bits, 5 * 82296 = 411480; 64
    // need 6 and 128 need 7.
    switch (levels) {
    case 2: return 82296;
    case 32: return 411480;
    case 64: return 493776;
    case 128: return 576072;
    default: return 0;
    }
}

/*
 * Walks the stream; calls onPanel for each block and returns the tokens.
 */
static std::vector<std::string> walk(const std::string &out, std::vector<PanelBlock> *panels)
{
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < out.size()) {
        // Panel data may hold ESC or CR bytes, so a block is stepped over by size, not by
        // searching. The length check makes i + 4 to i + 6 readable.
        if (out[i] == '\x1b' && out.compare(i + 1, 3, "Db;") == 0 && i + 6 < out.size()) {
            char letter = out[i + 4];
            std::size_t semi = out.find(';', i + 6);
            // Without a closing semicolon levels is 0 and so is size; the size == 0 test below
            // then ends the walk before semi, which is npos, enters the arithmetic.
            int levels =
                semi == std::string::npos ? 0 : atoi(out.substr(i + 6, semi - i - 6).c_str());
            std::size_t size = panelDataSize(levels);
            if (out[i + 5] != ';' || size == 0 || semi + 1 + size >= out.size() ||
                out[semi + 1 + size] != '\r') {
                tokens.push_back("<garbage@" + std::to_string(i) + ">");
                return tokens;
            }
            std::string name = std::string(1, letter) + std::to_string(levels);
            tokens.push_back("<Db;" + std::string(1, letter) + ";" + std::to_string(levels) + ">");
            if (panels) panels->push_back({name, out.substr(semi + 1, size)});
            // For k with 2 levels: 8 header bytes, 82296 data bytes and the CR, so i moves on by
            // 82305.
            i = semi + 1 + size + 1;
        } else if (out[i] == '\x1b') {
            std::size_t cr = out.find('\r', i);
            if (cr == std::string::npos) {
                tokens.push_back("<garbage@" + std::to_string(i) + ">");
                return tokens;
            }
            tokens.push_back(escaped(out.substr(i, cr - i + 1)));
            i = cr + 1;
        } else if (out.size() - i == 64 && out.find_first_not_of('\0', i) == std::string::npos) {
            tokens.push_back("<filler>");
            i += 64;
        } else {
            tokens.push_back("<garbage@" + std::to_string(i) + ">");
            return tokens;
        }
    }
    return tokens;
}

std::vector<std::string> streamTokens(const std::string &out)
{
    return walk(out, nullptr);
}

std::vector<PanelBlock> panelBlocks(const std::string &out)
{
    std::vector<PanelBlock> panels;
    walk(out, &panels);
    return panels;
}

std::vector<std::string> tokensAfterSetup(const std::string &out)
{
    std::vector<std::string> t = streamTokens(out);
    // The ribbon command closes the set-up; rfind with position 0 is a prefix test. A stream
    // without a ribbon command and one with nothing after it both give an empty list.
    for (std::size_t i = 0; i < t.size(); i++)
        if (t[i].rfind("\\ePr;", 0) == 0)
            return std::vector<std::string>(t.begin() + long(i) + 1, t.end());
    return {};
}

int countLine(const RunResult &r, const std::string &line)
{
    int n = 0;
    for (const std::string &l : lines(r.err))
        if (l == line) n++;
    return n;
}

std::vector<std::string> defaultMagneticSetup()
{
    return {"\\ePmc;l\\r",        "\\ePmt;1;ISO1\\r", "\\ePmd;1;210 BPI\\r", "\\ePmt;2;ISO2\\r",
            "\\ePmd;2;75 BPI\\r", "\\ePmt;3;ISO3\\r", "\\ePmd;3;210 BPI\\r"};
}

} // namespace tovtest

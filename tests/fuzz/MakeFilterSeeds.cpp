/*
 * MakeFilterSeeds.cpp - writes the seed corpus of the filter job fuzzer:
 * small but valid jobs (options, PPD, raster) in the fuzzer's input layout.
 *
 * Usage: make_filter_seeds DIR
 */

#include "TovTestSupport.h"

#include <cstdio>
#include <string>

using namespace tovtest;

static void Seed(const std::string &dir, const char *name, const std::string &options,
                 const std::string &ppd, const std::vector<RasterPage> &pages, cups_mode_t mode)
{
    const std::string tmp = dir + "/.raster.tmp";
    std::string raster = writeRaster(tmp, pages, mode);
    std::remove(tmp.c_str());
    std::string input;
    input += char(0); /* the raster as it is */
    input += char(options.size());
    input += options;
    input += char(ppd.size() & 0xff);
    input += char(ppd.size() >> 8);
    input += ppd;
    input += raster;
    writeFile(dir + "/" + name, input);
}

/*
 * A seed whose raster the fuzzer generates from a description: sync choice,
 * page count, then per page ribbon, colour order, colour space, bits per
 * colour, bits per pixel choice (odd: from a table, 0x11 is 24), width, height (edge table
 * indexes), line length choice, flags, and the pixel byte count.
 */
static void GeneratedSeed(const std::string &dir, const char *name, const std::string &options,
                          const std::string &description)
{
    std::string input;
    input += char(1);
    input += char(options.size());
    input += options;
    input += char(0);
    input += char(0);
    input += description;
    writeFile(dir + "/" + name, input);
}

static std::string Ppd(const std::string &model, const std::string &extra = "")
{
    return "*PPD-Adobe: \"4.3\"\n*ModelName: \"" + model + "\"\n" + extra;
}

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "Usage: make_filter_seeds DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    auto stripes = [](unsigned x, unsigned y) {
        return (x % 3 == 0) ? 0u : ((x * 37 + y * 11) & 0xff) << 16 | (y * 5 & 0xff) << 8 | 0x40;
    };
    RasterPage osprey = patternPage(16, 8, stripes, "ymcko");
    snprintf(osprey.header.MediaType, sizeof osprey.header.MediaType, "Feeder1");
    Seed(dir, "colour-hight-blackpanel", "ColorSmooth=Hight BlackIn=All",
         Ppd("TOVIRA Osprey Card Printer",
             "*OpenUI *Brightness: PickOne\n*DefaultBrightness: 7\n*Brightness 7: \"\"\n"
             "*CloseUI: *Brightness\n"),
         {osprey}, CUPS_RASTER_WRITE_COMPRESSED);
    Seed(dir, "only-encode", "EjectCard=onlyenco Track1Data=ABC KeepCard=false", "",
         {solidPage(8, 8, 255, 255, 255)}, CUPS_RASTER_WRITE);
    Seed(dir, "two-sided-ko", "Sides=two-sided-long-edge OverlayBackPannel=SCI",
         Ppd("TOVIRA Heron Card Printer"),
         {patternPage(12, 10, stripes, "ko"), patternPage(12, 10, stripes, "ko")},
         CUPS_RASTER_WRITE);
    RasterPage card = solidPage(1016, 648, 255, 255, 255, "ymckos");
    card.header.NumCopies = 2;
    Seed(dir, "card-overlay-area",
         "OverlayPannel=OA TopCover=5 TopLeft=10 BottomCover=20 BottomRight=30 DetectAuto=0",
         Ppd("TOVIRA Marlin Card Printer"), {card}, CUPS_RASTER_WRITE_COMPRESSED);
    RasterPage portrait = solidPage(648, 1016, 0, 0, 0, "k");
    Seed(dir, "portrait-black-threshold", "TreatementK=LM orientation=portrait Soften=true",
         Ppd("TOVIRA Kestrel Card Printer"), {portrait}, CUPS_RASTER_WRITE_COMPRESSED);
    Seed(dir, "window-ymckok-two-sided", "Sides=two-sided ColorSmooth=VeryHight",
         Ppd("TOVIRA Marlin Card Printer"),
         {patternPage(20, 30, stripes, "ymckok"), patternPage(30, 20, stripes, "ymckok")},
         CUPS_RASTER_WRITE);
    /* A 16 x 16 chunky RGB page (edge index 5 is 16), exact lines, 768 pixel bytes. */
    GeneratedSeed(dir, "generated-chunky-rgb", "",
                  std::string("\x00\x00\x00\x00\x00\x03\x00\x05\x05\x00\x00\x00\x03\x00", 14) +
                      std::string(64, '\x7f'));
    /* Two pages: banded RGB with lines of 2 bytes, then a planar page of 2 GiB lines. */
    GeneratedSeed(dir, "generated-banded-short-then-planar-long", "Sides=two-sided",
                  std::string("\x00\x01"
                              "\x00\x01\x00\x03\x11\x0b\x08\x03\x02\x00\x40\x00\x00"
                              "\x00\x02\x00\x03\x11\x05\x05\x02\xf8\xff\xff\x7f\x00\x10\x00\x00",
                              31) +
                      std::string(64, '\x20'));
    return 0;
}

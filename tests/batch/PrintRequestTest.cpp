/*
 * PrintRequestTest.cpp - what the print command sends, without a printer:
 * each document format read back, the format chosen for a printer, the
 * Create-Job of each kind of printer, the job options it refuses, the
 * track formats that printers must agree on, and our PPDs told apart.
 */

#include "TovBatchDocument.h"
#include "TovBatchIpp.h"
#include "TovBatchRun.h"
#include "TovTestSupport.h"

#include <cairo.h>
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tovbatch;

namespace
{

/* A side whose every pixel differs from its neighbours: rows and columns
 * that are swapped, shifted or dropped show. */
SideImage Side(int width, int height, int seed)
{
    SideImage side;
    side.width = width;
    side.height = height;
    side.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < side.rgb.size(); ++i)
        side.rgb[i] = static_cast<unsigned char>((i * 7 + i / 3061 + seed * 13) % 251);
    return side;
}

Card TwoSided()
{
    Card card;
    card.front = Side(1016, 648, 1);
    card.back = Side(1016, 648, 2);
    return card;
}

struct Reading {
    const std::string *data;
    std::size_t at = 0;
};

ssize_t ReadDocument(void *ctx, unsigned char *buffer, size_t length)
{
    Reading *reading = static_cast<Reading *>(ctx);
    std::size_t n = std::min(length, reading->data->size() - reading->at);
    std::memcpy(buffer, reading->data->data() + reading->at, n);
    reading->at += n;
    return static_cast<ssize_t>(n);
}

/* The pages of a PWG raster document, as libcups reads them. */
std::vector<std::pair<cups_page_header2_t, std::vector<unsigned char>>>
ReadPwg(const std::string &document)
{
    std::vector<std::pair<cups_page_header2_t, std::vector<unsigned char>>> pages;
    Reading reading{&document};
    cups_raster_t *raster = cupsRasterOpenIO(ReadDocument, &reading, CUPS_RASTER_READ);
    if (!raster) return pages;
    cups_page_header2_t header;
    while (cupsRasterReadHeader2(raster, &header)) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(header.cupsBytesPerLine) *
                                          header.cupsHeight);
        for (unsigned y = 0; y < header.cupsHeight; ++y)
            if (cupsRasterReadPixels(raster, pixels.data() + y * header.cupsBytesPerLine,
                                     header.cupsBytesPerLine) != header.cupsBytesPerLine)
                return pages;
        pages.emplace_back(header, std::move(pixels));
    }
    cupsRasterClose(raster);
    return pages;
}

TEST(Document, PwgRasterHoldsEachSideAsItIs)
{
    for (bool portrait : {false, true}) {
        SCOPED_TRACE(portrait ? "portrait" : "landscape");
        Card card = TwoSided();
        if (portrait) {
            card.front = Side(648, 1016, 3);
            card.back = Side(648, 1016, 4);
        }
        std::string document, error;
        ASSERT_TRUE(EncodeCard(card, kPwgRaster, document, error)) << error;
        EXPECT_EQ(document.compare(0, 4, "RaS2"), 0);
        auto pages = ReadPwg(document);
        ASSERT_EQ(pages.size(), 2u);
        for (int p = 0; p < 2; ++p) {
            const cups_page_header2_t &h = pages[static_cast<std::size_t>(p)].first;
            const SideImage &side = p == 0 ? card.front : *card.back;
            EXPECT_EQ(h.cupsWidth, static_cast<unsigned>(side.width));
            EXPECT_EQ(h.cupsHeight, static_cast<unsigned>(side.height));
            EXPECT_EQ(h.cupsBitsPerPixel, 24u);
            EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_SRGB);
            EXPECT_EQ(h.HWResolution[0], 300u);
            EXPECT_EQ(h.HWResolution[1], 300u);
            EXPECT_EQ(h.Duplex, 1u);
            EXPECT_EQ(h.cupsInteger[CUPS_RASTER_PWG_TotalPageCount], 2u);
            EXPECT_STREQ(h.cupsPageSizeName, "om_cr80_54.87x86.03mm");
            EXPECT_EQ(h.PageSize[0], portrait ? 156u : 244u);
            EXPECT_TRUE(pages[static_cast<std::size_t>(p)].second == side.rgb);
        }
    }
}

TEST(Document, PngHoldsTheFront)
{
    Card card;
    card.front = Side(1016, 648, 5);
    std::string document, error;
    ASSERT_TRUE(EncodeCard(card, kPng, document, error)) << error;
    Reading reading{&document};
    cairo_surface_t *png = cairo_image_surface_create_from_png_stream(
        [](void *ctx, unsigned char *data, unsigned int length) {
            return ReadDocument(ctx, data, length) == static_cast<ssize_t>(length)
                       ? CAIRO_STATUS_SUCCESS
                       : CAIRO_STATUS_READ_ERROR;
        },
        &reading);
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(png), 1016);
    ASSERT_EQ(cairo_image_surface_get_height(png), 648);
    const unsigned char *data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    std::size_t differ = 0;
    for (int y = 0; y < 648; ++y)
        for (int x = 0; x < 1016; ++x) {
            std::uint32_t v;
            std::memcpy(&v, data + y * stride + x * 4, 4);
            const unsigned char *rgb =
                &card.front.rgb[(static_cast<std::size_t>(y) * 1016 + x) * 3];
            differ +=
                ((v >> 16) & 0xff) != rgb[0] || ((v >> 8) & 0xff) != rgb[1] || (v & 0xff) != rgb[2];
        }
    cairo_surface_destroy(png);
    EXPECT_EQ(differ, 0u);

    /* One picture cannot carry a back. */
    document.clear();
    EXPECT_FALSE(EncodeCard(TwoSided(), kPng, document, error));
}

TEST(Document, PdfHasACardSizedPageASide)
{
    std::string document, error;
    ASSERT_TRUE(EncodeCard(TwoSided(), kPdf, document, error)) << error;
    EXPECT_EQ(document.compare(0, 5, "%PDF-"), 0);
    std::size_t pages = 0;
    for (std::size_t at = 0; (at = document.find("/Type /Page\n", at)) != std::string::npos; ++at)
        ++pages;
    if (pages == 0)
        for (std::size_t at = 0; (at = document.find("/Type /Page ", at)) != std::string::npos;
             ++at)
            ++pages;
    EXPECT_EQ(pages, 2u);
    EXPECT_NE(document.find("243.84 155.52"), std::string::npos);
}

TEST(Document, RefusesSidesThatAreNotACard)
{
    struct Bad {
        const char *name;
        SideImage side;
    };
    SideImage shortPixels = Side(1016, 648, 1);
    shortPixels.rgb.pop_back();
    const Bad cases[] = {{"too small", Side(100, 60, 1)},
                         {"square", Side(1016, 1016, 1)},
                         {"pixels missing", shortPixels},
                         {"empty", SideImage{}}};
    for (const Bad &c : cases)
        for (const char *format : {kPwgRaster, kPng, kPdf}) {
            SCOPED_TRACE(std::string(c.name) + " as " + format);
            Card card;
            card.front = c.side;
            std::string document, error;
            EXPECT_FALSE(EncodeCard(card, format, document, error));
            EXPECT_NE(error.find("front"), std::string::npos) << error;
        }
    Card card;
    card.front = Side(1016, 648, 1);
    std::string document, error;
    EXPECT_FALSE(EncodeCard(card, "image/jpeg", document, error));
}

TEST(Document, FormatIsTheFirstThePrinterTakes)
{
    struct Case {
        std::vector<std::string> supported;
        bool twoSided;
        std::string chosen;
    };
    const Case cases[] = {
        {{"application/pdf", "image/png", "image/pwg-raster"}, false, kPwgRaster},
        {{"application/pdf", "image/png", "image/pwg-raster"}, true, kPwgRaster},
        {{"application/pdf", "image/png"}, false, kPng},
        {{"application/pdf", "image/png"}, true, kPdf},
        {{"image/png"}, true, ""},
        {{"image/jpeg", "image/urf"}, false, ""},
        {{}, false, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChooseFormat(c.supported, c.twoSided), c.chosen);
}

/* ---- Create-Job ---- */

std::string Value(ipp_t *request, const char *name, ipp_tag_t *tag = nullptr)
{
    ipp_attribute_t *attr = ippFindAttribute(request, name, IPP_TAG_ZERO);
    if (!attr) return "(none)";
    if (tag) *tag = ippGetValueTag(attr);
    if (ippGetValueTag(attr) == IPP_TAG_STRING) {
        int length = 0;
        const void *data = ippGetOctetString(attr, 0, &length);
        return std::string(static_cast<const char *>(data), static_cast<std::size_t>(length));
    }
    char text[1024];
    ippAttributeString(attr, text, sizeof text);
    return text;
}

TEST(CreateJob, CarriesTheTracksTheWayThePrinterTakesThem)
{
    std::array<std::optional<std::string>, 3> tracks{std::nullopt, std::string(";1234567=89?"),
                                                     std::string("0042")};
    JobTicket ticket;
    ticket.name = "card 7 of run 0a1b2c3d";
    ticket.user = "operator";
    ticket.twoSided = true;
    ticket.options = {{"tovira-ribbon", "ymcko"}, {"print-quality", "high"}};
    ticket.trackFormats[2] = TrackFormat::Iso2;
    ticket.tracks = &tracks;

    ipp_t *app = NewCreateJob("ipp://h/ipp/print/p", PrinterKind::App, ticket);
    ipp_tag_t tag = IPP_TAG_ZERO;
    EXPECT_EQ(Value(app, "tovira-track2-data", &tag), ";1234567=89?");
    EXPECT_EQ(tag, IPP_TAG_STRING);
    EXPECT_EQ(Value(app, "tovira-track3-data"), "0042");
    EXPECT_EQ(Value(app, "tovira-track1-data"), "(none)");
    EXPECT_EQ(Value(app, "tovira-track3-format"), "iso2");
    EXPECT_EQ(Value(app, "Track2Data"), "(none)");
    EXPECT_EQ(Value(app, "job-name"), "card 7 of run 0a1b2c3d");
    EXPECT_EQ(Value(app, "requesting-user-name"), "operator");
    EXPECT_EQ(Value(app, "sides"), "two-sided-long-edge");
    EXPECT_EQ(Value(app, "tovira-ribbon"), "ymcko");
    EXPECT_EQ(Value(app, "print-quality"), "high");
    WipeRequest(app);

    ipp_t *cups = NewCreateJob("ipp://h/printers/q", PrinterKind::Cups, ticket);
    EXPECT_EQ(Value(cups, "Track2Data", &tag), ";1234567=89?");
    EXPECT_EQ(tag, IPP_TAG_TEXT);
    EXPECT_EQ(Value(cups, "Track3Data"), "0042");
    EXPECT_EQ(Value(cups, "Track3"), "ISO2");
    EXPECT_EQ(Value(cups, "tovira-track2-data"), "(none)");
    WipeRequest(cups);

    ipp_t *other = NewCreateJob("ipp://h/ipp/print", PrinterKind::Other, ticket);
    for (const char *name : {"tovira-track2-data", "Track2Data", "Track3", "tovira-track3-format"})
        EXPECT_EQ(Value(other, name), "(none)") << name;
    ticket.twoSided = false;
    WipeRequest(other);
    ipp_t *oneSided = NewCreateJob("ipp://h/ipp/print", PrinterKind::Other, ticket);
    EXPECT_EQ(Value(oneSided, "sides"), "one-sided");
    WipeRequest(oneSided);
}

TEST(CreateJob, NamesTheCardNotThePerson)
{
    EXPECT_EQ(JobName(12, "0a1b2c3d"), "card 12 of run 0a1b2c3d");
}

TEST(JobOptions, RefusesWhatWouldPrintACardTwiceOrCarryTrackData)
{
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> given;
        bool taken;
    };
    const Case cases[] = {
        {"ribbon and quality", {{"tovira-ribbon", "ymcko"}, {"print-quality", "high"}}, true},
        {"PPD option names", {{"MediaColor", "ko"}, {"Coercivity", "HiCo"}}, true},
        {"copies", {{"copies", "2"}}, false},
        {"copies in capitals", {{"Copies", "2"}}, false},
        {"sides", {{"sides", "one-sided"}}, false},
        {"job name", {{"job-name", "x"}}, false},
        {"document format", {{"document-format", "image/png"}}, false},
        {"user", {{"requesting-user-name", "root"}}, false},
        {"filter's track data", {{"Track2Data", "1234"}}, false},
        {"app's track data", {{"tovira-track1-data", "AB"}}, false},
        {"app's track format", {{"tovira-track1-format", "iso2"}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, std::string>> options;
        std::string error;
        EXPECT_EQ(JobOptions(c.given, options, error), c.taken) << error;
        if (c.taken)
            EXPECT_EQ(options, c.given);
        else
            EXPECT_NE(error.find(c.given[0].first), std::string::npos) << error;
    }
    /* TrackN= formats go apart, as each printer names them. */
    std::vector<std::pair<std::string, std::string>> options;
    std::string error;
    ASSERT_TRUE(JobOptions({{"Track2", "ISO3"}, {"MediaColor", "ko"}}, options, error));
    EXPECT_EQ(options, (std::vector<std::pair<std::string, std::string>>{{"MediaColor", "ko"}}));
}

TEST(TrackFormats, PrintersMustAgreeOnEachUsedTrack)
{
    using F = TrackFormat;
    const std::array<bool, 3> two{false, true, false};
    std::array<std::optional<F>, 3> none{}, agreed;
    std::string error;

    const PrinterTracks iso2{"a", {F::Iso1, F::Iso2, F::Iso3}};
    const PrinterTracks iso3{"b", {F::Iso1, F::Iso3, F::Iso3}};
    const PrinterTracks silent{"c", {}};

    ASSERT_TRUE(AgreeTrackFormats({iso2, iso2, silent}, two, none, agreed, error)) << error;
    EXPECT_EQ(agreed[1], F::Iso2);
    EXPECT_FALSE(agreed[0]); /* an unused track needs no agreement */

    EXPECT_FALSE(AgreeTrackFormats({iso2, iso3}, two, none, agreed, error));
    EXPECT_NE(error.find("track 2"), std::string::npos) << error;
    EXPECT_NE(error.find("-o Track2="), std::string::npos) << error;

    /* Unused tracks may differ; the command line settles a used one. */
    EXPECT_TRUE(AgreeTrackFormats({iso2, iso3}, {true, false, true}, none, agreed, error));
    std::array<std::optional<F>, 3> given{std::nullopt, F::Iso1, std::nullopt};
    EXPECT_TRUE(AgreeTrackFormats({iso2, iso3}, two, given, agreed, error));
    EXPECT_FALSE(agreed[1]);

    ASSERT_TRUE(AgreeTrackFormats({silent}, two, none, agreed, error));
    EXPECT_FALSE(agreed[1]);
}

/* ---- Printers told apart ---- */

TEST(Ppd, OursIsKnownWithItsTrackDefaults)
{
    const std::string ppd = tovtest::readFile(std::string(TOVBATCH_PPD_DIR) + "/tovmarl.ppd");
    ASSERT_FALSE(ppd.empty());
    EXPECT_TRUE(PpdIsTovira(ppd));
    auto defaults = PpdTrackDefaults(ppd);
    EXPECT_EQ(defaults[0], TrackFormat::Iso1);
    EXPECT_EQ(defaults[1], TrackFormat::Iso2);
    EXPECT_EQ(defaults[2], TrackFormat::Iso3);

    std::string changed = ppd;
    std::size_t at = changed.find("*DefaultTrack2: ISO2");
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, 20, "*DefaultTrack2: ISO3");
    EXPECT_EQ(PpdTrackDefaults(changed)[1], TrackFormat::Iso3);

    const std::string driverless = "*PPD-Adobe: \"4.3\"\n*Manufacturer: \"TOVIRA\"\n"
                                   "*cupsFilter2: \"image/pwg-raster image/pwg-raster 0 -\"\n";
    EXPECT_FALSE(PpdIsTovira(driverless));
    const std::string another = "*PPD-Adobe: \"4.3\"\n*Manufacturer: \"Other\"\n"
                                "*cupsFilter: \"application/vnd.cups-raster 0 rastertotovira\"\n";
    EXPECT_FALSE(PpdIsTovira(another));
}

TEST(Uri, MessagesShowNoPassword)
{
    EXPECT_EQ(ShownUri("ipp://op:secret@host:631/printers/q"), "ipp://host:631/printers/q");
    EXPECT_EQ(ShownUri("ipps://host/ipp/print/a@b"), "ipps://host/ipp/print/a@b");
    EXPECT_EQ(ShownUri("ipp://host/x"), "ipp://host/x");
}

} // namespace

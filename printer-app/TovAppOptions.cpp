/*
 * TovAppOptions.cpp - driver data from the model's PPD, and the filter
 * options of a job from its IPP attributes.
 */

#include "TovAppOptions.h"
#include "TovAppTracks.h"
#include "TovAppValues.h"

#include <cups/ppd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#ifndef TOVIRA_APP_PPD_DIR
// An environment variable of the same name, read in TovAppPpdPath(), takes precedence over this
// path at run time.
#define TOVIRA_APP_PPD_DIR "/usr/share/ppd/tovira"
#endif
#ifndef TOVIRA_APP_FILTER
#define TOVIRA_APP_FILTER "/usr/lib/cups/filter/rastertotovira"
#endif

/* The filter options as vendor attributes.  Every choice list and default
   comes from the model's PPD; the densities are not PPD options (their
   values hold a space) and have built-in choices. */
const TovVendorOption kTovVendorOptions[] = {
    {"tovira-ribbon", "MediaColor", false, "ymcko", nullptr},
    {"tovira-card-action", "EjectCard", false, "none", nullptr},
    {"tovira-brightness", "Brightness", true, "10", nullptr},
    {"tovira-contrast", "Contrast", true, "10", nullptr},
    {"tovira-soften", "Soften", false, "false", nullptr},
    {"tovira-colour-start", "DetectAuto", true, "0", nullptr},
    {"tovira-start-distance", "StartDist", true, "0", nullptr},
    {"tovira-black", "BlackIn", false, "none", nullptr},
    {"tovira-black-conversion", "TreatementK", false, "ge", nullptr},
    {"tovira-black-quality", "QualityK", true, "0", nullptr},
    {"tovira-black-sensitivity", "SensibilityK", true, "10", nullptr},
    {"tovira-overlay-front", "OverlayPannel", false, "fo", nullptr},
    {"tovira-overlay-back", "OverlayBackPannel", false, "fo", nullptr},
    {"tovira-overlay-sensitivity", "SensibilityO", true, "10", nullptr},
    {"tovira-area-top", "TopCover", true, "0", nullptr},
    {"tovira-area-left", "TopLeft", true, "0", nullptr},
    {"tovira-area-bottom", "BottomCover", true, "0", nullptr},
    {"tovira-area-right", "BottomRight", true, "0", nullptr},
    {"tovira-window-top", "TopWCover", true, "0", nullptr},
    {"tovira-window-left", "TopWLeft", true, "0", nullptr},
    {"tovira-window-bottom", "BottomWCover", true, "0", nullptr},
    {"tovira-window-right", "BottomWRight", true, "0", nullptr},
    {"tovira-coercivity", "Coercivity", false, "loco", nullptr},
    {"tovira-track1-format", "Track1", false, "iso1", nullptr},
    {"tovira-track2-format", "Track2", false, "iso2", nullptr},
    {"tovira-track3-format", "Track3", false, "iso3", nullptr},
    {"tovira-track1-density", "Density1", false, "210bpi", "210bpi,75bpi"},
    {"tovira-track2-density", "Density2", false, "75bpi", "210bpi,75bpi"},
    {"tovira-track3-density", "Density3", false, "210bpi", "210bpi,75bpi"},
    {"tovira-keep-card", "KeepCard", false, "true", nullptr},
};
// The count is worked out here because the header declares the table without a size, so sizeof
// cannot be applied to it from other files.
const int kTovNumVendorOptions =
    static_cast<int>(sizeof(kTovVendorOptions) / sizeof(kTovVendorOptions[0]));
// TovAppFillDriver() stores one vendor name per row without checking a bound, so a table that
// outgrows PAPPL's array has to fail at build time.
static_assert(sizeof(kTovVendorOptions) / sizeof(kTovVendorOptions[0]) <= PAPPL_MAX_VENDOR);

// Index 0 is track 1. kTovTrackOptions follows the same order, and TovAppJobOptions() uses that
// index for the track data too, so the entries must not be reordered.
const char *const kTovTrackAttrs[3] = {"tovira-track1-data", "tovira-track2-data",
                                       "tovira-track3-data"};
const char *const kTovTrackOptions[3] = {"Track1Data", "Track2Data", "Track3Data"};

/* The card: 648 x 1016 dots at 300 dpi (the PPD's 155.52 x 243.84 points);
   the size in hundredths of millimetres gives exactly that raster. */
static const char kCardMedia[] = "om_cr80_54.87x86.03mm";
// Dots are hundredths of a millimetre times 300 / 2540. 5487 gives 648.07 and 8603 gives 1016.10,
// which cut down to 648 and 1016. One hundredth less would give 647.95 and 1015.98, and lose a dot
// when cut.
static constexpr int kCardWidth = 5487;
static constexpr int kCardLength = 8603;

/* Colour depth (ColorSmooth) from print-quality. */
static const struct {
    // The table is read both ways: from the PPD's default choice to a quality when the driver is
    // filled, and from a job's quality to the choice when its options are built.
    ipp_quality_t quality;
    const char *choice;
} kQualities[] = {
    {IPP_QUALITY_DRAFT, "Classic"}, {IPP_QUALITY_NORMAL, "Hight"}, {IPP_QUALITY_HIGH, "VeryHight"}};

/*
 * 'TovAppPpdPath()' - The model's PPD.
 */

std::string TovAppPpdPath(const TovAppModel &model)
{
    // An empty variable counts as unset; otherwise the PPD would be looked for in the root
    // directory.
    const char *dir = getenv("TOVIRA_APP_PPD_DIR");
    std::string path = dir && *dir ? dir : TOVIRA_APP_PPD_DIR;
    return path + "/" + model.ppdFile;
}

/*
 * 'TovAppFilterPath()' - The filter program.
 */

std::string TovAppFilterPath()
{
    // As with the PPD directory, an empty variable selects the built-in path.
    const char *path = getenv("TOVIRA_APP_FILTER");
    return path && *path ? path : TOVIRA_APP_FILTER;
}

// PPD choices are in mixed case, while IPP keywords are lower case. VendorValue() does not restore
// the case, so a vendor choice goes to the filter in the lower-case form advertised here.
static std::string Lower(const char *text)
{
    std::string s = text ? text : "";
    // The cast to unsigned char is needed because tolower() is undefined for negative values other
    // than EOF, which a plain char above 0x7f can be.
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

/*
 * 'AddVendorAttribute()' - The -supported and -default values of one vendor
 * attribute, from the PPD option of the same keyword or the built-in list.
 */

static void AddVendorAttribute(ipp_t *attrs, ppd_file_t *ppd, const TovVendorOption &opt)
{
    std::string supported = std::string(opt.attr) + "-supported";
    std::string deflt = std::string(opt.attr) + "-default";
    // Null when the PPD does not declare the keyword; the built-in values are used then.
    ppd_option_t *option = ppdFindOption(ppd, opt.keyword);
    if (opt.integer) {
        // The bounds start crossed, so that lo > hi afterwards means no choice was seen.
        int lo = INT_MAX, hi = INT_MIN;
        if (option)
            for (int i = 0; i < option->num_choices; i++) {
                // atoi() reads a choice without leading digits as 0, which brings 0 into the
                // range.
                int v = atoi(option->choices[i].choice);
                lo = std::min(lo, v), hi = std::max(hi, v);
            }
        // Without choices the range shrinks to the built-in default: tovira-brightness would be
        // offered as 10 to 10.
        if (lo > hi) lo = hi = atoi(opt.builtin);
        // A range is advertised and not the list itself, so choices of 0, 5 and 10 become 0 to 10,
        // and 7 lies within it.
        ippAddRange(attrs, IPP_TAG_PRINTER, supported.c_str(), lo, hi);
        ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, deflt.c_str(),
                      option ? atoi(option->defchoice) : atoi(opt.builtin));
        return;
    }
    std::vector<std::string> values;
    // Stays in force unless the PPD declares the option.
    std::string def = opt.builtin;
    if (option) {
        for (int i = 0; i < option->num_choices; i++)
            values.push_back(Lower(option->choices[i].choice));
        def = Lower(option->defchoice);
    } else if (opt.builtinSet) {
        std::string set = opt.builtinSet;
        // Splits at the commas. For "210bpi,75bpi" the first item runs from 0 to 6, the second
        // from 7 to 12, and start = 13 ends the loop. Because the test is <=, a list ending in a
        // comma would yield an empty last item.
        for (std::size_t start = 0; start <= set.size();) {
            std::size_t end = set.find(',', start);
            if (end == std::string::npos) end = set.size();
            values.push_back(set.substr(start, end - start));
            start = end + 1;
        }
    } else {
        // With neither a PPD option nor a built-in list, the default is the one supported value.
        values.push_back(def);
    }
    // These pointers lead into 'values', so they are collected after the list is complete; a later
    // push_back() could move the strings. ippAddStrings() copies the text, so both vectors may go
    // when the function returns.
    std::vector<const char *> ptrs;
    for (const std::string &v : values)
        ptrs.push_back(v.c_str());
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                  static_cast<int>(ptrs.size()), nullptr, ptrs.data());
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, deflt.c_str(), nullptr, def.c_str());
}

// The result points into the PPD's own memory and is valid until ppdClose(). It is null when the
// PPD has no such option.
static const char *PpdDefault(ppd_file_t *ppd, const char *keyword)
{
    ppd_option_t *option = ppdFindOption(ppd, keyword);
    return option ? option->defchoice : nullptr;
}

/*
 * 'TovAppFillDriver()' - The driver data of one model.
 */

bool TovAppFillDriver(pappl_system_t *system, const TovAppModel &model,
                      pappl_pr_driver_data_t *data, ipp_t **attrs)
{
    std::string ppdPath = TovAppPpdPath(model);
    ppd_file_t *ppd = ppdOpenFile(ppdPath.c_str());
    if (!ppd) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Cannot read the PPD \"%s\" of the %s: %s",
                 ppdPath.c_str(), model.modelName, ppdErrorString(ppdLastError(nullptr)));
        return false;
    }

    data->printfile_cb = TovAppPrintFile;
    data->rstartjob_cb = TovAppStartJob;
    data->rstartpage_cb = TovAppStartPage;
    data->rwriteline_cb = TovAppWriteLine;
    data->rendpage_cb = TovAppEndPage;
    data->rendjob_cb = TovAppEndJob;
    data->identify_cb = TovAppIdentify;
    data->status_cb = nullptr;
    data->testpage_cb = nullptr;

    /* CUPS raster in the filter's own form goes to the filter unchanged. */
    data->format = "application/vnd.cups-raster";
    strncpy(data->make_and_model, model.modelName, sizeof(data->make_and_model) - 1);
    data->ppm = 2;
    data->ppm_color = 2;
    data->kind = PAPPL_KIND_POSTCARD;
    data->has_supplies = false;
    data->input_face_up = true;
    data->output_face_up = true;
    data->orient_default = IPP_ORIENT_NONE;
    /* Monochrome is accepted (CUPS asks for it on its own); the filter takes
       RGB pages whatever the mode, and the ribbon decides what is printed. */
    data->color_supported =
        PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_COLOR;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SRGB_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_SRGB_8;
    data->duplex = PAPPL_DUPLEX_NORMAL;
    data->sides_supported =
        PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->finishings = PAPPL_FINISHINGS_NONE;
    data->num_resolution = 1;
    data->x_resolution[0] = data->y_resolution[0] = 300;
    data->x_default = data->y_default = 300;
    data->borderless = true;
    data->left_right = data->bottom_top = 0;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

    /* The colour depth: the PPD's default ColorSmooth gives print-quality-default. */
    data->quality_default = IPP_QUALITY_DRAFT;
    if (const char *smooth = PpdDefault(ppd, "ColorSmooth"))
        for (const auto &q : kQualities)
            if (!strcasecmp(q.choice, smooth)) data->quality_default = q.quality;

    /* One card, CR-80 at 300 dpi; either orientation is a page of this size. */
    data->num_media = 1;
    data->media[0] = kCardMedia;
    pappl_media_col_t card{};
    card.size_width = kCardWidth;
    card.size_length = kCardLength;
    strncpy(card.size_name, kCardMedia, sizeof(card.size_name) - 1);
    strncpy(card.type, "cardstock", sizeof(card.type) - 1);

    /* Card inputs. */
    const std::span<const TovModelChoice> inputs = model.inputs;
    const char *defInput = PpdDefault(ppd, "MediaType");
    data->num_source = 0;
    for (const TovModelChoice &in : inputs) {
        if (data->num_source >= PAPPL_MAX_SOURCE) break;
        data->source[data->num_source] = in.ipp;
        data->media_ready[data->num_source] = card;
        strncpy(data->media_ready[data->num_source].source, in.ipp, sizeof(card.source) - 1);
        data->num_source++;
    }
    data->media_default = data->media_ready[0];
    if (defInput)
        for (int i = 0; i < data->num_source; i++)
            if (inputs[i].choice && !strcasecmp(inputs[i].choice, defInput))
                data->media_default = data->media_ready[i];
    data->num_type = 1;
    data->type[0] = "cardstock";

    /* Card outputs. */
    const char *defOutput = PpdDefault(ppd, "OutputType");
    data->num_bin = 0;
    data->bin_default = 0;
    for (const TovModelChoice &out : model.outputs) {
        if (data->num_bin >= PAPPL_MAX_BIN) break;
        if (defOutput && out.choice && !strcasecmp(out.choice, defOutput))
            data->bin_default = data->num_bin;
        data->bin[data->num_bin++] = out.ipp;
    }

    /* The other filter options. */
    if (!*attrs) *attrs = ippNew();
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    data->num_vendor = 0;
    for (int i = 0; i < kTovNumVendorOptions; i++) {
        data->vendor[data->num_vendor++] = kTovVendorOptions[i].attr;
        AddVendorAttribute(*attrs, ppd, kTovVendorOptions[i]);
    }
    ppdClose(ppd);
    return true;
}

/*
 * 'VendorValue()' - A filter option's value from its vendor attribute's text.
 */

static std::string VendorValue(const TovVendorOption &opt, const char *value)
{
    std::string v = value ? value : "";
    // The prefix covers Density1 to Density3. A space cannot stand in an IPP keyword, so the
    // advertised form has none and it is put back here.
    if (!strncmp(opt.keyword, "Density", 7)) {
        /* "210bpi" is the filter's "210 bpi". */
        std::size_t pos = v.find("bpi");
        // "75bpi" has pos = 2 and becomes "75 bpi". A value that already has the space, or that
        // starts with "bpi", is left alone.
        if (pos != std::string::npos && pos > 0 && v[pos - 1] != ' ') v.insert(pos, " ");
    }
    return v;
}

static const char *MapChoice(std::span<const TovModelChoice> map, const char *ipp)
{
    for (const TovModelChoice &c : map)
        if (ipp && !strcmp(c.ipp, ipp)) return c.choice;
    return nullptr;
}

/*
 * 'TovAppJobOptions()' - The filter options of a job.  Each option is the
 * job's own attribute or, when the job has none, the printer's default as
 * it stands now (PAPPL's print options leave the defaults of the vendor
 * attributes out, and give a one-page document one side).  Every value is
 * checked again here, so a value that slipped past the request checks
 * fails the job instead of reaching the filter.
 */

std::vector<TovFilterOption> TovAppJobOptions(pappl_job_t *job, const pappl_pr_options_t *options,
                                              const TovAppModel &model, std::string &error)
{
    std::vector<TovFilterOption> out;
    pappl_printer_t *printer = papplJobGetPrinter(job);
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    ipp_t *driverAttrs = papplPrinterGetDriverAttributes(printer);

    /* Standard attributes. */
    std::string sides = TovAppValueText(papplJobGetAttribute(job, "sides"));
    if (sides.empty()) sides = TovAppSidesKeyword(data.sides_default);
    pappl_sides_t checked;
    if (!TovAppSidesValue(sides, checked))
        error = "sides \"" + sides + "\" is not one of its values";
    out.push_back({"sides", sides});
    if (ipp_attribute_t *orient = papplJobGetAttribute(job, "orientation-requested")) {
        switch (ippGetInteger(orient, 0)) {
        case IPP_ORIENT_PORTRAIT: out.push_back({"orientation", "portrait"}); break;
        case IPP_ORIENT_LANDSCAPE: out.push_back({"orientation", "landscape"}); break;
        case IPP_ORIENT_REVERSE_LANDSCAPE:
            out.push_back({"orientation", "reverse-landscape"});
            break;
        case IPP_ORIENT_REVERSE_PORTRAIT: out.push_back({"orientation", "reverse-portrait"}); break;
        default: break;
        }
    }
    ipp_quality_t quality = data.quality_default;
    if (ipp_attribute_t *q = papplJobGetAttribute(job, "print-quality"))
        quality = static_cast<ipp_quality_t>(ippGetInteger(q, 0));
    for (const auto &q : kQualities)
        if (q.quality == quality) out.push_back({"ColorSmooth", q.choice});
    /* media-source comes in the job's media-col; PAPPL's options hold it, or
       the printer's default media when the job gives none. */
    std::string source = options->media.source;
    if (!papplJobGetAttribute(job, "media-col")) source = data.media_default.source;
    if (const char *in = MapChoice(model.inputs, source.c_str())) out.push_back({"MediaType", in});
    std::string bin = TovAppValueText(papplJobGetAttribute(job, "output-bin"));
    if (bin.empty() && data.bin_default >= 0 && data.bin_default < data.num_bin)
        bin = data.bin[data.bin_default];
    if (const char *choice = MapChoice(model.outputs, bin.c_str()))
        out.push_back({"OutputType", choice});

    /* Vendor attributes: the job's value or the printer's default. */
    for (int j = 0; j < kTovNumVendorOptions; j++) {
        const TovVendorOption &opt = kTovVendorOptions[j];
        std::string value = TovAppValueText(papplJobGetAttribute(job, opt.attr));
        if (value.empty() && !papplJobGetAttribute(job, opt.attr)) {
            std::string name = std::string(opt.attr) + "-default";
            ipp_attribute_t *def = ippFindAttribute(driverAttrs, name.c_str(), IPP_TAG_ZERO);
            if (!def) continue;
            value = TovAppValueText(def);
        }
        std::string why;
        if (!TovAppVendorValueValid(driverAttrs, opt, value.c_str(), why)) {
            if (error.empty()) error = std::string(opt.attr) + " " + why;
            continue;
        }
        out.push_back({opt.keyword, VendorValue(opt, value.c_str())});
    }
    ippDelete(driverAttrs);

    /* Track data, kept by the app outside the job's attributes. */
    TovAppTrackData tracks;
    std::string trackError;
    if (TovAppTakeTrackData(job, tracks, trackError))
        for (int t = 0; t < 3; t++)
            if (tracks.present[t]) out.push_back({kTovTrackOptions[t], tracks.data[t]});
    /* A job that asked for a track never prints without it: its attribute
       stays (emptied) in the job, its data must be in hand. */
    for (int t = 0; t < 3 && trackError.empty(); t++)
        if (papplJobGetAttribute(job, kTovTrackAttrs[t]) && !tracks.present[t])
            trackError = std::string(kTovTrackAttrs[t]) + " was not kept for the job";
    tracks.Wipe();
    if (error.empty()) error = trackError;
    return out;
}

/*
 * 'TovAppEncodeOptions()' - name=value pairs with every special character
 * escaped by a backslash, as the spooler's option parser reads them.
 */

std::string TovAppEncodeOptions(const std::vector<TovFilterOption> &options)
{
    std::string text;
    for (const TovFilterOption &o : options) {
        if (!text.empty()) text += ' ';
        text += o.name;
        text += '=';
        /* Every byte that the option parser reads as a separator, a quote
           or an escape gets a backslash, so that no value can end its
           option and start another. */
        for (char c : o.value) {
            if (isspace(static_cast<unsigned char>(c)) || (c && strchr("\\'\"{},", c)))
                text += '\\';
            text += c;
        }
    }
    return text;
}

/*
 * 'TovAppTrackDataValid()' - Printable ASCII only, and short enough for the
 * track command.
 */

bool TovAppTrackDataValid(const char *value, std::size_t length, std::string &why)
{
    // 1016 characters pass and 1017 are refused.
    if (length > kTovMaxTrackData) {
        why = "longer than " + std::to_string(kTovMaxTrackData) + " characters";
        return false;
    }
    // The loop goes by length, so the value needs no terminator, and a zero byte inside it is
    // refused like other control bytes.
    for (std::size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        // The accepted range runs from the space (0x20) to the tilde (0x7e).
        if (c < 0x20 || c > 0x7e) {
            // The position counts from 1, and the message gives the place but not the data.
            why = "holds a control or non-ASCII byte at position " + std::to_string(i + 1);
            return false;
        }
    }
    // An empty value passes too, and 'why' is then left unchanged.
    return true;
}

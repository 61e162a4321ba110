/*
 * TovAppStrings.cpp - words for the vendor attributes: the name of each
 * setting and of each of its values as the web interface shows them, and
 * what each setting does.  The names are the PPDs' own texts (the
 * translation strings of their options and choices), so that the web page
 * and a CUPS print dialog say the same.  PAPPL takes them as a strings
 * resource ("tovira-ribbon" = "Ribbon"; "tovira-ribbon.ymcko" = ...), which
 * its printing defaults page and IPP clients use; the page "Printing
 * settings explained" shows them with the descriptions.
 */

#include "TovAppWeb.h"

#include <map>
#include <mutex>
#include <string>

namespace
{

/* The three choices of an overlay panel setting. */
const std::vector<TovSettingValue> kOverlayValues = {
    {"no", "None", "no overlay"},
    {"fo", "Full", "the whole side"},
    {"oa", "Area", "only the area given by the Area and Window settings"},
    {"sci", "Full, without the smart-card contact (ISO)",
     "the whole side but the contact of a smart card in the ISO position"},
    {"sca", "Full, without the smart-card contact (AFNOR)",
     "the whole side but the contact of a smart card in the AFNOR position"},
    {"ms", "Full, without the magnetic stripe", "the whole side but the magnetic stripe's band"},
};

const std::vector<TovSettingValue> kTrackFormats = {
    {"iso1", "ISO 1", "letters and digits"},
    {"iso2", "ISO 2", "digits"},
    {"iso3", "ISO 3", "digits"},
};

const std::vector<TovSettingValue> kDensities = {
    {"210bpi", "210 bpi", ""},
    {"75bpi", "75 bpi", ""},
};

const std::vector<TovSettingValue> kNoValues = {};

const char kHeronNote[] = "The Heron does not take this setting.";
const char kAreaNote[] = "Used only where an overlay is set to Area.";

const std::vector<TovSettingText> kSettings = {
    {"tovira-ribbon",
     "Ribbon",
     "The ribbon loaded in the printer. It decides which panels each card side gets: colour "
     "(Y, M, C), black (K), overlay (O), hologram (H) or one monochrome colour. Choose the "
     "ribbon that is in the printer.",
     "",
     {{"ymcko", "YMCKO colour, black, overlay", ""},
      {"ymckos", "YMCKOS colour with start position",
       "the colour starts where the Colour start position setting says"},
      {"ymckok", "YMCKOK colour front, black back", "the back is printed in black only"},
      {"ko", "KO black and overlay", ""},
      {"k", "K black", ""},
      {"kbl", "K blue", ""},
      {"kgo", "K gold", ""},
      {"h", "H hologram", ""},
      {"kgr", "K green", ""},
      {"ksi", "K silver", ""},
      {"ksc", "K scratch-off", ""},
      {"ka", "KA monochrome", ""},
      {"kw", "K white", ""},
      {"kr", "K red", ""}}},
    {"tovira-card-action",
     "Card action",
     "What a job does with the card. With \"None, print the card\" the job prints its pages; "
     "every other choice prints nothing and has the printer do that one thing.",
     "",
     {{"none", "None, print the card", ""},
      {"ismart", "Insert a smart card", "brings the card to the smart-card station"},
      {"ictless", "Insert a contactless card", "brings the card to the contactless station"},
      {"eject", "Eject the card", ""},
      {"reject", "Reject the card", "puts the card out as rejected"},
      {"test", "Print the test card", ""},
      {"clean", "Run the cleaning card", ""},
      {"ajust", "Self adjustment", ""},
      {"selfmag", "Magnetic self adjustment", "adjusts the magnetic encoder"},
      {"onlyenco", "Encode the stripe only",
       "writes the job's track data on the stripe without printing"}}},
    {"tovira-brightness", "Brightness",
     "The printer's brightness setting for the colour panels, from 0 to 20 (10 unless changed).",
     kHeronNote, kNoValues},
    {"tovira-contrast", "Contrast",
     "The printer's contrast setting for the colour panels, from 0 to 20 (10 unless changed).",
     kHeronNote, kNoValues},
    {"tovira-soften",
     "Soften",
     "Off: the colour of every card side is sharpened before it is printed. On: it is printed "
     "as it is, for a softer picture.",
     "",
     {{"false", "Off, sharpen the colours", ""}, {"true", "On, no sharpening", ""}}},
    {"tovira-colour-start",
     "Colour start position",
     "For the YMCKOS ribbon only: where the colour printing starts on the card. 0 finds it from "
     "the image, 1 takes the Start distance setting.",
     "",
     {{"0", "Found from the image", ""}, {"1", "Start distance", ""}}},
    {"tovira-start-distance", "Start distance (mm)",
     "For the YMCKOS ribbon with Colour start position 1: how far from the card's edge the "
     "colour starts, in millimetres from 0 to 84.",
     "", kNoValues},
    {"tovira-black",
     "Black",
     "Where the black of a colour image is printed: composed from the three colour panels, or "
     "on the ribbon's black panel (K).",
     "",
     {{"none", "Composite from colour", "yellow, magenta and cyan on top of each other"},
      {"all", "On the black panel", ""}}},
    {"tovira-black-conversion",
     "Monochrome conversion",
     "How an image becomes black dots when it is printed with the black panel alone (the "
     "monochrome ribbons, and the back of a YMCKOK ribbon).",
     "",
     {{"ge", "Error diffusion", "shades of grey become a pattern of black dots"},
      {"lm", "Threshold", "every dot darker than middle grey is black, the others stay white"},
      {"none", "Pure black only", "only what is pure black in the image is printed"}}},
    {"tovira-black-quality", "Black quality",
     "The printer's quality setting for the black panel, from 0 to 10 (0 unless changed).", "",
     kNoValues},
    {"tovira-black-sensitivity", "Black sensitivity",
     "The printer's sensitivity setting for the black panel, from 0 to 20 (10 unless changed).", "",
     kNoValues},
    {"tovira-overlay-front", "Front overlay",
     "Where the clear protective overlay covers the front of the card.", "", kOverlayValues},
    {"tovira-overlay-back", "Back overlay",
     "Where the clear protective overlay covers the back of the card.", "", kOverlayValues},
    {"tovira-overlay-sensitivity", "Overlay sensitivity",
     "The printer's sensitivity setting for the overlay panel, from 0 to 20 (10 unless changed).",
     kHeronNote, kNoValues},
    {"tovira-area-top", "Area top (mm)",
     "The top edge of the overlay area: its distance from the card's top edge (the card lying "
     "in landscape), in millimetres from 0 to 54.",
     kAreaNote, kNoValues},
    {"tovira-area-left", "Area left (mm)",
     "The left edge of the overlay area: its distance from the card's left edge, in "
     "millimetres from 0 to 84.",
     kAreaNote, kNoValues},
    {"tovira-area-bottom", "Area bottom (mm)",
     "The bottom edge of the overlay area: its distance from the card's top edge, in "
     "millimetres from 0 to 54.",
     kAreaNote, kNoValues},
    {"tovira-area-right", "Area right (mm)",
     "The right edge of the overlay area: its distance from the card's left edge, in "
     "millimetres from 0 to 84.",
     kAreaNote, kNoValues},
    {"tovira-window-top", "Window top (mm)",
     "The top edge of a window left without overlay inside the area, from the card's top edge, "
     "in millimetres from 0 to 54.",
     kAreaNote, kNoValues},
    {"tovira-window-left", "Window left (mm)",
     "The left edge of the window, from the card's left edge, in millimetres from 0 to 84.",
     kAreaNote, kNoValues},
    {"tovira-window-bottom", "Window bottom (mm)",
     "The bottom edge of the window, from the card's top edge, in millimetres from 0 to 54.",
     kAreaNote, kNoValues},
    {"tovira-window-right", "Window right (mm)",
     "The right edge of the window, from the card's left edge, in millimetres from 0 to 84.",
     kAreaNote, kNoValues},
    {"tovira-coercivity",
     "Coercivity",
     "The magnetic stripe of the cards, which decides how the printer writes it. With \"No "
     "magnetic encoding\" a print job sends no magnetic set-up and no track data.",
     "",
     {{"blank", "No magnetic encoding", ""},
      {"loco", "Low coercivity", "LoCo stripes, most often brown"},
      {"hico", "High coercivity", "HiCo stripes, most often black"}}},
    {"tovira-track1-format", "Track 1 format", "How track 1 of the stripe is encoded.", "",
     kTrackFormats},
    {"tovira-track2-format", "Track 2 format", "How track 2 of the stripe is encoded.", "",
     kTrackFormats},
    {"tovira-track3-format", "Track 3 format", "How track 3 of the stripe is encoded.", "",
     kTrackFormats},
    {"tovira-track1-density", "Track 1 density",
     "The recording density of track 1, in bits per inch.", "", kDensities},
    {"tovira-track2-density", "Track 2 density",
     "The recording density of track 2, in bits per inch.", "", kDensities},
    {"tovira-track3-density", "Track 3 density",
     "The recording density of track 3, in bits per inch.", "", kDensities},
    {"tovira-keep-card",
     "After encoding only",
     "For a job whose card action is \"Encode the stripe only\": whether the printer keeps the "
     "card after writing its stripe, or ejects it.",
     "",
     {{"true", "Keep the card", ""}, {"false", "Eject the card", ""}}},
};

/* Text in double quotes as a strings file writes it. */
std::string Quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

const std::vector<TovSettingText> &TovAppSettingTexts()
{
    return kSettings;
}

const TovSettingText *TovAppFindSettingText(const std::string &attr)
{
    for (const TovSettingText &setting : kSettings)
        if (attr == setting.attr) return &setting;
    return nullptr;
}

std::string TovAppStringsData()
{
    std::string data;
    for (const TovSettingText &setting : kSettings) {
        data += Quoted(setting.attr) + " = " + Quoted(setting.name) + ";\n";
        for (const TovSettingValue &value : setting.values)
            data += Quoted(std::string(setting.attr) + "." + value.keyword) + " = " +
                    Quoted(value.text) + ";\n";
    }
    return data;
}

namespace
{

/* English, and the same English words for the languages that PAPPL's own pages
 * speak: a page in French then names the settings in English, not by their
 * attribute names. */
const char *const kLanguages[] = {"en", "de", "es", "fr", "it", "ja", "nb-NO", "pl", "tr"};

/* Adds one strings text for every language; PAPPL keeps a pointer to the text. */
void AddForEveryLanguage(pappl_system_t *system, const std::string &path, const char *data)
{
    for (const char *language : kLanguages) {
        const std::string file = path + "/" + language + ".strings";
        papplSystemAddStringsData(system, file.c_str(), language, data);
    }
}

} // namespace

void TovAppWebAddStrings(pappl_system_t *system)
{
    static const std::string data = TovAppStringsData();
    AddForEveryLanguage(system, "/tovira", data.c_str());
}

void TovAppWebAddPrintingBanner(pappl_system_t *system, const std::string &printingPath,
                                const std::string &settingsPath)
{
    /* one text a printing defaults page, for the life of the program: a printer
     * deleted and made again under its name finds its banner in place */
    static std::mutex mutex;
    static std::map<std::string, std::string> banners;
    const std::lock_guard<std::mutex> lock(mutex);
    if (banners.count(printingPath) != 0) return;
    const std::string html = "<p>What each of the card printer's settings does, and what its "
                             "values mean: <a href=\"" +
                             tovweb::AttributeText(settingsPath) +
                             "\">Printing settings explained</a>.</p>";
    /* the words of the settings come along: PAPPL gives IPP clients one strings file of
     * a language as printer-strings-uri, and that may be this one */
    const std::string &data = banners[printingPath] =
        TovAppStringsData() + Quoted(printingPath) + " = " + Quoted(html) + ";\n";
    AddForEveryLanguage(system, settingsPath, data.c_str());
}

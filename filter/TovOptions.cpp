/*
 * TovOptions.cpp - the job options and the magnetic set-up.
 *
 * Text options keep values of any length (std::string), so a long job or PPD
 * value is never cut and never overflows.  Values that reach the printer as
 * command text are refused when they hold control bytes, since such a byte
 * could end the command early and start another one.
 */

#include "TovOptions.h"
#include <TovCommands.h>
#include "TovGlobals.h"
#include "TovLog.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

static int gNumOptions = 0;               /* parsed job options */
static cups_option_t *gOptions = nullptr; /* ... and their count */
static ppd_file_t *gPpd = nullptr;        /* PPD for the defaults, may be null */

/* Most text the track data descriptor may hold: three tracks of 1016
   characters, each escaped, with their names. */
static constexpr std::size_t kMaxTrackDataText = 8192;

/*
 * 'ReadTrackDataDescriptor()' - Track data from the descriptor that
 * TOVIRA_TRACK_FD names, never from the command line or the environment.
 */

int ReadTrackDataDescriptor(int numOptions, cups_option_t **options)
{
    const char *name = getenv("TOVIRA_TRACK_FD");
    if (!name || !*name) return numOptions;
    char *end = nullptr;
    long fd = strtol(name, &end, 10);
    if (*end || fd < 3 || fd > 1023) {
        fatal("Bad TOVIRA_TRACK_FD value: no track data read");
        return numOptions;
    }
    std::vector<char> buffer(kMaxTrackDataText + 1);
    char *text = buffer.data();
    std::size_t length = 0;
    bool tooLong = false;
    for (;;) {
        char chunk[1024];
        ssize_t n = read(static_cast<int>(fd), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::size_t take = static_cast<std::size_t>(n);
        if (length + take > kMaxTrackDataText) {
            tooLong = true;
            take = kMaxTrackDataText - length;
        }
        memcpy(text + length, chunk, take);
        length += take;
        explicit_bzero(chunk, sizeof chunk);
    }
    close(static_cast<int>(fd));
    text[length] = '\0';
    if (tooLong) {
        fatal("The track data on descriptor %ld is longer than %u bytes: none is used", fd,
              static_cast<unsigned>(kMaxTrackDataText));
    } else {
        /* libcups keeps option texts in its shared string pool, where the
           copies below share them: they are not overwritten here. */
        cups_option_t *tracks = nullptr;
        int numTracks = cupsParseOptions(text, 0, &tracks);
        for (int i = 0; i < numTracks; i++) {
            if (!strcasecmp(tracks[i].name, "Track1Data") ||
                !strcasecmp(tracks[i].name, "Track2Data") ||
                !strcasecmp(tracks[i].name, "Track3Data"))
                numOptions = cupsAddOption(tracks[i].name, tracks[i].value, numOptions, options);
            else
                fatal("Option %s on the track data descriptor is not track data: not used",
                      tracks[i].name);
        }
        cupsFreeOptions(numTracks, tracks);
    }
    explicit_bzero(text, buffer.size());
    return numOptions;
}

/*
 * 'upper()' - Upper-case a text in place, the filter's own way.
 */

void upper(char *text)
{
    for (; *text; text++)
        if (static_cast<signed char>(*text) > 96) *text = static_cast<char>(*text - 32);
}

/*
 * 'HasControlBytes()' - Whether a text could break the command framing.
 */

bool HasControlBytes(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

/*
 * 'JobValue()' - The job's own value of an option, or null.
 */

static const char *JobValue(const char *keyword)
{
    return cupsGetOption(keyword, gNumOptions, gOptions);
}

/*
 * 'ChosenValue()' - Job value, else the PPD's default choice, else built-in.
 */

static std::string ChosenValue(const char *keyword, const char *builtin)
{
    if (const char *v = JobValue(keyword)) return v;
    if (gPpd)
        if (ppd_option_t *o = ppdFindOption(gPpd, keyword))
            return std::string(o->defchoice, strnlen(o->defchoice, sizeof o->defchoice));
    return builtin;
}

/*
 * 'Upper()' - A copy of a text passed through upper().
 */

static std::string Upper(std::string text)
{
    upper(text.data());
    return text;
}

/*
 * 'TextOption()' - A text option from its sources, upper-cased and logged.
 */

static std::string TextOption(const char *keyword, const char *builtin, const char *logFormat)
{
    std::string v = Upper(ChosenValue(keyword, builtin));
    debug(logFormat, v.c_str());
    return v;
}

/*
 * 'IntOption()' - An integer option from its sources, converted with atoi and logged.
 */

static int IntOption(const char *keyword, const char *builtin, const char *logFormat)
{
    int v = atoi(ChosenValue(keyword, builtin).c_str());
    debug(logFormat, v);
    return v;
}

/*
 * 'JobIntOption()' - A job-only integer option; logged only when given.
 */

static void JobIntOption(const char *keyword, int &global, const char *logFormat)
{
    if (const char *v = JobValue(keyword)) {
        global = atoi(v);
        debug(logFormat, global);
    }
}

/*
 * 'SendSafe()' - Send a command carrying a text argument, unless the text
 * holds a control byte: then the command is refused.
 */

static void SendSafe(const char *format, const char *keyword, const std::string &value)
{
    if (HasControlBytes(value)) {
        fatal("%s refused: its value holds a control character", keyword);
        return;
    }
    output(format, value.c_str());
}

/*
 * 'ReadTrackData()' - Prepare one track's data command from its job option.
 */

static void ReadTrackData(int track, const char *keyword, const char *format, const char *logFormat)
{
    char *text = cTrackData[track];
    text[0] = '\0';
    if (const char *v = JobValue(keyword)) {
        std::size_t len = strlen(v);
        /* ESC "Dm;N;" and CR take 7 bytes, the NUL one more. */
        if (len > kTrackCommandSize - 8)
            fatal("%s refused: %zu characters, at most %d fit the track command", keyword, len,
                  kTrackCommandSize - 8);
        else if (HasControlBytes(v))
            fatal("%s refused: its value holds a control character", keyword);
        else {
            snprintf(text, kTrackCommandSize, format, v);
            info("%s", text);
            cTrackMask |= static_cast<unsigned char>(1u << track);
        }
    }
    debug(logFormat, text);
}

/*
 * 'ReadJobOptions()' - Read every job option into its global, in order.
 */

void ReadJobOptions(int numOptions, cups_option_t *options, ppd_file_t *ppd)
{
    gNumOptions = numOptions;
    gOptions = options;
    gPpd = ppd;
    /* The magnetic options stay empty when the gate below is closed. */
    Track1.clear(), Density1.clear(), Track2.clear(), Density2.clear();
    Track3.clear(), Density3.clear(), KeepCard.clear();
    cTrackMask = 0;
    memset(cTrackData, 0, sizeof cTrackData);

    if (const char *v = JobValue("orientation")) {
        cOrientation = Upper(v) == "PORTRAIT" ? 1 : 2;
        debug("cOrientation : %d", cOrientation);
    }
    if (const char *v = JobValue("Sides")) {
        cSides = Upper(v) == "ONE-SIDED" ? 0 : 1;
        debug("cSides : %d", cSides);
    }
    JobIntOption("page-left", lMargin, "lMargin : %d");
    JobIntOption("page-top", tMargin, "tMargin : %d");
    JobIntOption("page-right", rMargin, "rMargin : %d");
    JobIntOption("page-bottom", bMargin, "bMargin : %d");
    {
        const char *v = JobValue("InkType");
        InkType = Upper(v ? v : "");
        debug("InkType : %s", InkType.c_str());
    }
    EjectCard = TextOption("EjectCard", "None", "EjectCard : %s");
    ColorSmooth = TextOption("ColorSmooth", "Classic", "ColorSmooth : %s");
    Brightness = IntOption("Brightness", "10", "Brightness : %d");
    Contrast = IntOption("Contrast", "10", "Contrast : %d");
    OverlayPannel = TextOption("OverlayPannel", "FO", "OverlayPannel : %s");
    OverlayBackPannel = TextOption("OverlayBackPannel", "FO", "OverlayBackPannel : %s");
    TB = IntOption("TopCover", "0", "TB: %d");
    LB = IntOption("TopLeft", "0", "LB: %d");
    BB = IntOption("BottomCover", "0", "BB: %d");
    RB = IntOption("BottomRight", "0", "RB: %d");
    TW = IntOption("TopWCover", "0", "TW: %d");
    LW = IntOption("TopWLeft", "0", "LW: %d");
    BW = IntOption("BottomWCover", "0", "BW: %d");
    RW = IntOption("BottomWRight", "0", "RW: %d");
    BlackIn = TextOption("BlackIn", "None", "BlackIn : %s");
    TreatementK = TextOption("TreatementK", "GE", "TreatementK : %s");
    QualityK = IntOption("QualityK", "0", "QualityK : %d");
    SensibilityK = IntOption("SensibilityK", "10", "SensibilityK : %d");
    SensibilityO = IntOption("SensibilityO", "10", "SensibilityO : %d");
    DetectAuto = IntOption("DetectAuto", "0", "DetectAuto : %d");
    /* Stored in dot rows; the product wraps like 32-bit arithmetic instead of overflowing. */
    StartDist = static_cast<int>(
        static_cast<std::uint32_t>(atoi(ChosenValue("StartDist", "0").c_str())) * 12u);
    debug("StartDist : %d", StartDist);
    Soften = TextOption("Soften", "False", "Soften : %s");
    Coercivity = TextOption("Coercivity", "True", "Coercivity : %s");

    /* The magnetic gate: a blank stripe needs nothing unless the job only encodes. */
    if (Coercivity == "BLANK" && EjectCard != "ONLYENCO") return;

    Track1 = TextOption("Track1", "ISO1", "Track1 : %s");
    Density1 = TextOption("Density1", "210 bpi", "Density1 : %s");
    Track2 = TextOption("Track2", "ISO2", "Track2 : %s");
    Density2 = TextOption("Density2", "75 bpi", "Density2 : %s");
    Track3 = TextOption("Track3", "ISO3", "Track3 : %s");
    Density3 = TextOption("Density3", "210 bpi", "Density3 : %s");
    KeepCard = TextOption("KeepCard", "True", "KeepCard : %s");

    ReadTrackData(0, "Track1Data", kCmdTrackData1, "Track1Data : %s");
    ReadTrackData(1, "Track2Data", kCmdTrackData2, "Track2Data : %s");
    ReadTrackData(2, "Track3Data", kCmdTrackData3, "Track3Data : %s");

    /* Magnetic set-up: the first commands of the job's stream. */
    output("%s", Coercivity == "HICO" ? kCmdCoercivityHigh : kCmdCoercivityLow);
    SendSafe(kCmdTrackFormat1, "Track1", Track1);
    SendSafe(kCmdTrackDensity1, "Density1", Density1);
    SendSafe(kCmdTrackFormat2, "Track2", Track2);
    SendSafe(kCmdTrackDensity2, "Density2", Density2);
    SendSafe(kCmdTrackFormat3, "Track3", Track3);
    SendSafe(kCmdTrackDensity3, "Density3", Density3);
}

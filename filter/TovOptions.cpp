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
#include "TovJob.h"
#include "TovLog.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <vector>

/* Most text the track data descriptor may hold: three tracks of 1016
   characters, each escaped, with their names. */
static constexpr std::size_t kMaxTrackDataText = 8192;

/*
 * 'ReadTrackDataDescriptor()' - Track data from the descriptor that
 * TOVIRA_TRACK_FD names, never from the command line or the environment.
 */

int ReadTrackDataDescriptor(Job &job, int numOptions, cups_option_t **options)
{
    const char *name = getenv("TOVIRA_TRACK_FD");
    if (!name || !*name) return numOptions;
    char *end = nullptr;
    long fd = strtol(name, &end, 10);
    if (*end || fd < 3 || fd > 1023) {
        fatal(job, "Bad TOVIRA_TRACK_FD value: no track data read");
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
        fatal(job, "The track data on descriptor %ld is longer than %u bytes: none is used", fd,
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
                fatal(job, "Option %s on the track data descriptor is not track data: not used",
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

namespace
{

/* Where the option values come from: the job, the PPD (may be null), built-in defaults. */
struct OptionSource {
    int numOptions;
    cups_option_t *options;
    ppd_file_t *ppd;

    /* The job's own value of an option, or null. */
    const char *JobValue(const char *keyword) const
    {
        return cupsGetOption(keyword, numOptions, options);
    }

    /* Job value, else the PPD's default choice, else built-in. */
    std::string ChosenValue(const char *keyword, const char *builtin) const
    {
        if (const char *v = JobValue(keyword)) return v;
        if (ppd)
            if (ppd_option_t *o = ppdFindOption(ppd, keyword))
                return std::string(o->defchoice, strnlen(o->defchoice, sizeof o->defchoice));
        return builtin;
    }
};

} // namespace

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

static std::string TextOption(const OptionSource &src, const char *keyword, const char *builtin,
                              const char *logFormat)
{
    std::string v = Upper(src.ChosenValue(keyword, builtin));
    debug(logFormat, v.c_str());
    return v;
}

/*
 * 'IntOption()' - An integer option from its sources, converted with atoi and logged.
 */

static int IntOption(const OptionSource &src, const char *keyword, const char *builtin,
                     const char *logFormat)
{
    int v = atoi(src.ChosenValue(keyword, builtin).c_str());
    debug(logFormat, v);
    return v;
}

/*
 * 'JobIntOption()' - A job-only integer option; logged only when given.
 */

static void JobIntOption(const OptionSource &src, const char *keyword, int &value,
                         const char *logFormat)
{
    if (const char *v = src.JobValue(keyword)) {
        value = atoi(v);
        debug(logFormat, value);
    }
}

/*
 * 'SendSafe()' - Send a command carrying a text argument, unless the text
 * holds a control byte: then the command is refused.
 */

static void SendSafe(Job &job, const char *format, const char *keyword, const std::string &value)
{
    if (HasControlBytes(value)) {
        fatal(job, "%s refused: its value holds a control character", keyword);
        return;
    }
    output(format, value.c_str());
}

/*
 * 'ReadTrackData()' - Prepare one track's data command from its job option.
 */

static void ReadTrackData(Job &job, const OptionSource &src, int track, const char *keyword,
                          const char *format, const char *logFormat)
{
    char *text = job.tracks.cTrackData[track];
    text[0] = '\0';
    if (const char *v = src.JobValue(keyword)) {
        std::size_t len = strlen(v);
        /* ESC "Dm;N;" and CR take 7 bytes, the NUL one more. */
        if (len > kTrackCommandSize - 8)
            fatal(job, "%s refused: %zu characters, at most %d fit the track command", keyword, len,
                  kTrackCommandSize - 8);
        else if (HasControlBytes(v))
            fatal(job, "%s refused: its value holds a control character", keyword);
        else {
            snprintf(text, kTrackCommandSize, format, v);
            info("%s", text);
            job.tracks.cTrackMask |= static_cast<unsigned char>(1u << track);
        }
    }
    debug(logFormat, text);
}

/*
 * 'ReadJobOptions()' - Read every job option into the job's options, in order.
 */

void ReadJobOptions(Job &job, int numOptions, cups_option_t *options, ppd_file_t *ppd)
{
    const OptionSource src{numOptions, options, ppd};
    JobOptions &o = job.options;
    /* The magnetic options stay empty when the gate below is closed. */
    o = JobOptions{};
    job.tracks = TrackData{};

    if (const char *v = src.JobValue("orientation")) {
        o.cOrientation = Upper(v) == "PORTRAIT" ? 1 : 2;
        debug("cOrientation : %d", o.cOrientation);
    }
    if (const char *v = src.JobValue("Sides")) {
        o.cSides = Upper(v) == "ONE-SIDED" ? 0 : 1;
        debug("cSides : %d", o.cSides);
    }
    JobIntOption(src, "page-left", o.lMargin, "lMargin : %d");
    JobIntOption(src, "page-top", o.tMargin, "tMargin : %d");
    JobIntOption(src, "page-right", o.rMargin, "rMargin : %d");
    JobIntOption(src, "page-bottom", o.bMargin, "bMargin : %d");
    {
        const char *v = src.JobValue("InkType");
        o.InkType = Upper(v ? v : "");
        debug("InkType : %s", o.InkType.c_str());
    }
    o.EjectCard = TextOption(src, "EjectCard", "None", "EjectCard : %s");
    o.ColorSmooth = TextOption(src, "ColorSmooth", "Classic", "ColorSmooth : %s");
    o.Brightness = IntOption(src, "Brightness", "10", "Brightness : %d");
    o.Contrast = IntOption(src, "Contrast", "10", "Contrast : %d");
    o.OverlayPannel = TextOption(src, "OverlayPannel", "FO", "OverlayPannel : %s");
    o.OverlayBackPannel = TextOption(src, "OverlayBackPannel", "FO", "OverlayBackPannel : %s");
    o.TB = IntOption(src, "TopCover", "0", "TB: %d");
    o.LB = IntOption(src, "TopLeft", "0", "LB: %d");
    o.BB = IntOption(src, "BottomCover", "0", "BB: %d");
    o.RB = IntOption(src, "BottomRight", "0", "RB: %d");
    o.TW = IntOption(src, "TopWCover", "0", "TW: %d");
    o.LW = IntOption(src, "TopWLeft", "0", "LW: %d");
    o.BW = IntOption(src, "BottomWCover", "0", "BW: %d");
    o.RW = IntOption(src, "BottomWRight", "0", "RW: %d");
    o.BlackIn = TextOption(src, "BlackIn", "None", "BlackIn : %s");
    o.TreatementK = TextOption(src, "TreatementK", "GE", "TreatementK : %s");
    o.QualityK = IntOption(src, "QualityK", "0", "QualityK : %d");
    o.SensibilityK = IntOption(src, "SensibilityK", "10", "SensibilityK : %d");
    o.SensibilityO = IntOption(src, "SensibilityO", "10", "SensibilityO : %d");
    o.DetectAuto = IntOption(src, "DetectAuto", "0", "DetectAuto : %d");
    /* Stored in dot rows; the product wraps like 32-bit arithmetic instead of overflowing. */
    o.StartDist = static_cast<int>(
        static_cast<std::uint32_t>(atoi(src.ChosenValue("StartDist", "0").c_str())) * 12u);
    debug("StartDist : %d", o.StartDist);
    o.Soften = TextOption(src, "Soften", "False", "Soften : %s");
    o.Coercivity = TextOption(src, "Coercivity", "True", "Coercivity : %s");

    /* The magnetic gate: a blank stripe needs nothing unless the job only encodes. */
    if (o.Coercivity == "BLANK" && o.EjectCard != "ONLYENCO") return;

    o.Track1 = TextOption(src, "Track1", "ISO1", "Track1 : %s");
    o.Density1 = TextOption(src, "Density1", "210 bpi", "Density1 : %s");
    o.Track2 = TextOption(src, "Track2", "ISO2", "Track2 : %s");
    o.Density2 = TextOption(src, "Density2", "75 bpi", "Density2 : %s");
    o.Track3 = TextOption(src, "Track3", "ISO3", "Track3 : %s");
    o.Density3 = TextOption(src, "Density3", "210 bpi", "Density3 : %s");
    o.KeepCard = TextOption(src, "KeepCard", "True", "KeepCard : %s");

    ReadTrackData(job, src, 0, "Track1Data", kCmdTrackData1, "Track1Data : %s");
    ReadTrackData(job, src, 1, "Track2Data", kCmdTrackData2, "Track2Data : %s");
    ReadTrackData(job, src, 2, "Track3Data", kCmdTrackData3, "Track3Data : %s");

    /* Magnetic set-up: the first commands of the job's stream. */
    output("%s", o.Coercivity == "HICO" ? kCmdCoercivityHigh : kCmdCoercivityLow);
    SendSafe(job, kCmdTrackFormat1, "Track1", o.Track1);
    SendSafe(job, kCmdTrackDensity1, "Density1", o.Density1);
    SendSafe(job, kCmdTrackFormat2, "Track2", o.Track2);
    SendSafe(job, kCmdTrackDensity2, "Density2", o.Density2);
    SendSafe(job, kCmdTrackFormat3, "Track3", o.Track3);
    SendSafe(job, kCmdTrackDensity3, "Density3", o.Density3);
}

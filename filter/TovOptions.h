/*
 * TovOptions.h - the job options: read once per job into a JobOptions that
 * the job flow then hands to each step that reads them.
 */

#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <string>
#include <string_view>

struct Job;

/*
 * The job's options, one member per option, named as its keyword; text
 * values are upper-cased.  The defaults are the values of a job that
 * gives none and has no PPD default.
 */
struct JobOptions {
    int cOrientation = 0; /* "orientation": 0 not given, 1 portrait, 2 other */
    int cSides = 0;       /* "Sides": 1 when the job asks for two sides */
    int lMargin = 0, tMargin = 0, rMargin = 0, bMargin = 0;
    std::string InkType;
    std::string EjectCard = "NONE";
    std::string ColorSmooth = "CLASSIC";
    int Brightness = 10;
    int Contrast = 10;
    std::string OverlayPannel = "FO";
    std::string OverlayBackPannel = "FO";
    int TB = 0, LB = 0, BB = 0, RB = 0; /* "OA" cover rectangle, units of 12 dots */
    int TW = 0, LW = 0, BW = 0, RW = 0; /* "OA" window rectangle, units of 12 dots */
    std::string BlackIn = "NONE";
    std::string TreatementK = "GE";
    int QualityK = 0;
    int SensibilityK = 10;
    int SensibilityO = 10;
    int DetectAuto = 0;
    int StartDist = 0; /* in dot rows: the option's value times 12 */
    std::string Soften = "FALSE";
    std::string Coercivity = "TRUE";
    std::string Track1, Density1, Track2, Density2, Track3, Density3;
    std::string KeepCard;
};

/* One track-data command, NUL included. */
inline constexpr int kTrackCommandSize = 1024;

/* The job's magnetic track data, prepared while the options are read. */
struct TrackData {
    char cTrackData[3][kTrackCommandSize] = {}; /* "\eDm;N;%s\r" per track, or empty */
    unsigned char cTrackMask = 0;               /* bit 0, 1, 2: track 1, 2, 3 has data */
};

/* Upper-cases a NUL-terminated text in place: bytes above 96 (as signed char) lose 32. */
void upper(char *text);

/* True when the text holds a byte below 0x20 or the byte 0x7F. */
bool HasControlBytes(std::string_view text);

/*
 * Adds the track data handed over on an inherited descriptor to the job's
 * options: when TOVIRA_TRACK_FD names one, its text (the spooler's option
 * syntax, Track1Data to Track3Data only) is read to its end.  A job run by
 * the spooler has no such descriptor and keeps its options as given.
 */
int ReadTrackDataDescriptor(Job &job, int numOptions, cups_option_t **options);

/*
 * Reads the 40 job options in their order (job value, PPD default, built-in
 * default) into job.options, logs each, prepares job.tracks and sends the
 * magnetic set-up commands when the magnetic gate is open.
 */
void ReadJobOptions(Job &job, int numOptions, cups_option_t *options, ppd_file_t *ppd);

/*
 * TovGlobals.cpp - the filter's file-scope state.
 */

#include "TovGlobals.h"

int page = 0;         /* raster page in hand */
int cSide = 1;        /* side being sequenced */
int cSides = 0;       /* two-sided job */
int cOrientation = 0; /* orientation option */
unsigned char *lpRecto = nullptr;
unsigned char *lpVerso = nullptr;
unsigned char *lpMem = nullptr;
std::int32_t dwSizeNeeded = 0;
// Volatile because CancelJob, a signal handler, reads it as the exit status.
volatile int STATUS = 0;

int lMargin = 0, tMargin = 0, rMargin = 0, bMargin = 0;
std::string InkType;
std::string EjectCard = "NONE";
std::string ColorSmooth = "CLASSIC";
int Brightness = 10;
int Contrast = 10;
std::string OverlayPannel = "FO";
std::string OverlayBackPannel = "FO";
int TB = 0, LB = 0, BB = 0, RB = 0;
int TW = 0, LW = 0, BW = 0, RW = 0;
std::string BlackIn = "NONE";
std::string TreatementK = "GE";
int QualityK = 0;
int SensibilityK = 10;
int SensibilityO = 10;
int DetectAuto = 0;
int StartDist = 0;
std::string Soften = "FALSE";
std::string Coercivity = "TRUE";
std::string Track1, Density1, Track2, Density2, Track3, Density3;
// OnlyEncode ejects the card only on the exact text "FALSE"; with any other value it keeps the
// card.
std::string KeepCard;

char cTrackData[3][kTrackCommandSize] = {};
// SendTrackData tests bit N for cTrackData[N]: with tracks 1 and 3 present the mask is 5, and
// entries 0 and 2 are sent.
unsigned char cTrackMask = 0;

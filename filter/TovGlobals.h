/*
 * TovGlobals.h - the filter's file-scope state, one of each per process.
 *
 * The job flow (rastertotovira.cpp) sets these; the option reader fills the
 * option globals once per job; the imaging code reads them and works on the
 * side image at lpMem in place.
 */

#pragma once

#include <TovCard.h>

#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstdint>
#include <string>

/* ---- Job state (job flow) ---- */
extern int page;                  /* raster page in hand, from 1; 0 before the first */
extern int cSide;                 /* side being sequenced: 1 front, 2 back */
extern int cSides;                /* 1 when the job asks for two sides */
extern int cOrientation;          /* 0 not given, 1 portrait, 2 other */
extern unsigned char *lpRecto;    /* side image of the front, or null */
extern unsigned char *lpVerso;    /* side image of the back, or null */
extern unsigned char *lpMem;      /* side image being handled */
extern std::int32_t dwSizeNeeded; /* bytes of one side image */
extern volatile int STATUS;       /* exit status: 1 once fatal has run */

/* ---- Job options (TovOptions.cpp); text values are upper-cased ---- */
extern int lMargin, tMargin, rMargin, bMargin;
extern std::string InkType;
extern std::string EjectCard;
extern std::string ColorSmooth;
extern int Brightness;
extern int Contrast;
extern std::string OverlayPannel;
extern std::string OverlayBackPannel;
extern int TB, LB, BB, RB; /* "OA" cover rectangle, units of 12 dots */
extern int TW, LW, BW, RW; /* "OA" window rectangle, units of 12 dots */
extern std::string BlackIn;
extern std::string TreatementK;
extern int QualityK;
extern int SensibilityK;
extern int SensibilityO;
extern int DetectAuto;
extern int StartDist; /* in dot rows: the option's value times 12 */
extern std::string Soften;
extern std::string Coercivity;
extern std::string Track1, Density1, Track2, Density2, Track3, Density3;
extern std::string KeepCard;

/* ---- Magnetic track data of the job (set while the options are read) ---- */
inline constexpr int kTrackCommandSize = 1024; /* one track-data command, NUL included */
extern char cTrackData[3][kTrackCommandSize];  /* "\eDm;N;%s\r" per track, or empty */
extern unsigned char cTrackMask;               /* bit 0, 1, 2: track 1, 2, 3 has data */

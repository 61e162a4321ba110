/*
 * TovCommands.h - the printer's command language, the one list of command
 * literals that the print filter and the maintenance utility both use.
 *
 * A command is ESC, a command name, ";"-separated arguments and CR.  The
 * literals are printf formats where they take arguments.  Octal escapes are
 * used for the control bytes so that a following hex-looking letter is never
 * swallowed by the escape.
 *
 * The utility's stored commands start with the two bytes 0x1C 0x1E; the
 * filter sends its commands without them.
 */

#pragma once

#include <cstddef>

/* ---- Filter: magnetic set-up (sent while the job options are read) ---- */
inline constexpr char kCmdCoercivityHigh[] = "\033Pmc;h\r"; /* Coercivity "HICO" */
inline constexpr char kCmdCoercivityLow[] = "\033Pmc;l\r";  /* any other Coercivity */
inline constexpr char kCmdTrackFormat1[] = "\033Pmt;1;%s\r";
inline constexpr char kCmdTrackFormat2[] = "\033Pmt;2;%s\r";
inline constexpr char kCmdTrackFormat3[] = "\033Pmt;3;%s\r";
inline constexpr char kCmdTrackDensity1[] = "\033Pmd;1;%s\r";
inline constexpr char kCmdTrackDensity2[] = "\033Pmd;2;%s\r";
inline constexpr char kCmdTrackDensity3[] = "\033Pmd;3;%s\r";

/* ---- Filter: job set-up (after the first page header) ---- */
inline constexpr char kCmdFeederHopper[] = "\033Piem;%d;%d\r"; /* model 3: feeder, hopper */
inline constexpr char kCmdInput[] = "\033Pmi;%c\r";            /* model 2: F, M or B */
inline constexpr char kCmdBrightness[] = "\033Pl;a;=;%d\r";
inline constexpr char kCmdContrast[] = "\033Pc;a;=;%d\r";
inline constexpr char kCmdSensibilityO[] = "\033Pc;o;=;%d\r";
inline constexpr char kCmdSensibilityK[] = "\033Pc;k;=;%d\r";
inline constexpr char kCmdQualityK[] = "\033Ps;k;=;%d\r";
inline constexpr char kCmdRibbon[] = "\033Pr;%s\r";

/* ---- Filter: card sequencing ---- */
inline constexpr char kCmdStartCard[] = "\033Ss\r"; /* start of a card */
inline constexpr char kCmdStartFront[] = "\033Ss\r\033Sr\r";
inline constexpr char kCmdBack[] = "\033Sv\r"; /* the back side follows */
inline constexpr char kCmdEject[] = "\033Se\r";
inline constexpr char kCmdCopies[] = "\033Sc;%d\r"; /* further copies, 1 or more */
inline constexpr char kCmdTrackData1[] = "\033Dm;1;%s\r";
inline constexpr char kCmdTrackData2[] = "\033Dm;2;%s\r";
inline constexpr char kCmdTrackData3[] = "\033Dm;3;%s\r";
inline constexpr char kCmdStartPosition[] = "\033Psp;%.4d\r";

/* ---- Filter: panel data block headers (followed by the data and one CR) ---- */
inline constexpr char kPanelColor32[] = "\033Db;y;32;";   /* byte 4 = panel letter */
inline constexpr char kPanelColor64[] = "\033Db;y;64;";   /* byte 4 = panel letter */
inline constexpr char kPanelColor128[] = "\033Db;y;128;"; /* byte 4 = panel letter */
inline constexpr char kPanelBlack[] = "\033Db;k;2;";
inline constexpr char kPanelOverlay[] = "\033Db;o;2;";
inline constexpr std::size_t kPanelLetterOffset = 4;
inline constexpr char kPanelEnd = '\r';

/* ---- Filter: card actions (EjectCard) ---- */
inline constexpr char kCmdInsertSmart[] = "\033Sis\r";       /* ISMART */
inline constexpr char kCmdInsertContactless[] = "\033Sic\r"; /* ICTLESS */
inline constexpr char kCmdReject[] = "\033Ser\r";            /* REJECT */
inline constexpr char kCmdSelfTest[] = "\033St\r";           /* TEST */
inline constexpr char kCmdSelfClean[] = "\033Scp\r";         /* CLEAN */
inline constexpr char kCmdSelfAdjust[] = "\033Sa\r";         /* AJUST */
inline constexpr char kCmdSelfMagAdjust[] = "\033Stt;m\r";   /* SELFMAG */
inline constexpr char kCmdMagWrite[] = "\033Smw\r";          /* ONLYENCO: write the stripe */
inline constexpr char kCmdKeepCard[] = "\033Ste\r";          /* ONLYENCO, keep the card */

/* ---- Maintenance utility (sent over USB, each followed by one answer read) ---- */
inline constexpr char kUsbOpenSession[] = "\034\036\033Pem;2\r";
inline constexpr char kUsbCloseSession[] = "\034\036\033Pem;0\r";
inline constexpr char kUsbReadType[] = "\034\036\033Rtp\r";
inline constexpr char kUsbReadSerial[] = "\034\036\033Rsn\r";
inline constexpr char kUsbReadKey[] = "\034\036\033Rkn\r";
inline constexpr char kUsbReadFirmware[] = "\034\036\033Rfv\r";
inline constexpr char kUsbEject[] = "\034\036\033Se\r";
inline constexpr char kUsbMagRead[] = "\034\036\033Smr\r";
inline constexpr char kUsbMagWrite[] = "\034\036\033Smw\r";
inline constexpr char kUsbReadTrack1[] = "\034\036\033Rmb;1\r";
inline constexpr char kUsbReadTrack2[] = "\034\036\034\036\033Rmb;2\r";
inline constexpr char kUsbReadTrack3[] = "\034\036\033Rmb;3\r";
inline constexpr char kUsbWriteTrack1[] = "\034\036\033Dm;1;%s\r";
inline constexpr char kUsbWriteTrack2[] = "\034\036\033Dm;2;%s\r";
inline constexpr char kUsbWriteTrack3[] = "\034\036\033Dm;3;%s\r";
inline constexpr char kUsbAnswerOk[] = "OK"; /* the only answer that is examined */

/* Firmware download frame: header, the file's bytes, trailer with the XOR check byte. */
inline constexpr char kFirmwareHeader[] = "\033Df;%.6ld;";
inline constexpr char kFirmwareTrailer[] = ";%c\r";

/* Raw command typed by the operator: ESC + text + CR. */
inline constexpr char kEsc = '\033';
inline constexpr char kCr = '\r';

/*
 * TovSide.h - one card side: its side image (five planes of 648 x 1016
 * dots: yellow, magenta, cyan, black, grey) and what a capture may leave
 * beside it: the lines of a page whose planes are owed, the colour blocks
 * packed on the way and the composite black that those blocks carried.
 *
 * The planes are only reached through Planes(), ChangedPlanes() or
 * PlanesWithBlack(), which first give the planes everything the steps so
 * far owe them, and through PlanesToOverwrite() for a capture that writes
 * every dot.
 */

#pragma once

#include "TovCapture.h"

#include <cstddef>

class Side
{
  public:
    explicit Side(int number); /* 1 the front, 2 the back */
    ~Side();
    Side(const Side &) = delete;
    Side &operator=(const Side &) = delete;

    /* 1 for the front, 2 for the back: the sequence tells them apart. */
    int Number() const { return number_; }

    /* Allocates the side image; false when the memory cannot be had. */
    bool Allocate();
    /* The side image on memory that the caller keeps (tests, benchmarks). */
    void UsePlanes(unsigned char *planes);
    /* Frees the side image, the kept lines and the packed blocks. */
    void Release();
    bool HasImage() const { return planes_ != nullptr; }

    /* ---- The planes ---- */

    /* The planes as the steps so far leave them, for a step that reads them. */
    const unsigned char *Planes();
    /* The same for a step that changes them: the packed blocks no longer match. */
    unsigned char *ChangedPlanes();
    /* The same for laying black into Y, M and C: blocks packed without it no longer match. */
    unsigned char *PlanesWithBlack();

    /* ---- The capture ---- */

    /*
     * The planes for a capture that writes every dot: the lines kept for
     * them are dropped, no black is owed, no packed block holds.
     */
    unsigned char *PlanesToOverwrite();
    /*
     * Fills in where the capture packs Y, M and C at `bits` bits (5 to 7,
     * anything else: not packed), with black laid in for composite.  A side
     * without blocks of its own takes those of `spare` when nothing reads
     * that side again (Done), so that a two-sided card needs one set.
     */
    void PackingFor(int bits, bool composite, CaptureFused &fused, Side &spare);
    /*
     * The capture has placed nothing in the planes: the page's lines
     * (buffer, which the side frees, and the tile pointing into it) are
     * kept and captured into the planes when a step first needs them.
     */
    void KeepLines(unsigned char *buffer, const LandscapeTile &tile, bool sharpen);
    /* After the capture: whether it packed the blocks that fused asked for. */
    void Captured(const CaptureFused &fused, bool done);
    /*
     * Nothing reads the side image before its next capture: the kept lines
     * are freed and the packed blocks left to the next capture of a side.
     */
    void Done();

    /* ---- The colour blocks ---- */

    /*
     * The whole block (room for header, data and end byte; the data at the
     * header's size) that the capture packed for the plane at this depth
     * and black mode, or null when there is none that matches the planes.
     */
    unsigned char *PackedBlock(int plane, int bits, bool composite);
    /* The plane's block went out with its composite black; the planes still owe it. */
    void SentWithBlack(int plane);

    /* ---- Composite black ---- */

    /*
     * Composite black for Y, M and C: each colour block lays it in as it
     * packs it, KinYMC what is still waiting at the end of the side.
     */
    void CompositeBlackLater() { compositePending_ = 0x7; }
    /* Whether the plane still waits for its composite black. */
    bool CompositePending(int plane) const { return compositePending_ & (1u << plane); }
    /* The plane's composite black is laid in (or went out in its block). */
    void CompositeDone(int plane) { compositePending_ &= ~(1u << plane); }

  private:
    void PlanesNeeded();
    void BlackLaidIn();
    void FreeKeptLines();

    int number_;
    unsigned char *planes_ = nullptr;
    bool ownsPlanes_ = false;

    /* The page's lines when the planes are owed (keptBuffer not null). */
    unsigned char *keptBuffer_ = nullptr;
    LandscapeTile keptTile_;
    bool keptSharpen_ = false;

    /* The colour blocks the capture packed, whole, so that each goes out in one write. */
    unsigned char *block_[3] = {}; /* room for the largest depth */
    int packedBits_ = 0;           /* depth of the valid blocks; 0: none valid */
    bool packedComposite_ = false; /* packed with black laid in */
    unsigned owed_ = 0;            /* planes (bit n: plane n) owing the black of their block */
    bool done_ = false;            /* nothing reads the side image before its next capture */

    unsigned compositePending_ = 0; /* planes (bit n: plane n) waiting for composite black */
};

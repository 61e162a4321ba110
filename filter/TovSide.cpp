/*
 * TovSide.cpp - a card side: its side image and what a capture left
 * beside it (kept lines, packed colour blocks, composite black owed).
 */

#include "TovSide.h"
#include "TovBlack.h"
#include "TovJobFlow.h"

#include <TovCommands.h>

#include <cstdlib>
#include <cstring>

namespace
{
constexpr std::size_t kLargestBlock = sizeof kPanelColor128 - 1 + kColorData128 + 1;
}

Side::Side(int number) : number_(number) {}

Side::~Side()
{
    Release();
}

bool Side::Allocate()
{
    Release();
    planes_ = static_cast<unsigned char *>(malloc(kSideImageSize));
    ownsPlanes_ = planes_ != nullptr;
    if (planes_) MarkSideImage(number_, true);
    return planes_ != nullptr;
}

void Side::UsePlanes(unsigned char *planes)
{
    if (planes == planes_) return;
    Release();
    planes_ = planes;
}

void Side::Release()
{
    FreeKeptLines();
    for (unsigned char *&b : block_) {
        free(b);
        b = nullptr;
    }
    packedBits_ = 0;
    owed_ = 0;
    done_ = false;
    compositePending_ = 0;
    if (ownsPlanes_) {
        free(planes_);
        MarkSideImage(number_, false);
    }
    planes_ = nullptr;
    ownsPlanes_ = false;
}

void Side::FreeKeptLines()
{
    free(keptBuffer_);
    keptBuffer_ = nullptr;
}

/*
 * 'PlanesNeeded()' - The planes get what the steps so far owe them: the
 * kept lines are captured, as the first capture would have placed and
 * sharpened them, and the composite black that went out in packed blocks
 * is laid in.
 */

void Side::PlanesNeeded()
{
    if (keptBuffer_) {
        CaptureFused again;
        again.sharpen = keptSharpen_;
        CaptureLandscapeTile(keptTile_, kCardRows, planes_, again);
        FreeKeptLines();
    }
    if (!owed_) return;
    for (int plane = kPlaneY; plane <= kPlaneC; plane++)
        if (owed_ & (1u << plane))
            KinPlane(planes_ + std::size_t(plane) * kPlaneSize,
                     planes_ + std::size_t(kPlaneK) * kPlaneSize, kPlaneSize);
    owed_ = 0;
    BlackLaidIn();
}

/* Black is laid into the colour planes: blocks packed without it no longer match. */
void Side::BlackLaidIn()
{
    if (!packedComposite_) packedBits_ = 0;
}

const unsigned char *Side::Planes()
{
    PlanesNeeded();
    return planes_;
}

unsigned char *Side::ChangedPlanes()
{
    PlanesNeeded();
    packedBits_ = 0;
    return planes_;
}

unsigned char *Side::PlanesWithBlack()
{
    PlanesNeeded();
    BlackLaidIn();
    return planes_;
}

unsigned char *Side::PlanesToOverwrite()
{
    FreeKeptLines();
    owed_ = 0;
    packedBits_ = 0;
    return planes_;
}

void Side::PackingFor(int bits, bool composite, CaptureFused &fused, Side &spare)
{
    fused.bits = 0;
    if (!planes_ || bits < 5 || bits > 7) return;
    if (!block_[0] && spare.done_ && spare.block_[0])
        for (int p = 0; p < 3; p++) {
            block_[p] = spare.block_[p];
            spare.block_[p] = nullptr;
        }
    done_ = false;
    packedBits_ = 0;
    for (unsigned char *&b : block_) {
        if (!b) b = static_cast<unsigned char *>(malloc(kLargestBlock));
        if (!b) return;
    }
    const std::size_t header = strlen(bits == 7   ? kPanelColor128
                                      : bits == 6 ? kPanelColor64
                                                  : kPanelColor32);
    fused.bits = bits;
    fused.composite = composite;
    for (int p = 0; p < 3; p++)
        fused.packed[p] = block_[p] + header;
}

void Side::KeepLines(unsigned char *buffer, const LandscapeTile &tile, bool sharpen)
{
    FreeKeptLines();
    keptBuffer_ = buffer;
    keptTile_ = tile;
    keptSharpen_ = sharpen;
}

void Side::Captured(const CaptureFused &fused, bool done)
{
    /* The capture wrote new planes: nothing is owed on them. */
    owed_ = 0;
    packedBits_ = done ? fused.bits : 0;
    packedComposite_ = fused.composite;
}

void Side::Done()
{
    FreeKeptLines();
    packedBits_ = 0;
    owed_ = 0;
    done_ = true;
}

unsigned char *Side::PackedBlock(int plane, int bits, bool composite)
{
    if (!packedBits_ || packedBits_ != bits || packedComposite_ != composite) return nullptr;
    if (!composite && (owed_ & (1u << plane))) return nullptr;
    return block_[plane];
}

void Side::SentWithBlack(int plane)
{
    owed_ |= 1u << plane;
}

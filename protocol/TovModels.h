/*
 * TovModels.h - the TOVIRA card printer models, once: what each is called
 * (model number, name, the PPD's model name and file, the printer
 * application's driver name), the card inputs and outputs it has (as the
 * PPD's MediaType and OutputType choices and the IPP keywords they stand
 * for) and its USB product ID.
 *
 * The filter finds its model here from the PPD, the printer application makes
 * its drivers from it, the maintenance utility looks for these product IDs,
 * and a test holds the PPDs made from ppd/tovira.drv to it.  A new model is
 * one row here and its block in ppd/tovira.drv.  The lookups take the table
 * as a parameter, so that a test can give them one with a model more.
 */

#ifndef TOVMODELS_H
#define TOVMODELS_H

#include <cstddef>
#include <cstring>
#include <span>
#include <strings.h>

/* A card input or output: the IPP keyword (media-source, output-bin) and the
   PPD choice it stands for; no choice when the model has no such option. */
struct TovModelChoice {
    const char *ipp;
    const char *choice;
};

struct TovModel {
    int number;             /* the PPD's ModelNumber, 1 up */
    const char *name;       /* "Marlin": the device ID's MDL and the PPD's Product */
    const char *modelName;  /* the PPD's ModelName */
    const char *ppdFile;    /* the PPD's PCFileName */
    const char *driverName; /* the printer application's driver */
    std::span<const TovModelChoice> inputs;  /* MediaType choices, the default first */
    std::span<const TovModelChoice> outputs; /* OutputType choices, the default first */
    unsigned usbProductId;
};

inline constexpr TovModelChoice kTovSingleInput[] = {{"main", nullptr}};
inline constexpr TovModelChoice kTovSingleOutput[] = {{"face-up", nullptr}};
inline constexpr TovModelChoice kTovHeronInputs[] = {
    {"auto", "Auto"}, {"main", "Feeder"}, {"manual", "Manual"}};
inline constexpr TovModelChoice kTovOspreyInputs[] = {
    {"auto", "Auto"}, {"tray-1", "Feeder1"}, {"tray-2", "Feeder2"}, {"alternate", "Alter"}};
inline constexpr TovModelChoice kTovOspreyOutputs[] = {
    {"auto", "AutoH"}, {"tray-1", "Tray1"}, {"tray-2", "Tray2"}, {"alternate", "AlterH"}};

inline constexpr TovModel kTovModels[] = {
    {1, "Marlin", "TOVIRA Marlin Card Printer", "tovmarl.ppd", "tovira-marlin", kTovSingleInput,
     kTovSingleOutput, 0x0100},
    {2, "Heron", "TOVIRA Heron Card Printer", "tovhero.ppd", "tovira-heron", kTovHeronInputs,
     kTovSingleOutput, 0x0200},
    {3, "Osprey", "TOVIRA Osprey Card Printer", "tovospr.ppd", "tovira-osprey", kTovOspreyInputs,
     kTovOspreyOutputs, 0x0300},
    {4, "Kestrel", "TOVIRA Kestrel Card Printer", "tovkest.ppd", "tovira-kestrel", kTovSingleInput,
     kTovSingleOutput, 0x0400},
};

inline constexpr std::size_t kTovModelCount = sizeof kTovModels / sizeof kTovModels[0];

/* The model of a driver name; nullptr when none has it. */
inline const TovModel *TovModelOfDriver(const char *driverName,
                                        std::span<const TovModel> models = kTovModels)
{
    if (!driverName) return nullptr;
    for (const TovModel &m : models)
        if (!std::strcmp(m.driverName, driverName)) return &m;
    return nullptr;
}

/* The model whose name a device ID's model string holds (case aside);
   nullptr when none. */
inline const TovModel *TovModelOfDeviceModel(const char *deviceModel,
                                             std::span<const TovModel> models = kTovModels)
{
    const TovModel *found = nullptr;
    if (deviceModel)
        for (const TovModel &m : models)
            if (strcasestr(deviceModel, m.name)) found = &m;
    return found;
}

/*
 * The model number of a job from its PPD: the PPD's ModelNumber when the
 * table has it, else the model whose ModelName the PPD has (PPDs without a
 * ModelNumber), else model 1.
 */
inline int TovModelNumberOfPpd(int ppdModelNumber, const char *ppdModelName,
                               std::span<const TovModel> models = kTovModels)
{
    for (const TovModel &m : models)
        if (m.number == ppdModelNumber) return m.number;
    if (ppdModelName)
        for (const TovModel &m : models)
            if (!std::strcmp(m.modelName, ppdModelName)) return m.number;
    return 1;
}

#endif

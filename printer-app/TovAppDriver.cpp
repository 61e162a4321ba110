/*
 * TovAppDriver.cpp - the four card printer models as PAPPL drivers: the
 * driver table, the driver callback (the driver data itself is filled from
 * the model's PPD in TovAppOptions.cpp), auto-add by device ID, and
 * Identify-Printer.
 */

#include "TovApp.h"
#include "TovAppOptions.h"

#include <cstring>
#include <strings.h>

const TovAppModel kTovAppModels[4] = {
    {"tovira-marlin", "TOVIRA Marlin Card Printer", "TOVIRA Marlin Card Printer", "tovmarl.ppd",
     "Marlin", 1},
    {"tovira-heron", "TOVIRA Heron Card Printer", "TOVIRA Heron Card Printer", "tovhero.ppd",
     "Heron", 2},
    {"tovira-osprey", "TOVIRA Osprey Card Printer", "TOVIRA Osprey Card Printer", "tovospr.ppd",
     "Osprey", 3},
    {"tovira-kestrel", "TOVIRA Kestrel Card Printer", "TOVIRA Kestrel Card Printer", "tovkest.ppd",
     "Kestrel", 4},
};

pappl_pr_driver_t kTovAppDrivers[4] = {
    {"tovira-marlin", "TOVIRA Marlin Card Printer", "MFG:TOVIRA;MDL:Marlin;", nullptr},
    {"tovira-heron", "TOVIRA Heron Card Printer", "MFG:TOVIRA;MDL:Heron;", nullptr},
    {"tovira-osprey", "TOVIRA Osprey Card Printer", "MFG:TOVIRA;MDL:Osprey;", nullptr},
    {"tovira-kestrel", "TOVIRA Kestrel Card Printer", "MFG:TOVIRA;MDL:Kestrel;", nullptr},
};

/*
 * 'TovAppFindModel()' - The model of a driver name.
 */

const TovAppModel *TovAppFindModel(const char *driverName)
{
    if (!driverName) return nullptr;
    for (const TovAppModel &model : kTovAppModels)
        if (!strcmp(model.driverName, driverName)) return &model;
    return nullptr;
}

/*
 * 'TovAppPrinterModel()' - The model of a printer.
 */

const TovAppModel *TovAppPrinterModel(pappl_printer_t *printer)
{
    if (const TovAppModel *model = TovAppFindModel(papplPrinterGetDriverName(printer)))
        return model;
    /* a printer set up by "autoadd" keeps the driver name "auto": its device ID decides */
    return TovAppFindModel(TovAppAutoAdd(nullptr, papplPrinterGetDeviceURI(printer),
                                         papplPrinterGetDeviceID(printer), nullptr));
}

/*
 * 'TovAppAutoAdd()' - The driver for a device that reports our maker.  The
 * model comes from the "MDL:" (or "MODEL:") key of the device ID; a TOVIRA
 * device with an unknown model gets the first model, as the filter would.
 */

const char *TovAppAutoAdd(const char *deviceInfo, const char *deviceUri, const char *deviceId,
                          void *data)
{
    (void)deviceInfo, (void)deviceUri, (void)data;
    if (!deviceId || !*deviceId) return nullptr;
    cups_option_t *pairs = nullptr;
    int numPairs = papplDeviceParseID(deviceId, &pairs);
    const char *make = cupsGetOption("MANUFACTURER", numPairs, pairs);
    if (!make) make = cupsGetOption("MFG", numPairs, pairs);
    const char *model = cupsGetOption("MODEL", numPairs, pairs);
    if (!model) model = cupsGetOption("MDL", numPairs, pairs);
    const char *driver = nullptr;
    if (make && !strcasecmp(make, "TOVIRA")) {
        driver = kTovAppModels[0].driverName;
        for (const TovAppModel &m : kTovAppModels)
            if (model && strcasestr(model, m.product)) driver = m.driverName;
    }
    cupsFreeOptions(numPairs, pairs);
    return driver;
}

/*
 * 'TovAppDriverCallback()' - PAPPL's driver callback.
 */

bool TovAppDriverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri,
                          const char *deviceId, pappl_pr_driver_data_t *data, ipp_t **attrs,
                          void *cbdata)
{
    (void)deviceUri, (void)deviceId, (void)cbdata;
    const TovAppModel *model = TovAppFindModel(driverName);
    if (!model) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "No such driver \"%s\".",
                 driverName ? driverName : "");
        return false;
    }
    return TovAppFillDriver(system, *model, data, attrs);
}

/*
 * 'TovAppIdentify()' - The printers have nothing to flash or sound: the
 * request is logged.
 */

void TovAppIdentify(pappl_printer_t *printer, pappl_identify_actions_t actions, const char *message)
{
    (void)actions;
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s",
                    message && *message ? message : "(no message)");
}

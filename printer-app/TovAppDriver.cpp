/*
 * TovAppDriver.cpp - the four card printer models as PAPPL drivers: the
 * driver table, the driver callback (the driver data itself is filled from
 * the model's PPD in TovAppOptions.cpp), auto-add by device ID, and
 * Identify-Printer.
 */

#include "TovApp.h"
#include "TovAppOptions.h"

#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

namespace
{

/* PAPPL's driver list, made once from the model table. */
struct DriverList {
    std::vector<std::string> deviceIds;
    std::vector<pappl_pr_driver_t> drivers;
    DriverList()
    {
        for (const TovModel &m : kTovModels)
            deviceIds.push_back(std::string("MFG:TOVIRA;MDL:") + m.name + ";");
        for (std::size_t i = 0; i < kTovModelCount; i++)
            drivers.push_back(
                {kTovModels[i].driverName, kTovModels[i].modelName, deviceIds[i].c_str(), nullptr});
    }
};

DriverList &Drivers()
{
    static DriverList &list = *new DriverList; /* PAPPL keeps the pointers to the end */
    return list;
}

} // namespace

pappl_pr_driver_t *TovAppDrivers()
{
    return Drivers().drivers.data();
}

int TovAppDriverCount()
{
    return static_cast<int>(Drivers().drivers.size());
}

/*
 * 'TovAppFindModel()' - The model of a driver name.
 */

const TovAppModel *TovAppFindModel(const char *driverName)
{
    return TovModelOfDriver(driverName);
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
        const TovModel *found = TovModelOfDeviceModel(model);
        driver = (found ? *found : kTovModels[0]).driverName;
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

/*
 * TovAppPng.cpp - a check of PNG documents with libpng's checked reader.
 * PAPPL 1.3's own PNG reader does not stop at a damaged file: it logs a read
 * error for every row and never ends the job.  A job's PNG file is read
 * through once by this check before PAPPL's reader is let at it.
 */

#include "TovApp.h"

#include <png.h>

#include <string>
#include <vector>

/*
 * 'TovAppPngCheck()' - Whether the PNG file reads without error within the
 * system's image limits; 'why' says what is wrong otherwise.
 */

bool TovAppPngCheck(pappl_job_t *job, const char *path, std::string &why)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) {
        why = std::string("The PNG file cannot be read: ") + image.message + ".";
        png_image_free(&image);
        return false;
    }
    int maxWidth = 0, maxHeight = 0;
    size_t maxBytes = papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)),
                                                 &maxWidth, &maxHeight);
    image.format = PNG_FORMAT_RGB;
    size_t bytes = PNG_IMAGE_SIZE(image);
    if ((maxWidth > 0 && image.width > static_cast<png_uint_32>(maxWidth)) ||
        (maxHeight > 0 && image.height > static_cast<png_uint_32>(maxHeight)) ||
        (maxBytes > 0 && bytes > maxBytes)) {
        why = "The PNG picture is too large (" + std::to_string(image.width) + "x" +
              std::to_string(image.height) + " pixels, at most " + std::to_string(maxWidth) + "x" +
              std::to_string(maxHeight) + ").";
        png_image_free(&image);
        return false;
    }
    std::vector<unsigned char> pixels(bytes);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        why = std::string("The PNG file is damaged: ") + image.message + ".";
        png_image_free(&image);
        return false;
    }
    return true;
}

/*
 * 'TovAppPngFilter()' - Print a PNG document: the checked reader's pixels
 * go to PAPPL's picture placement, which calls the raster callbacks.
 * Registered towards the driver's own format, which PAPPL looks up before
 * its built-in PNG reader.
 */

bool TovAppPngFilter(pappl_job_t *job, pappl_device_t *device, void *data)
{
    (void)data;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::string why;
    if (!TovAppPngCheck(job, papplJobGetFilename(job), why) ||
        !png_image_begin_read_from_file(&image, papplJobGetFilename(job))) {
        if (why.empty()) why = "The PNG file cannot be read.";
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
        papplJobSetMessage(job, "%s", why.c_str());
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        papplJobSetMessage(job, "The PNG file is damaged: %s.", image.message);
        png_image_free(&image);
        return false;
    }
    pappl_pr_options_t *options = papplJobCreatePrintOptions(job, 1, true);
    if (!options) return false;
    bool ok =
        papplJobFilterImage(job, device, options, pixels.data(), static_cast<int>(image.width),
                            static_cast<int>(image.height), 3, 0, false);
    papplJobDeletePrintOptions(options);
    return ok;
}

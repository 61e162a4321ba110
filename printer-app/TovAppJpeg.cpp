/*
 * TovAppJpeg.cpp - JPEG documents through a checked libjpeg reader.
 * PAPPL 1.3's own JPEG reader takes libjpeg's warnings as they come: a
 * truncated file prints a card grey from where the data ends and the job
 * completes.  Here every sign of damage ends the job with the reason, and
 * a good file goes to PAPPL's picture placement with the very pixels and
 * arguments PAPPL's reader gives it, so that it prints as it did.
 */

#include "TovApp.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

namespace
{

/* More scans than any encoder writes; a file of endless tiny scans would
   otherwise keep the job decoding for a very long time. */
constexpr int kMaxScans = 1000;

/* What the decoder may use: the system's image limits. */
struct JpegLimits {
    int maxWidth = 0;  /* 0: no limit */
    int maxHeight = 0; /* 0: no limit */
    size_t maxBytes = 0;
};

/* One decode: libjpeg's state, the way back out of it and what it made.
   Nothing here has a destructor, as libjpeg leaves by longjmp. */
struct JpegDecode {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char why[JMSG_LENGTH_MAX + 160]; /* the reason when it failed */
    pappl_pr_options_t *options;     /* the job's print options, once read */
    unsigned char *pixels;           /* malloc'd rows, top to bottom */
    unsigned width, height;
    int depth; /* bytes per pixel: 1 grey, 3 RGB */
    int ppi;   /* from the JFIF density; 0 when it gives none */
};

/* Warnings of damaged data, after which libjpeg goes on with made-up
   pixels (grey from a premature end). */
bool IsDamageWarning(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_TOO_MUCH_DATA: return true;
    default: return false;
    }
}

/* 'Fail()' - Leave the decode with libjpeg's current message as the reason. */
[[noreturn]] void Fail(j_common_ptr cinfo)
{
    auto *d = static_cast<JpegDecode *>(cinfo->client_data);
    char message[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, message);
    snprintf(d->why, sizeof(d->why), "The JPEG file is damaged: %s.", message);
    std::longjmp(d->jump, 1);
}

extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    Fail(cinfo);
}

/* Warnings of damage end the decode; other warnings (an unknown JFIF
   revision, a bad ICC profile, which is not used) leave the pixels alone. */
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0) return;
    if (IsDamageWarning(cinfo->err->msg_code)) Fail(cinfo);
    cinfo->err->num_warnings++;
}

extern "C" void JpegProgress(j_common_ptr cinfo)
{
    auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number <= kMaxScans) return;
    auto *d = static_cast<JpegDecode *>(cinfo->client_data);
    snprintf(d->why, sizeof(d->why),
             "The JPEG file holds more than %d scans, far more than any picture needs.", kMaxScans);
    std::longjmp(d->jump, 1);
}

/*
 * 'DecodeJpeg()' - Read the job's print options and decode the whole JPEG
 * file to grey or RGB rows as PAPPL's reader does, failing at any error or
 * sign of damage.  On success d.pixels holds the rows; on failure d.why says
 * why.  d.options, when set, is the caller's to delete either way.
 */

bool DecodeJpeg(pappl_job_t *job, std::FILE *fp, const JpegLimits &limits, JpegDecode &d)
{
    d.options = nullptr;
    d.pixels = nullptr;
    d.why[0] = '\0';
    d.cinfo.err = jpeg_std_error(&d.err);
    d.cinfo.client_data = &d;
    d.err.error_exit = JpegErrorExit;
    d.err.emit_message = JpegEmitMessage;
    d.progress.progress_monitor = JpegProgress;
    if (setjmp(d.jump)) {
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.progress = &d.progress;
    jpeg_stdio_src(&d.cinfo, fp);
    jpeg_read_header(&d.cinfo, TRUE);

    if (d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK) {
        snprintf(d.why, sizeof(d.why),
                 "The JPEG picture is in CMYK colours, which cannot be printed; "
                 "send it in RGB or grey.");
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    /* As PAPPL's reader: the options know whether the file holds colour, and
       a grey raster takes grey rows. */
    d.options = papplJobCreatePrintOptions(job, 1, d.cinfo.num_components > 1);
    if (!d.options) {
        snprintf(d.why, sizeof(d.why), "The job's print options cannot be read.");
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    d.cinfo.quantize_colors = FALSE;
    d.cinfo.out_color_space = d.options->header.cupsNumColors == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_calc_output_dimensions(&d.cinfo);
    d.width = d.cinfo.output_width;
    d.height = d.cinfo.output_height;
    d.depth = d.cinfo.output_components;
    size_t bytes = static_cast<size_t>(d.width) * d.height * static_cast<size_t>(d.depth);
    if ((limits.maxWidth > 0 && d.width > static_cast<unsigned>(limits.maxWidth)) ||
        (limits.maxHeight > 0 && d.height > static_cast<unsigned>(limits.maxHeight)) ||
        (limits.maxBytes > 0 && bytes > limits.maxBytes)) {
        snprintf(d.why, sizeof(d.why),
                 "The JPEG picture is too large (%ux%u pixels, at most %dx%d).", d.width, d.height,
                 limits.maxWidth, limits.maxHeight);
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }

    /* PAPPL's reader: dots per inch or per centimetre, square only. */
    int xppi = 0, yppi = 0;
    if (d.cinfo.density_unit == 1) {
        xppi = d.cinfo.X_density;
        yppi = d.cinfo.Y_density;
    } else if (d.cinfo.density_unit == 2) {
        xppi = d.cinfo.X_density * 254 / 100;
        yppi = d.cinfo.Y_density * 254 / 100;
    }
    if (xppi != yppi) {
        snprintf(d.why, sizeof(d.why),
                 "The JPEG picture's pixels are not square (%dx%d dpi), which cannot be "
                 "printed.",
                 xppi, yppi);
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    d.ppi = yppi;

    d.pixels = static_cast<unsigned char *>(malloc(bytes));
    if (!d.pixels) {
        snprintf(d.why, sizeof(d.why), "There is not enough memory for the %ux%u JPEG picture.",
                 d.width, d.height);
        jpeg_destroy_decompress(&d.cinfo);
        return false;
    }
    jpeg_start_decompress(&d.cinfo);
    size_t rowBytes = static_cast<size_t>(d.width) * static_cast<size_t>(d.depth);
    while (d.cinfo.output_scanline < d.height) {
        JSAMPROW row = d.pixels + d.cinfo.output_scanline * rowBytes;
        if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) {
            /* Only a suspending source returns no row; a file does not. */
            snprintf(d.why, sizeof(d.why), "The JPEG file is damaged: it ends early.");
            jpeg_destroy_decompress(&d.cinfo);
            return false;
        }
    }
    /* Reads on to the end marker, so that damage after the last row counts. */
    jpeg_finish_decompress(&d.cinfo);
    jpeg_destroy_decompress(&d.cinfo);
    return true;
}

} // namespace

/*
 * 'TovAppJpegFilter()' - Print a JPEG document: the checked reader's pixels
 * go to PAPPL's picture placement, which calls the raster callbacks.
 * Registered towards the driver's own format, which PAPPL looks up before
 * its built-in JPEG reader.
 */

bool TovAppJpegFilter(pappl_job_t *job, pappl_device_t *device, void *data)
{
    (void)data;
    const char *path = papplJobGetFilename(job);
    std::FILE *fp = path ? std::fopen(path, "rb") : nullptr;
    if (!fp) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot open the JPEG file \"%s\": %s",
                    path ? path : "", strerror(errno));
        papplJobSetMessage(job, "The JPEG file cannot be read.");
        return false;
    }
    JpegLimits limits;
    limits.maxBytes = papplSystemGetMaxImageSize(papplPrinterGetSystem(papplJobGetPrinter(job)),
                                                 &limits.maxWidth, &limits.maxHeight);
    /* libjpeg's state is large; it lives on the heap, not the job's stack. */
    auto *d = static_cast<JpegDecode *>(calloc(1, sizeof(JpegDecode)));
    bool ok = false;
    if (!d) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No memory to read the JPEG file.");
        papplJobSetMessage(job, "There is not enough memory to read the JPEG file.");
    } else if (!DecodeJpeg(job, fp, limits, *d)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", d->why);
        papplJobSetMessage(job, "%s", d->why);
    } else {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "JPEG picture of %ux%u pixels at %d dpi.", d->width,
                    d->height, d->ppi);
        /* Smoothed scaling, as PAPPL's reader asks for photographs. */
        ok = papplJobFilterImage(job, device, d->options, d->pixels, static_cast<int>(d->width),
                                 static_cast<int>(d->height), d->depth, d->ppi, true);
    }
    if (d) {
        free(d->pixels);
        if (d->options) papplJobDeletePrintOptions(d->options);
        free(d);
    }
    std::fclose(fp);
    return ok;
}

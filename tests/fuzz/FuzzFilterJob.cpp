/*
 * FuzzFilterJob.cpp - the filter's whole job path fed arbitrary input.
 *
 * The input is split into three parts: the job options, the PPD text and the
 * raster stream.  Layout: one byte n1, n1 bytes of options, two bytes n2
 * (little endian), n2 bytes of PPD text, the rest is the raster.  Each run
 * writes the PPD and the raster to files and runs the job as the spooler
 * would.  Run it with -close_fd_mask=3 to drop the job's stream and log.
 */

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int RasterToTovira(int argc, char *argv[]);

static std::string gDir; /* scratch directory of this fuzzer process */

static void WriteAll(const std::string &path, const uint8_t *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) abort();
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0) abort();
        data += n;
        size -= size_t(n);
    }
    close(fd);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/tovfuzz.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    gDir = tmpl;
    setenv("PPD", (gDir + "/job.ppd").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3) return 0;
    size_t n1 = data[0];
    if (1 + n1 + 2 > size) return 0;
    std::string options(reinterpret_cast<const char *>(data + 1), n1);
    options = options.c_str(); /* an argument ends at its first NUL */
    size_t at = 1 + n1;
    size_t n2 = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (at + n2 > size) n2 = size - at;
    WriteAll(gDir + "/job.ppd", data + at, n2);
    at += n2;
    const std::string raster = gDir + "/job.ras";
    WriteAll(raster, data + at, size - at);

    char *argv[] = {const_cast<char *>("rastertotovira"),
                    const_cast<char *>("1"),
                    const_cast<char *>("user"),
                    const_cast<char *>("title"),
                    const_cast<char *>("1"),
                    options.data(),
                    const_cast<char *>(raster.c_str()),
                    nullptr};
    RasterToTovira(7, argv);
    fflush(stdout);
    return 0;
}

/* The comparison driver for TIFF reading: libtiff opens the file and reads
 * every strip of its first image with TIFFReadEncodedStrip into one buffer
 * of the whole image, as an application that keeps the picture would (the
 * buffer is kept from load to load, as Quillarc's bitmaps come from a pool;
 * the first load pays for it, page faults included); JPEG strips in YCbCr
 * are asked for as RGB, the form the Quillarc reader delivers. With
 * --strip-buffer every strip goes into the same buffer of one strip, which
 * stays in the cache, and with --no-map libtiff reads the file instead of
 * mapping it into memory (open mode "rm"). Prints the median time and the
 * median processor time of N loads (open, all strips, close) and the
 * process's peak resident memory.
 * usage: libtiff_decode [--repeat N] [--strip-buffer] [--no-map] FILE.tif
 * Built by bench/compare-tiff.sh. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <tiffio.h>

#include "bench_timing.h"

static double ProcessorNow(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Reads all strips once into the buffer, grown as needed; returns the bytes
 * read, or -1. The picture's size goes to *pixels. */
static long long read_strips(const char* name, const char* mode, int oneStrip, unsigned char** buffer,
                             tmsize_t* size, double* pixels) {
    TIFF* tif = TIFFOpen(name, mode);
    if (!tif) return -1;
    uint16_t compression = 0, photometric = 0;
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    *pixels = (double)width * height;
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const tmsize_t stripSize = TIFFStripSize(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    const tmsize_t wanted = oneStrip ? stripSize : stripSize * (tmsize_t)strips;
    if (wanted > *size) {
        free(*buffer);
        *size = wanted;
        *buffer = malloc((size_t)*size);
    }
    long long total = *buffer ? 0 : -1;
    for (uint32_t s = 0; s < strips && total >= 0; ++s) {
        unsigned char* into = *buffer + (oneStrip ? 0 : (tmsize_t)s * stripSize);
        const tmsize_t got = TIFFReadEncodedStrip(tif, s, into, stripSize);
        total = got < 0 ? -1 : total + got;
    }
    TIFFClose(tif);
    return total;
}

int main(int argc, char** argv) {
    int repeat = 1, oneStrip = 0, i = 1;
    const char* mode = "r";
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = atoi(argv[++i]);
        else if (strcmp(argv[i], "--strip-buffer") == 0) oneStrip = 1;
        else if (strcmp(argv[i], "--no-map") == 0) mode = "rm";
        else break;
    }
    if (i + 1 != argc || repeat < 1 || repeat > 1000) {
        fprintf(stderr, "usage: libtiff_decode [--repeat N] [--strip-buffer] [--no-map] FILE.tif\n");
        return 2;
    }
    TIFFSetWarningHandler(NULL);
    unsigned char* buffer = NULL;
    tmsize_t size = 0;
    double* seconds = malloc(sizeof(double) * (size_t)repeat);
    double* processor = malloc(sizeof(double) * (size_t)repeat);
    long long bytes = 0;
    double pixels = 0;
    for (int r = 0; r < repeat; ++r) {
        const double start = Now(), processorStart = ProcessorNow();
        bytes = read_strips(argv[i], mode, oneStrip, &buffer, &size, &pixels);
        seconds[r] = Now() - start;
        processor[r] = ProcessorNow() - processorStart;
        if (bytes < 0) {
            fprintf(stderr, "libtiff_decode: cannot read %s\n", argv[i]);
            return 1;
        }
    }
    const double median = SortedMedian(seconds, repeat), processorMedian = SortedMedian(processor, repeat);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const double peak = (double)usage.ru_maxrss * 1024;
    printf("bytes: %lld\nmedian time: %.4f s over %d run%s\n", bytes, median, repeat, repeat == 1 ? "" : "s");
    printf("peak resident memory: %.1f MiB (%.1f bytes per pixel)\n", peak / 1048576, pixels > 0 ? peak / pixels : 0);
    printf("median processor time: %.4f s\n", processorMedian);
    free(seconds);
    free(processor);
    free(buffer);
    return 0;
}

// Files of under 1 MB claiming the largest pictures their formats allow
// (tests/data/hostile): each load through the picture registry, and the
// bitmap the preview makes of what loaded, is refused or holds no more
// pixel memory at once than the file could fill. The families are split
// among tests by extension, so that the slow ones run side by side.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "platform/core/Metafile.h"
#include "platform/core/PixelBuffer.h"
#include "platform/core/LoadContext.h"
#include "rasterformats/RasterStrings.h"
#include "tests/rasterformats/RasterFiles.h"

namespace {

// The manifest's lines for files with one of the extensions (", .x, .y,").
void CheckHostileFiles(const std::string& extensions) {
    testpics::CodecsRegistered codecs;
    const std::string dir = rastertest::GeneratedDir("hostile");
    size_t checked = 0;
    for (const rastertest::Expectation& c : rastertest::ReadManifest(dir, "claims.txt")) {
        const std::string extension = ", " + LowerCase(ExtractFileExt(c.file)) + ",";
        if (extensions.find(extension) == std::string::npos) continue;
        SCOPED_TRACE(c.file);
        ++checked;
        // The columns: the ratio, then "pending" for a reader still being
        // mended, whose bound is expected broken until it is, or "limit" for
        // a metafile, bound by the budget of its kind: its largest frame
        // drawn at 32 bits, and the bitmaps its records carry beside it.
        const size_t ratio = std::stoul(c.mode);
        struct stat info {};
        ASSERT_EQ(stat((dir + "/" + c.file).c_str(), &info), 0);
        const size_t bound = c.message == "limit" ? loadpolicy::Budget(TLoadKind::lkMetafile, uint64_t(info.st_size)).memory
                                                  : ratio * size_t(info.st_size) + (size_t(4) << 20);
        pixmem::ResetPeakBytes();
        const size_t before = pixmem::PeakBytes();
        TLoadContext load;
        {
            TLoadScope scope(&load);
            try {
                TPicture picture;
                picture.LoadFromFile(dir + "/" + c.file);
                TBitmap shown;
                shown.Assign(picture.Graphic());
            } catch (const Exception&) {
            }
        }
        const size_t peak = pixmem::PeakBytes() - before;
        // The meter held the load to its budget, and every block sized by
        // the file went through it.
        EXPECT_LE(load.MemoryPeak(), load.Budget().memory);
        EXPECT_LE(peak, load.MemoryPeak() + (size_t(1) << 20)) << "pixel blocks allocated outside the meter";
        EXPECT_EQ(load.Unmetered(), 0u) << "blocks of 256 KiB or more allocated outside the meter";
        if (c.message == "pending") {
            EXPECT_GT(peak, bound) << "now within its bound: drop \"pending\" from its line in make-hostile.py";
        } else {
            EXPECT_LE(peak, bound) << "pixel memory held at once for a file of " << info.st_size << " bytes";
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace

TEST(HostileSizes, RunLengthReaders) {
    CheckHostileFiles(", .tga, .sgi, .rgb, .bw, .pcx, .cut, .rla, .psd,");
}
TEST(HostileSizes, OtherRasterReaders) {
    const std::string extensions = ", .ppm, .pbm, .pgm, .cel, .psp, .png, .pcd,";
    CheckHostileFiles(extensions);
}
TEST(HostileSizes, TiffAndEps) { CheckHostileFiles(", .tif, .eps,"); }
TEST(HostileSizes, PlatformFormatsAndGif) { CheckHostileFiles(", .bmp, .ico, .jpg, .emf, .wmf, .gif,"); }

// A metafile drawn at its own size, as the preview and the main window
// draw it, writes no more than 4 x its pixels plus 1,024 per byte of the
// file, beside the white it is drawn on; one whose records would write
// more is refused before it draws.
TEST(HostileSizes, MetafilesDrawNoMoreThanTheirFilesAllow) {
    const std::string dir = rastertest::GeneratedDir("hostile");
    uint64_t drawn = 0;
    for (const rastertest::Expectation& c : rastertest::ReadManifest(dir, "claims.txt")) {
        const std::string ext = LowerCase(ExtractFileExt(c.file));
        if (ext != ".wmf" && ext != ".emf") continue;
        SCOPED_TRACE(c.file);
        struct stat info {};
        ASSERT_EQ(stat((dir + "/" + c.file).c_str(), &info), 0);
        TLoadContext load;
        TLoadScope scope(&load);
        uint64_t allowed = 0;
        try {
            TMetafile metafile;
            metafile.LoadFromFile(dir + "/" + c.file);
            allowed = 5 * uint64_t(metafile.Width()) * uint64_t(metafile.Height()) + 1024 * uint64_t(info.st_size);
            TBitmap shown;
            shown.Assign(&metafile);
        } catch (const EInvalidGraphic&) {
        }
        EXPECT_LE(load.Done(TWork::wkDrawnPixels), allowed);
        drawn += load.Done(TWork::wkDrawnPixels);
    }
    EXPECT_GT(drawn, 5u * uint64_t(kMaxMetafilePixels));  // the file drawn to its allowance is among them
}

namespace {

// The coefficient positions the scans of `bytes` of JPEG data may visit.
uint64_t ScanAllowance(uint64_t bytes) {
    return loadpolicy::Budget(TLoadKind::lkJPEG, bytes).work / loadpolicy::kJpegScanShare /
           loadpolicy::kWorkCost[static_cast<int>(TWork::wkCoefficients)];
}

uint64_t FileBytes(const std::string& file) {
    struct stat info {};
    EXPECT_EQ(stat(file.c_str(), &info), 0);
    return uint64_t(info.st_size);
}

}  // namespace

// Grey files of 4096 x 4096 repeating one AC scan over all 262,144 blocks
// (first scans of end-of-band runs, 750 times; refinements, which step
// through the 63 positions of every block, about 2,500 times): the load
// takes the scans while their coefficient positions stay within what the
// file's bytes pay for, the one that passes it the last, and shows what the
// scans before made: the repeats change nothing, so every pixel is the flat
// grey its DC coefficients of 0 make (128, as djpeg shows it). As a TIFF
// strip the same data is refused as the scan that would pass it begins, at
// what the strip's bytes pay for, not at its load's budget.
TEST(HostileSizes, RepeatedJpegScansStopAtWhatTheirBytesPayFor) {
    testpics::CodecsRegistered codecs;
    const std::string dir = rastertest::GeneratedDir("hostile");
    const uint64_t scan = 4096 * 4096 / 64 * 63;
    for (const char* name : {"progressive-repeated-scans", "refined-scans-65"}) {
        SCOPED_TRACE(name);
        for (const std::string ext : {".jpg", ".tif"}) {
            const std::string file = dir + "/" + name + ext;
            TLoadContext load;
            TLoadScope scope(&load);
            TPicture picture;
            std::string error;
            try {
                picture.LoadFromFile(file);
            } catch (const Exception& e) {
                error = e.Message();
            }
            const uint64_t visited = load.Done(TWork::wkCoefficients);
            if (ext == ".jpg") {
                const uint64_t allowed = ScanAllowance(FileBytes(file));
                EXPECT_GT(visited, allowed);
                EXPECT_LE(visited, allowed + scan);
                EXPECT_EQ(error, "");
                TBitmap shown;
                if (error.empty()) shown.Assign(picture.Graphic());
                EXPECT_EQ(shown.Width(), error.empty() ? 4096 : 0);
                for (int32_t y : {0, 2047, 4095})
                    for (int32_t x : {0, 3001, 4095}) EXPECT_EQ(shown.Pixel(x, y), RGB(128, 128, 128));
            } else {
                // The strip's bytes: the file less its header and directory.
                const uint64_t allowed = ScanAllowance(FileBytes(file) - 8 - (2 + 9 * 12 + 4));
                EXPECT_GT(visited + scan, allowed);
                EXPECT_LE(visited, allowed);
                EXPECT_EQ(error, Format(raster::kInvalidImage, "TIF/TIFF"));
            }
        }
    }
}

// Three strips at one offset, each refining 4096 x 1024 blocks over and
// over: they share their load's one work budget, and the load is refused
// where it runs out (or where a strip's own bytes do, if first).
TEST(HostileSizes, JpegStripsShareTheirLoadsWork) {
    testpics::CodecsRegistered codecs;
    const std::string file = rastertest::GeneratedDir("hostile") + "/refined-scans-three-strips.tif";
    TLoadContext load;
    TLoadScope scope(&load);
    std::string error;
    try {
        TPicture picture;
        picture.LoadFromFile(file);
    } catch (const Exception& e) {
        error = e.Message();
    }
    EXPECT_EQ(error, Format(raster::kInvalidImage, "TIF/TIFF"));
    const uint64_t cost = loadpolicy::kWorkCost[static_cast<int>(TWork::wkCoefficients)];
    const uint64_t budget = load.Budget().work / cost, scan = 4096 * 1024 / 64 * 63, slack = uint64_t(1) << 20;
    const uint64_t visited = load.Done(TWork::wkCoefficients);
    EXPECT_LE(visited, budget + slack);
    // Refused no sooner than the budget, or a strip's allowance, which is
    // at least what the policy's floor pays for.
    EXPECT_GE(visited + scan + slack, std::min(budget, ScanAllowance(0)));
}

// The densest valid progressive files, a bit a block in their DC scans, load
// within their budgets beside their coefficients (128 bytes a block): grey
// 8192 x 4080 at a byte a pixel, 4:2:0 colour 8192 x 2720 at three.
TEST(HostileSizes, DensestProgressiveJpegFilesLoad) {
    testpics::CodecsRegistered codecs;
    const std::string dir = rastertest::GeneratedDir("hostile");
    for (const auto& [name, height, pixelBytes, blocks] :
         {std::tuple{"densest-progressive-grey.jpg", 4080, 1u, 1024u * 510},
          std::tuple{"densest-progressive-420.jpg", 2720, 3u, 1024u * 340 + 2 * 512u * 170}}) {
        SCOPED_TRACE(name);
        TLoadContext load;
        TLoadScope scope(&load);
        TPicture picture;
        ASSERT_NO_THROW(picture.LoadFromFile(dir + "/" + name));
        EXPECT_EQ(picture.Width(), 8192);
        EXPECT_EQ(picture.Height(), height);
        EXPECT_GE(load.MemoryPeak(), 8192u * height * pixelBytes + blocks * 128u);
        EXPECT_LE(load.MemoryPeak(), load.Budget().memory);
    }
}

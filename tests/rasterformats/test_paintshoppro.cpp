// The Paintshop Pro reader over the files tests/data/psp/make-files.py lays
// down from the format's description.
#include <gtest/gtest.h>

#include "platform/core/PixelBuffer.h"
#include "platform/core/LoadContext.h"
#include "rasterformats/PaintshopPro.h"
#include "tests/rasterformats/RasterFiles.h"

TEST(PaintshopPro, FilesMatchTheGeneratorsPixels) {
    EXPECT_GT(rastertest::CheckFamily("psp"), 30u);
    const std::string dir = rastertest::GeneratedDir("psp");
    for (const rastertest::Expectation& e : rastertest::ReadManifest(dir))
        EXPECT_EQ(TPSPGraphic::AcceptsFile(dir + "/" + e.file), e.file != "bad-version-2.psp") << e.file;
}

TEST(PaintshopPro, PixelFormatsAndImageProperties) {
    const std::string dir = rastertest::GeneratedDir("psp");
    struct Case {
        const char* file;
        TPixelFormat format;
        TCompressionType compression;
    } cases[] = {
        {"v3-none-1.psp", TPixelFormat::pf1bit, TCompressionType::ctNone},
        {"v5-rle-4.psp", TPixelFormat::pf4bit, TCompressionType::ctRLE},
        {"v5-deflate-8.psp", TPixelFormat::pf8bit, TCompressionType::ctLZ77},
        {"v3-rle-24.psp", TPixelFormat::pf24bit, TCompressionType::ctRLE},
        {"v5-channel-type-9-and-alpha.psp", TPixelFormat::pf32bit, TCompressionType::ctRLE},
    };
    for (const Case& c : cases) {
        TPSPGraphic graphic;
        graphic.LoadFromFile(dir + "/" + c.file);
        EXPECT_EQ(graphic.PixelFormat(), c.format) << c.file;
        EXPECT_EQ(graphic.ImageProperties.Compression, c.compression) << c.file;
        // 28.35 dots per centimetre.
        EXPECT_FLOAT_EQ(graphic.ImageProperties.XResolution, 72.009f) << c.file;
    }
}

namespace {

// Pixel-block bytes held at once by the load, beside what the picture holds
// and 1.5 bytes a pixel: the bands and packed pieces of four channels at
// the most.
void ExpectPictureAndLittleMore(const std::string& path) {
    SCOPED_TRACE(path);
    pixmem::ResetPeakBytes();
    const size_t before = pixmem::PeakBytes();
    TPSPGraphic graphic;
    graphic.LoadFromFile(path);
    const size_t pixels = size_t(graphic.Width()) * size_t(graphic.Height());
    const size_t scratch = 4 * ((size_t(1) << 18) + (size_t(1) << 16));
    EXPECT_LE(pixmem::PeakBytes() - before,
              size_t(graphic.RowBytes()) * size_t(graphic.Height()) + pixels * 3 / 2 + scratch);
}

}  // namespace

TEST(PaintshopPro, ChannelsGoStraightIntoThePicture) {
    const std::string dir = rastertest::GeneratedDir("psp");
    for (const rastertest::Expectation& e : rastertest::ReadManifest(dir))
        // A second layer bank's four channels widen the first one's 24-bit
        // picture, which the bitmap does beside it.
        if (e.mode != "refuse" && e.file != "v5-two-layer-banks.psp") ExpectPictureAndLittleMore(dir + "/" + e.file);
}

// Layers that give their channels again and again, and layer banks that
// give their layer again: each packed byte is unpacked once at the most (of
// several blocks of a type only the last one, and each bank's own). The
// four-channel picture is 32-bit, more than its 64 KB may hold: the meter
// refuses it with the format's message before it is allocated.
TEST(PaintshopPro, RepeatedChannelsAndLayerBanksCostTheirOwnBytes) {
    const std::string dir = rastertest::GeneratedDir("hostile");
    for (const char* name : {"channels-grey-empty.psp", "channels-grey-in-turn.psp", "channels-grey-banks.psp",
                             "channels-rgba-in-turn.psp"}) {
        const std::string path = dir + "/" + name;
        TLoadContext load;
        TLoadScope scope(&load);
        if (std::string(name) == "channels-rgba-in-turn.psp") {
            TPSPGraphic graphic;
            try {
                graphic.LoadFromFile(path);
                ADD_FAILURE() << "loaded a picture of " << graphic.Width() << " x " << graphic.Height();
            } catch (const EInvalidGraphic& e) {
                EXPECT_EQ(e.Message(), "Cannot load image. Invalid or unexpected PSP image format.");
            }
            EXPECT_LT(load.Budget().memory, 4736u * 4736 * 4);
            EXPECT_EQ(load.MemoryPeak(), 0u);
        } else {
            ExpectPictureAndLittleMore(path);
        }
        EXPECT_LE(load.Done(TWork::wkPackedBytes), uint64_t(TFileStream(path, fmOpenRead).Size())) << name;
    }
}

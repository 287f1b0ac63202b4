// The TIFF and EPS readers over the files tests/data/tiff makes with
// independent tools and lays down by hand (hostile strip tables, counts and
// offsets, the colour rules, JPEG strips libjpeg refuses), and what those
// comparisons do not see: pixel formats, progress, warnings, threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Dialogs.h"
#include "platform/core/Jpeg.h"
#include "platform/core/Parallel.h"
#include "platform/core/PixelBuffer.h"
#include "platform/core/Simd.h"
#include "platform/core/LoadContext.h"
#include "rasterformats/RasterStrings.h"
#include "rasterformats/TIFF.h"
#include "rasterformats/TIFFJPEGDecoder.h"
#include "tests/rasterformats/RasterFiles.h"
#include "tests/rasterformats/ReaderBytes.h"

namespace {

using readerbytes::Bytes;
using readerbytes::StreamOf;
using readerbytes::operator+;

const std::string kDir = rastertest::GeneratedDir("tiff");

// Records the picture warnings of a scope.
struct WarningRecorder {
    std::vector<std::pair<uint64_t, std::string>> warnings;
    TPictureWarningHandler previous = SetPictureWarningHandler(
        [this](uint64_t load, const std::string& text) { warnings.emplace_back(load, text); });
    ~WarningRecorder() { SetPictureWarningHandler(previous); }
};

}  // namespace

TEST(TIFF, FilesFromIndependentToolsMatchTheirReferences) {
    WarningRecorder recorder;
    EXPECT_GT(rastertest::CheckFamily("tiff"), 80u);
    EXPECT_TRUE(recorder.warnings.empty());
    for (const rastertest::Expectation& e : rastertest::ReadManifest(kDir)) {
        // The probe reads the header: files refused for what follows pass it.
        const bool eps = e.file.ends_with(".eps");
        if (e.mode == "refuse" && (eps || e.file.starts_with("h-header-"))) continue;
        EXPECT_TRUE(eps ? TEPSGraphic::AcceptsFile(kDir + "/" + e.file) : TTIFFGraphic::AcceptsFile(kDir + "/" + e.file))
            << e.file;
    }
}

// 2-bit samples go to a 4-bit bitmap, grey with an extra sample is grey.
TEST(TIFF, SmallSamplesAndExtraSamples) {
    for (const auto& [file, format] : {std::pair{"h-map-2-bits.tif", TPixelFormat::pf4bit},
                                       {"im-gray2.tif", TPixelFormat::pf4bit},
                                       {"h-grey-extra-sample.tif", TPixelFormat::pf8bit}}) {
        TTIFFGraphic graphic;
        graphic.LoadFromFile(kDir + "/" + file);
        EXPECT_EQ(graphic.PixelFormat(), format) << file;
    }
}

TEST(TIFF, ProgressCountsTheRowJustDone) {
    TTIFFGraphic graphic;
    std::vector<std::string> events;
    graphic.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect& r,
                             const std::string& msg) {
        events.push_back(std::to_string(int(stage)) + " " + std::to_string(percent) + " " + std::to_string(r.Top) +
                         " " + std::to_string(r.Right) + " " + msg);
    };
    graphic.LoadFromFile(kDir + "/h-grey-2x2.tif");
    EXPECT_EQ(events, (std::vector<std::string>{"0 0 0 0 Preparing...", "2 0 0 2 ", "0 0 0 2 Transfering...",
                                                 "1 50 0 2 ", "1 100 1 2 ", "2 0 2 2 "}));
}

// A strip cut short decodes with what it has; the warnings of one load share
// its number, the first says the input ended.
TEST(TIFF, JPEGStripCutShortWarnsOncePerLoad) {
    WarningRecorder recorder;
    TTIFFGraphic graphic;
    graphic.LoadFromFile(kDir + "/warning-jpeg-cut.tif");
    ASSERT_FALSE(recorder.warnings.empty());
    EXPECT_EQ(recorder.warnings[0].second, raster::kJPEGUnexpectedEnd);
    for (const auto& w : recorder.warnings) EXPECT_EQ(w.first, recorder.warnings[0].first);
    graphic.LoadFromFile(kDir + "/warning-jpeg-cut.tif");
    EXPECT_NE(recorder.warnings.back().first, recorder.warnings[0].first);
}

TEST(TIFF, JPEGDecoderRefusesRowsThatDoNotFit) {
    TImageProperties p;
    p.Width = 16;
    p.Height = 8;
    p.SamplesPerPixel = 3;
    p.BitsPerSample = 8;
    p.ColorScheme = TColorLayout::csYCbCr;
    p.PlanarConfiguration = 1;
    p.RowsPerStrip = {8};
    p.YCbCrSubSampling = {2, 2};
    p.BytesPerRow = 48;
    TTIFFJPEGDecoder decoder(p);
    decoder.BeginDecode();
    // A 16 x 8 strip as the platform's JPEG class writes it (YCbCr, chroma
    // halved both ways).
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(16, 8);
    TJPEGImage jpeg;
    jpeg.Assign(&bitmap);
    TMemoryStream saved;
    jpeg.SaveToStream(saved);
    const Bytes strip(saved.Memory(), saved.Memory() + saved.Size());
    Bytes out(8 * 48);
    const uint8_t* in = strip.data();
    uint8_t* dest = out.data();
    try {
        decoder.Decode(in, dest, static_cast<int64_t>(strip.size()), 8 * 48 - 1);
        FAIL();
    } catch (const EGraphicCompression& e) {
        EXPECT_EQ(e.Message(), raster::kJPEGFractionalScanline);
    }
    EXPECT_EQ(decoder.Decode(in, dest, static_cast<int64_t>(strip.size()), 8 * 48), 8 * 48);
    decoder.EndDecode();
}

namespace {

// `size` bytes of JPEG: a grey frame (SOF marker `frame`), one DC code of a
// bit, a scan of the DC coefficients whose data is zeros, the end marker.
Bytes GreyFrame(uint8_t frame, int width, int height, size_t size) {
    Bytes b = Bytes{0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0} + Bytes(64, 1) +
              Bytes{0xFF, frame, 0, 11, 8, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
                    1, 1, 0x11, 0} +
              Bytes{0xFF, 0xC4, 0, 20, 0, 1} + Bytes(16, 0) + Bytes{0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0, 0};
    b.resize(size - 2);
    return b + Bytes{0xFF, 0xD9};
}

// A grey TIFF whose `strips` JPEG strips of 512 x 8 pixels all name the
// same bytes, `data`.
Bytes StripsAtOneOffset(const Bytes& data, uint32_t strips) {
    Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> 8 * i));
    };
    const uint32_t offsets = 8 + 2 + 9 * 12 + 4, counts = offsets + 4 * strips, at = counts + 4 * strips;
    put(9, 2);
    for (const auto& [tag, type, count, value] :
         {std::array<uint32_t, 4>{256, 4, 1, 512}, {257, 4, 1, 8 * strips}, {258, 3, 1, 8}, {259, 3, 1, 7},
          {262, 3, 1, 1}, {273, 4, strips, offsets}, {277, 3, 1, 1}, {278, 4, 1, 8}, {279, 4, strips, counts}}) {
        put(tag, 2), put(type, 2), put(count, 4), put(value, 4);
    }
    put(0, 4);
    for (uint32_t i = 0; i < strips; ++i) put(at, 4);
    for (uint32_t i = 0; i < strips; ++i) put(uint32_t(data.size()), 4);
    return b + data;
}

}  // namespace

// The strip table's bound follows the coding each strip's frame marker
// gives. 200 bytes of Huffman-coded data stand for 512 grey pixels a byte
// (a bit a block), and the rows no data stands for may come to three times
// that and a mebipixel: strips of 8 rows of 512 that all name those bytes
// may come to 356, and 357 are refused. Arithmetic-coded data, with no
// floor of bits a block, stands for what a load of its bytes may hold, as
// a JPEG file does: both tables load.
TEST(TIFF, JPEGStripTableBoundFollowsTheStripsCoding) {
    for (const uint8_t frame : {0xC2, 0xCA}) {
        for (const uint32_t strips : {356u, 357u}) {
            SCOPED_TRACE(std::to_string(frame) + " " + std::to_string(strips));
            const Bytes file = StripsAtOneOffset(GreyFrame(frame, 512, 8, 200), strips);
            const bool refused = frame == 0xC2 && strips == 357;
            EXPECT_EQ(readerbytes::LoadError<TTIFFGraphic>(file), refused ? Format(raster::kInvalidImage, "TIF/TIFF") : "");
        }
    }
}

namespace {

// A grey strip of 2048 x 2048 for the decoder.
TImageProperties GreyStrip2048() {
    TImageProperties p;
    p.Width = p.BytesPerRow = 2048;
    p.Height = 2048;
    p.SamplesPerPixel = 1;
    p.BitsPerSample = 8;
    p.ColorScheme = TColorLayout::csGray;
    p.RowsPerStrip = {2048};
    return p;
}

}  // namespace

// A 2048 x 2048 grey strip has 65536 blocks: 8191 bytes cannot hold them,
// and libjpeg sets nothing up for it; 8192 bytes can, and its coefficients
// take 8 MiB of its load while its scans are read.
TEST(TIFF, JPEGStripTooShortForItsBlocksIsRefused) {
    const TImageProperties p = GreyStrip2048();
    TTIFFJPEGDecoder decoder(p);
    decoder.OnWarning = [](const std::string&) {};
    Bytes out(2048 * 2048);
    for (const size_t size : {8191, 8192}) {
        const Bytes strip = GreyFrame(0xC2, 2048, 2048, size);
        const uint8_t* in = strip.data();
        uint8_t* dest = out.data();
        TLoadContext load;
        TLoadScope scope(&load);
        std::string error;
        try {
            decoder.Decode(in, dest, int64_t(size), int64_t(out.size()));
        } catch (const EGraphicCompression& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, size == 8191 ? raster::kJPEGStripTooShort : "");
        EXPECT_GE(load.MemoryPeak(), size == 8191 ? 0u : 65536u * 128);
        EXPECT_LT(load.MemoryPeak(), size == 8191 ? 65536u : 65536u * 128 + (1u << 20));
    }
}

// What libjpeg takes for a strip is its load's: a charge past the budget
// (its coefficients, 8 MiB) raises the load's refusal, and a cancelled load
// ends with EAbort, not a strip's error.
TEST(TIFF, JPEGStripChargesItsLoad) {
    const TImageProperties p = GreyStrip2048();
    const Bytes strip = GreyFrame(0xC2, 2048, 2048, 8192);
    Bytes out(2048 * 2048);
    for (const bool cancelled : {false, true}) {
        TTIFFJPEGDecoder decoder(p);
        TLoadContext load;
        load.SetBudget({4 << 20, UINT64_MAX});
        load.SetRefusal([] { throw EInvalidGraphic("refused"); });
        if (cancelled) load.Cancel();
        TLoadScope scope(&load);
        const uint8_t* in = strip.data();
        uint8_t* dest = out.data();
        std::string error;
        try {
            decoder.Decode(in, dest, int64_t(strip.size()), int64_t(out.size()));
        } catch (const EAbort&) {
            error = "EAbort";
        } catch (const Exception& e) {
            error = e.Message();
        }
        EXPECT_EQ(error, cancelled ? "EAbort" : "refused");
        EXPECT_LE(load.MemoryPeak(), 4u << 20);
    }
}

// The same bytes from any number of threads, and with the vector kernels
// that trade red and blue turned off.
TEST(TIFF, StripsDecodeTheSameOnAnyNumberOfThreads) {
    const int threads = par::ThreadCount();
    for (const char* name : {"tc-rgb-zip2-r3.tif", "tc-rgb-jpeg-ycbcr.tif", "tc-rgb-packbits-r1.tif", "tc-g3-lsb-r5.fax",
                             "thunder-30-r4.tif", "warning-jpeg-cut.tif", "im-rgba-packbits-mm.tif", "im-big-none.tif",
                             "im-big-packbits.tif", "im-big-zip.tif", "im-big-gray16.tif",
                             "tc-big-gray-packbits-lsb.tif", "h-strips-starting-together.tif", "tc-gray-zip2.tif",
                             "tc-rgba-zip2-mm.tif", "tc-rgb-mm-r7.tif", "pool-rgb-1001.tif", "im-rgb-packbits-rps5.tif",
                             "tc-rgb-packbits-1x1.tif", "tc-rgb-packbits-1x9.tif", "tc-rgb-packbits-9x1.tif",
                             "tc-rgb-packbits-7x5.tif", "h-packbits-cut-in-a-pixel.tif", "r2t-rgb-lsb-packbits.tif",
                             "h-stored-cut-in-a-pixel.tif"}) {
        SCOPED_TRACE(name);
        std::vector<rastertest::Rgba> pictures;
        std::vector<std::vector<std::string>> texts;
        // Last, from memory rather than from the file.
        for (int n : {1, 3, 8, 0, -1}) {
            simd::AllowAvx2(n != 0);
            par::SetThreadCount(std::max(n, 1));
            WarningRecorder recorder;
            TTIFFGraphic graphic;
            if (n >= 0) {
                graphic.LoadFromFile(kDir + "/" + name);
            } else {
                TMemoryStream stream;
                stream.LoadFromFile(kDir + "/" + name);
                graphic.LoadFromStream(stream);
            }
            pictures.push_back(rastertest::Expand(graphic));
            texts.emplace_back();
            for (const auto& w : recorder.warnings) texts.back().push_back(w.second);
        }
        for (size_t i = 1; i < pictures.size(); ++i) {
            EXPECT_EQ(rastertest::Compare(pictures[i], pictures[0], "exact"), "");
            EXPECT_EQ(texts[i], texts[0]);
        }
    }
    simd::AllowAvx2(true);
    par::SetThreadCount(threads);
}

// Strips that share their bytes decode them once, strips that overlap are
// cut where the next one starts, and strips that start together but end
// apart may not decode the same bytes over and over: a load's work stays
// within the file's bytes twice over, however many strips name them.
TEST(TIFF, StripsDecodeSharedBytesOnce) {
    const std::string dir = rastertest::GeneratedDir("hostile");
    for (const auto& [name, outcome] : {std::pair{"strips-one-stretch-deflate.tif", "1 x 16316, 0"},
                                       {"strips-one-stretch-sound.tif", "1 x 16316, 7"},
                                       {"strips-one-stretch-jpeg.tif", "8 x 65264, 128"},
                                       {"strips-shifted.tif", "1 x 4000, 0"},
                                       {"strips-ending-apart.tif", raster::kInvalidImage}}) {
        SCOPED_TRACE(name);
        TLoadContext load;
        TLoadScope scope(&load);
        std::string got;
        try {
            TTIFFGraphic graphic;
            graphic.LoadFromFile(dir + "/" + name);
            got = std::to_string(graphic.Width()) + " x " + std::to_string(graphic.Height()) + ", " +
                  std::to_string(graphic.ScanLine(graphic.Height() - 1)[0]);
        } catch (const Exception& e) {
            got = e.Message();
        }
        EXPECT_EQ(got, Format(outcome, "TIF/TIFF"));
        std::ifstream file(dir + "/" + name, std::ios::binary | std::ios::ate);
        EXPECT_LE(load.Done(TWork::wkPackedBytes), 2 * uint64_t(file.tellg()));
    }
}

// One deflate strip of 63 KB holding 62 MiB of rows that are converted on
// their way (2-bit grey shown at 4 bits, 16-bit grey, CMYK, YCbCr), as TIFF
// and as an EPS preview: the rows go through a band at a time, so that the
// load holds the picture and little beside it, all of it metered. The
// 2-bit picture of the whole strip is too large for its file at 4 bits, and
// L*a*b* rows cost more to convert than the file pays for: both refused.
TEST(TIFF, ConvertedDeflateStripsGoThroughInBands) {
    const std::string dir = rastertest::GeneratedDir("hostile");
    for (const std::string kind : {"2-bit-half", "16-bit", "cmyk", "ycbcr", "2-bit", "lab"})
        for (const std::string extension : {".tif", ".eps"}) {
            const std::string name = "deflate-" + kind + extension;
            SCOPED_TRACE(name);
            TLoadContext load;
            TLoadScope scope(&load);
            std::string refused;
            std::unique_ptr<TTIFFGraphic> graphic =
                extension == ".eps" ? std::make_unique<TEPSGraphic>() : std::make_unique<TTIFFGraphic>();
            // A refused picture would have taken at most 3 bytes a pixel.
            uint64_t picture = 0;
            try {
                graphic->LoadFromFile(dir + "/" + name);
                picture = uint64_t(graphic->RowBytes()) * uint64_t(graphic->Height());
                EXPECT_GT(picture, 30u << 20);
                // Each band's rows are charged as they are made, and each
                // row of the picture as it is reported; the strip's bytes
                // once.
                const uint64_t rows = uint64_t(graphic->ImageProperties.BytesPerRow) * uint64_t(graphic->Height());
                EXPECT_EQ(load.Done(TWork::wkRowBytes), rows + picture);
                std::ifstream file(dir + "/" + name, std::ios::binary | std::ios::ate);
                EXPECT_LE(load.Done(TWork::wkPackedBytes), uint64_t(file.tellg()));
                EXPECT_GT(load.Done(TWork::wkPackedBytes), uint64_t(file.tellg()) - 1024);
            } catch (const EInvalidGraphic& e) {
                refused = e.Message();
                picture = 3 * uint64_t(graphic->ImageProperties.Width) * uint64_t(graphic->ImageProperties.Height);
            }
            const bool tooMuch = kind == "2-bit" || kind == "lab";
            EXPECT_EQ(refused, tooMuch ? Format(raster::kInvalidImage, "TIF/TIFF") : "");
            EXPECT_LE(load.MemoryPeak(), picture + (4u << 20));
            EXPECT_LE(load.WorkDone(), load.Budget().work + (64u << 10) * loadpolicy::kLabRowCost);
            EXPECT_EQ(load.Unmetered(), 0u);
        }
}

// Row padding and the rows of a strip past the end come out zero, whatever
// the pixel pool's block held: loads into blocks filled with other bytes
// give the same rows, byte for byte.
TEST(TIFF, NoStaleBytesReachAPicture) {
    TTIFFGraphic graphic;
    graphic.LoadFromFile(kDir + "/pool-rgb-1001.tif");
    const size_t stride = static_cast<size_t>(graphic.RowBytes()), used = 3 * size_t(graphic.Width());
    const size_t bytes = stride * size_t(graphic.Height());
    std::vector<uint8_t> seen[2];
    for (int i = 0; i < 2; ++i) {
        graphic.ReleaseImage();
        TPixelBuffer stale = TPixelBuffer::Allocate(bytes, false);
        std::memset(stale.data(), i == 0 ? 0xAB : 0x54, stale.size());
        stale.Clear();
        graphic.LoadFromFile(kDir + "/pool-rgb-1001.tif");
        for (int32_t y = 0; y < graphic.Height(); ++y) {
            const uint8_t* row = graphic.ScanLine(y);
            seen[i].insert(seen[i].end(), row, row + stride);
            ASSERT_EQ(std::count(row + used, row + stride, 0), stride - used) << "row " << y;
        }
    }
    EXPECT_TRUE(seen[0] == seen[1]);
}

TEST(EPS, PreviewFoundByTheHeader) {
    std::ifstream in(kDir + "/eps-rgb.eps", std::ios::binary);
    const Bytes good{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Offsets count from the EPS header, wherever it starts in the stream;
    // the probe leaves the stream where it was.
    Bytes padded = good;
    padded.insert(padded.begin(), 5, 'x');
    TMemoryStream stream = StreamOf(padded);
    stream.SetPosition(5);
    EXPECT_TRUE(TEPSGraphic::AcceptsStream(stream));
    EXPECT_EQ(stream.Position(), 5);
    TEPSGraphic graphic, file;
    graphic.LoadFromStream(stream);
    file.LoadFromFile(kDir + "/eps-rgb.eps");
    EXPECT_EQ(rastertest::Compare(rastertest::Expand(graphic), rastertest::Expand(file), "exact"), "");
    // A preview inside the header, or without a length, is none.
    for (const auto& [offset, length] : {std::pair{29u, 100u}, {12u, 100u}, {40u, 0u}}) {
        Bytes bad = good;
        for (int i = 0; i < 4; ++i) bad[20 + i] = uint8_t(offset >> 8 * i), bad[24 + i] = uint8_t(length >> 8 * i);
        EXPECT_FALSE(readerbytes::Accepts<TEPSGraphic>(bad)) << offset << " " << length;
    }
}

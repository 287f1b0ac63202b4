/*
 * Tests TIcon by building ICO files in memory and loading them. Dib writes one image as a 40-byte
 * header with its height doubled, then a full palette for indexed depths, the colour rows
 * bottom-up and an optional 1-bit mask. Ico writes the 6-byte header and one 16-byte directory
 * entry for each image, and places the images one after another after the directory. The tests
 * cover which entry is chosen, decoding at each depth, drawing through the mask or alpha, saving,
 * refusal of malformed files, cancelled and over-budget loads, and metered memory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <functional>
#include <vector>

#include "platform/core/Icon.h"
#include "platform/core/LoadContext.h"
#include "tests/core/LoadTesting.h"

namespace {

// Writes the low byte first, as the ICO and DIB fields are stored.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, x & 0xFFFF);
    Put16(v, x >> 16);
}

// Colour of pixel (x, y) counted from the top: 0x00BBGGRR, or an index for
// the indexed depths; alpha only for 32 bits.
struct Image {
    // bits of 1, 4 or 8 make color a palette index; 24 and 32 make it a direct colour.
    int w, h, bits;
    std::function<uint32_t(int, int)> color;
    // A pixel with its mask bit set is transparent where its colour is black and inverts the
    // destination where it is white (see the mask test).
    std::function<bool(int, int)> masked = [](int, int) { return false; };
    std::function<uint8_t(int, int)> alpha = [](int, int) { return uint8_t(0); };
    std::vector<uint32_t> palette = {};  // 0x00RRGGBB as stored (blue first)
    // When this is false, Dib stops after the colour rows and writes no mask.
    bool writeMask = true;
};

// The header fields follow the standard 40-byte bitmap header: size, width, height, planes, bit
// count, then six zero dwords for compression, image size, the two resolutions, colours used and
// colours important. In an icon the height is twice the image height, to cover both the colour
// rows and the mask.
std::vector<uint8_t> Dib(const Image& im) {
    std::vector<uint8_t> d;
    Put32(d, 40);
    Put32(d, uint32_t(im.w));
    Put32(d, uint32_t(im.h * 2));
    Put16(d, 1);
    Put16(d, uint32_t(im.bits));
    for (int i = 0; i < 6; ++i) Put32(d, 0);
    if (im.bits <= 8) {
        // The table always has 2^bits entries, padded with zeros past the palette given, e.g. 16
        // entries at 4 bits even when the palette holds two.
        for (size_t i = 0; i < (size_t(1) << im.bits); ++i) Put32(d, i < im.palette.size() ? im.palette[i] : 0);
    }
    // Each row is padded to a multiple of 4 bytes: 16 pixels at 4 bits is 64 bits, so (64 + 31) /
    // 32 × 4 = 8 bytes.
    const size_t stride = ((size_t(im.w) * im.bits + 31) / 32) * 4;
    // Rows are written bottom-up, but color and masked are asked with y counted from the top.
    for (int r = im.h - 1; r >= 0; --r) {
        std::vector<uint8_t> row(stride, 0);
        for (int x = 0; x < im.w; ++x) {
            const uint32_t c = im.color(x, r);
            if (im.bits <= 8) {
                const int per = 8 / im.bits;
                // The first pixel goes in the highest bits: at 4 bits per pixel, x = 0 is shifted
                // left by 4 and x = 1 by 0.
                row[x / per] |= uint8_t(c << (8 - im.bits * (x % per + 1)));
            } else {
                const size_t at = size_t(x) * (im.bits / 8);
                // The first byte stored comes from bits 16 to 23 of the value.
                row[at] = uint8_t(c >> 16), row[at + 1] = uint8_t(c >> 8), row[at + 2] = uint8_t(c);
                if (im.bits == 32) row[at + 3] = im.alpha(x, r);
            }
        }
        d.insert(d.end(), row.begin(), row.end());
    }
    if (!im.writeMask) return d;
    // The mask has 1 bit per pixel and the same 4-byte padding, so 16 pixels take 4 bytes and 8
    // pixels take 4 bytes too.
    const size_t maskStride = ((size_t(im.w) + 31) / 32) * 4;
    for (int r = im.h - 1; r >= 0; --r) {
        std::vector<uint8_t> row(maskStride, 0);
        for (int x = 0; x < im.w; ++x)
            if (im.masked(x, r)) row[x / 8] |= uint8_t(0x80 >> (x % 8));
        d.insert(d.end(), row.begin(), row.end());
    }
    return d;
}

// Each entry holds width, height, colour count 0, reserved 0, planes 1, bit count 0, then the
// image's size and offset. With one image the data starts at 6 + 16 = 22, which is why the
// hostile-file test patches header fields at 22 + k.
std::vector<uint8_t> Ico(const std::vector<std::vector<uint8_t>>& images, const std::vector<std::pair<int, int>>& sizes) {
    std::vector<uint8_t> f;
    Put16(f, 0);
    Put16(f, 1);
    Put16(f, uint32_t(images.size()));
    uint32_t offset = uint32_t(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        f.push_back(uint8_t(sizes[i].first));
        f.push_back(uint8_t(sizes[i].second));
        f.push_back(0);
        f.push_back(0);
        Put16(f, 1);
        Put16(f, 0);
        Put32(f, uint32_t(images[i].size()));
        Put32(f, offset);
        offset += uint32_t(images[i].size());
    }
    for (const auto& im : images) f.insert(f.end(), im.begin(), im.end());
    return f;
}

// For indexed depths, rgb is taken as the palette word of index 1 and every pixel uses index 1.
// For direct depths, the bytes are swapped so that Dib stores rgb in the same byte order as a
// palette word.
Image Solid(int size, int bits, uint32_t rgb) {
    Image im{size, size, bits, [rgb](int, int) { return rgb; }};
    if (bits <= 8) {
        im.palette = {0, rgb};
        im.color = [](int, int) { return 1u; };
    } else {
        // Dib() writes blue, green, red from bits 16, 8, 0 of a direct colour.
        const uint32_t bgr = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
        im.color = [bgr](int, int) { return bgr; };
    }
    if (bits == 32) im.alpha = [](int, int) { return uint8_t(255); };
    return im;
}

void Load(TIcon& icon, const std::vector<uint8_t>& bytes) {
    TMemoryStream ms;
    ms.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    ms.SetPosition(0);
    icon.LoadFromStream(ms);
}

// Returns the EInvalidGraphic message, or "" when the file loaded.
std::string LoadError(const std::vector<uint8_t>& bytes) {
    TIcon icon;
    try {
        Load(icon, bytes);
    } catch (const EInvalidGraphic& e) {
        return e.Message();
    }
    return "";
}

void Fill24(TBitmap& b, int w, int h, uint8_t grey) {
    b.SetPixelFormat(TPixelFormat::pf24bit);
    b.SetSize(w, h);
    b.Canvas().Brush.Color = RGB(grey, grey, grey);
    b.Canvas().FillRect(Rect(0, 0, w, h));
}

}  // namespace

// Palette words are stored blue, green, red: 0x00RRGGBB read as a word.
constexpr uint32_t kRedWord = 0x00FF0000, kGreenWord = 0x0000FF00, kBlueWord = 0x000000FF;

// The file holds a 32-bit 16 px image, a 4-bit and a 32-bit 32 px image, and a 48 px image. The
// load is expected to take the 32 px image with more colours, the red one.
TEST(Icon, PicksTheLargeIconSizeWithTheMostColours) {
    TIcon icon;
    Load(icon, Ico({Dib(Solid(16, 32, kGreenWord)), Dib(Solid(32, 4, kBlueWord)), Dib(Solid(32, 32, kRedWord)),
                    Dib(Solid(48, 32, 0xFFFFFF))},
                   {{16, 16}, {32, 32}, {32, 32}, {48, 48}}));
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
    EXPECT_EQ(icon.ColorBitmap().Pixel(5, 5), clRed);
    EXPECT_EQ(TPicture::ClassForExtension("ico"), &TIcon::StaticClass());
}

// With no 32 px image, 24 (8 away from 32) beats 48 (16 away). 48 and 16 are both 16 away, so the
// earlier entry, 48, is taken.
TEST(Icon, WithoutA32PixelImageTakesTheNearestSizeAndTheEarlierOnATie) {
    TIcon a;
    Load(a, Ico({Dib(Solid(48, 8, kBlueWord)), Dib(Solid(24, 8, kGreenWord))}, {{48, 48}, {24, 24}}));
    EXPECT_EQ(a.Width(), 24);
    TIcon b;
    Load(b, Ico({Dib(Solid(48, 8, kBlueWord)), Dib(Solid(16, 8, kGreenWord))}, {{48, 48}, {16, 16}}));
    EXPECT_EQ(b.Width(), 48);
    EXPECT_EQ(b.ColorBitmap().Pixel(0, 0), clBlue);
}

// Even x gives blue and odd x gives red at every depth: index 0 is blue and 1 is red in the
// palette, and 0xFF0000 stores blue first.
TEST(Icon, DecodesEachDepthInItsColours) {
    for (int bits : {1, 4, 8, 24, 32}) {
        Image im{16, 16, bits, [](int x, int) { return uint32_t(x & 1); }};
        if (bits <= 8) {
            im.palette = {kBlueWord, kRedWord};
        } else {
            im.color = [](int x, int) { return (x & 1) ? 0x0000FFu : 0xFF0000u; };  // red, blue
            im.alpha = [](int, int) { return uint8_t(255); };
        }
        TIcon icon;
        Load(icon, Ico({Dib(im)}, {{16, 16}}));
        EXPECT_EQ(icon.ColorBitmap().Pixel(0, 3), clBlue) << bits;
        EXPECT_EQ(icon.ColorBitmap().Pixel(1, 3), clRed) << bits;
    }
}

TEST(Icon, MaskKeepsTheDestinationAndXorsTheImage) {
    // Top-left quarter masked over black, one masked pixel over white
    // (which inverts), the rest opaque red.
    Image im = Solid(16, 4, kRedWord);
    im.palette = {0, kRedWord, 0xFFFFFF};
    im.color = [](int x, int y) { return (x == 15 && y == 15) ? 2u : (x < 8 && y < 8 ? 0u : 1u); };
    im.masked = [](int x, int y) { return (x < 8 && y < 8) || (x == 15 && y == 15); };
    TIcon icon;
    Load(icon, Ico({Dib(im)}, {{16, 16}}));
    TBitmap dest;
    // The background is grey 0x40: a masked black pixel leaves it, and a masked white pixel
    // inverts it to 0xFF - 0x40 = 0xBF.
    Fill24(dest, 16, 16, 0x40);
    dest.Canvas().Draw(0, 0, icon);
    EXPECT_EQ(dest.Pixel(3, 3), RGB(0x40, 0x40, 0x40));
    EXPECT_EQ(dest.Pixel(12, 3), clRed);
    EXPECT_EQ(dest.Pixel(15, 15), RGB(0xBF, 0xBF, 0xBF));
    // The colour bitmap has 4 bytes per pixel, so byte 4 × x + 3 is the alpha of pixel x.
    EXPECT_EQ(icon.ColorBitmap().ScanLine(3)[4 * 3 + 3], 0);    // alpha of a masked pixel
    EXPECT_EQ(icon.ColorBitmap().ScanLine(3)[4 * 12 + 3], 255);
}

// The alpha values are 0 at x = 0, 128 at x = 1 and 255 elsewhere, drawn over white. In the second
// icon every alpha is 0, so HasAlpha is false and the mask decides instead: x < 4 keeps the white.
TEST(Icon, AlphaImagesBlendAndAnAllZeroAlphaFallsBackToTheMask) {
    Image im = Solid(8, 32, 0x000000);
    im.alpha = [](int x, int) { return uint8_t(x == 0 ? 0 : (x == 1 ? 128 : 255)); };
    TIcon icon;
    Load(icon, Ico({Dib(im)}, {{8, 8}}));
    EXPECT_TRUE(icon.HasAlpha());
    TBitmap dest;
    Fill24(dest, 8, 8, 255);
    dest.Canvas().Draw(0, 0, icon);
    EXPECT_EQ(dest.Pixel(0, 0), clWhite);
    // (0 * 128 + 255 * 127 + 127) div 255 = 127
    EXPECT_EQ(dest.Pixel(1, 0), RGB(127, 127, 127));
    EXPECT_EQ(dest.Pixel(2, 0), clBlack);

    Image old = Solid(8, 32, 0x000000);
    old.alpha = [](int, int) { return uint8_t(0); };
    old.masked = [](int x, int) { return x < 4; };
    TIcon plain;
    Load(plain, Ico({Dib(old)}, {{8, 8}}));
    EXPECT_FALSE(plain.HasAlpha());
    TBitmap dest2;
    Fill24(dest2, 8, 8, 255);
    dest2.Canvas().Draw(0, 0, plain);
    EXPECT_EQ(dest2.Pixel(1, 1), clWhite);
    EXPECT_EQ(dest2.Pixel(6, 1), clBlack);
}

// With no mask in the file, the mask is expected to come from alpha: x = 0 and 1 (bits 0x80 and
// 0x40) are transparent, and x = 2 (bit 0x20) is not.
TEST(Icon, A32BitImageWithoutItsMaskIsTolerated) {
    Image im = Solid(8, 32, kRedWord);
    im.alpha = [](int x, int) { return uint8_t(x < 2 ? 0 : 255); };
    im.writeMask = false;
    TIcon icon;
    Load(icon, Ico({Dib(im)}, {{8, 8}}));
    EXPECT_EQ(icon.Width(), 8);
    const uint8_t* mask = icon.MaskBitmap().ScanLine(0);
    EXPECT_EQ(mask[0] & 0xC0, 0xC0);  // transparent where alpha is 0
    EXPECT_EQ(mask[0] & 0x20, 0);
}

// Stretching from 4 to 8 px doubles the masked left half to x < 4 in the destination. Byte 2 of a
// pixel is red and byte 3 is alpha, as the offsets 4 × 4 + 2 and 4 × 4 + 3 read it. Assigning the
// icon to a TBitmap gives a 32-bit bitmap.
TEST(Icon, DrawsStretchedAndOntoA32BitBitmapWithOpaqueAlpha) {
    Image im = Solid(4, 8, kRedWord);
    im.masked = [](int x, int) { return x < 2; };
    TIcon icon;
    Load(icon, Ico({Dib(im)}, {{4, 4}}));
    TBitmap dest;
    dest.SetPixelFormat(TPixelFormat::pf32bit);
    dest.SetSize(8, 8);
    dest.Canvas().StretchDraw(Rect(0, 0, 8, 8), icon);
    EXPECT_EQ(dest.ScanLine(5)[4 * 3 + 3], 0);  // left half kept
    EXPECT_EQ(dest.ScanLine(5)[4 * 4 + 2], 255);
    EXPECT_EQ(dest.ScanLine(5)[4 * 4 + 3], 255);
    TBitmap converted;
    converted.Assign(&icon);
    EXPECT_EQ(converted.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(converted.Width(), 4);
    EXPECT_EQ(converted.Pixel(3, 0), clRed);
}

TEST(Icon, SavesTheFileAsLoaded) {
    const auto bytes = Ico({Dib(Solid(16, 4, kBlueWord)), Dib(Solid(32, 8, kRedWord))}, {{16, 16}, {32, 32}});
    TIcon icon;
    Load(icon, bytes);
    TMemoryStream out;
    icon.SaveToStream(out);
    // The saved stream must match the loaded file byte for byte, with both entries kept. Saving an
    // empty icon and resizing a loaded one both raise.
    EXPECT_EQ(std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size()), bytes);
    TIcon empty;
    EXPECT_THROW(empty.SaveToStream(out), EInvalidGraphic);
    EXPECT_THROW(icon.SetWidth(3), EInvalidGraphicOperation);
}

// Header bytes 2 to 5 hold the type and the count. Entry bytes 14 to 17 hold the image size and 18
// to 21 its offset. Image header fields sit at 22 plus their offset within the 40-byte header.
TEST(Icon, HostileFilesRaiseInvalidGraphic) {
    const auto good = Ico({Dib(Solid(16, 4, kBlueWord))}, {{16, 16}});
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({});
    bad.push_back({0, 0, 1, 0, 0, 0});                  // no images
    auto cursor = good;
    cursor[2] = 2;                                      // a cursor file
    bad.push_back(cursor);
    auto manyEntries = good;
    manyEntries[4] = 0xFF, manyEntries[5] = 0xFF;       // 65535 entries
    bad.push_back(manyEntries);
    auto farOffset = good;
    // The offset becomes 0x7FFFFFF0, far past the end of the file.
    farOffset[18] = 0xF0, farOffset[19] = 0xFF, farOffset[20] = 0xFF, farOffset[21] = 0x7F;
    bad.push_back(farOffset);
    auto longSize = good;
    // The size becomes 0xFFFFFFFF.
    longSize[14] = 0xFF, longSize[15] = 0xFF, longSize[16] = 0xFF, longSize[17] = 0xFF;
    bad.push_back(longSize);
    auto wide = good;
    wide[22 + 4] = 0xA0, wide[22 + 5] = 0x86, wide[22 + 6] = 0x01;  // 100000 pixels wide
    bad.push_back(wide);
    auto tall = good;
    tall[22 + 8] = 0x40, tall[22 + 9] = 0x0D, tall[22 + 10] = 0x03;  // 200000 rows
    bad.push_back(tall);
    auto depth = good;
    // 7 is not a bit count the loader accepts.
    depth[22 + 14] = 7;
    bad.push_back(depth);
    auto colours = good;
    colours[22 + 32] = 17;                              // 17 colours in a 4-bit table
    bad.push_back(colours);
    auto compressed = good;
    // A compression of 1 in place of the 0 that Dib writes.
    compressed[22 + 16] = 1;
    bad.push_back(compressed);
    auto truncated = good;
    // Cuts 40 bytes from the end, which leaves the image shorter than its header needs.
    truncated.resize(good.size() - 40);
    bad.push_back(truncated);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    // A file whose only entry is a PNG header has no image the loader takes (PNG entries are
    // passed over, see PngEntriesArePassedOver).
    bad.push_back(Ico({png}, {{32, 32}}));
    for (size_t i = 0; i < bad.size(); ++i) {
        const std::string msg = LoadError(bad[i]);
        // rfind from position 0 checks that the message starts with the prefix.
        EXPECT_EQ(msg.rfind("Icon image is not valid", 0), 0u) << i << ": " << msg;
    }
}

// A load cancelled while its file is read ends with EAbort at its next
// charge, before its directory's last entry (outside the file) would
// refuse it. A load whose work runs out in its directory, or in the middle
// of its image's rows, is refused with the icon's message.
TEST(Icon, ACancelledOrSpentLoadStopsAtItsNextCharge) {
    // 300 entries make the directory 6 + 16 × 300 = 4806 bytes long.
    std::vector<std::vector<uint8_t>> images(300, Dib(Solid(32, 24, kRedWord)));
    std::vector<std::pair<int, int>> sizes(300, {32, 32});
    std::vector<uint8_t> file = Ico(images, sizes);
    // Entry 299 starts at 6 + 16 × 299, its offset field is at +12 within the entry, and +3 is
    // that field's top byte.
    file[6 + 16 * 299 + 12 + 3] = 0x7F;  // the last image's offset far past the end
    {
        TLoadContext load;
        TLoadScope scope(&load);
        // A cancel point of 1 cancels the load at the first read that reaches past byte 1, well
        // before the bad last entry would be read.
        TCancellingStream stream(file, 1, load);
        TIcon icon;
        EXPECT_THROW(icon.LoadFromStream(stream), EAbort);
        EXPECT_EQ(stream.ReadsAfterCancel(), 0);
    }
    // Work units: 256 a directory entry, a row of 32 pixels 128.
    auto spent = [](const std::vector<uint8_t>& bytes, uint64_t work, uint64_t rows) {
        TLoadContext load;
        TIcon icon;
        EXPECT_EQ(LoadWithin(icon, bytes, TLoadKind::lkBitmap, {uint64_t(1) << 30, work}, load),
                  "Icon image is not valid: the picture is too large for its file");
        EXPECT_EQ(load.Done(TWork::wkRowBytes), rows * 128);
    };
    // A budget of 5 × 256 runs out on the sixth directory entry, so no rows are charged.
    spent(file, 5 * 256, 0);
    // A budget of 256 + 10 × 128 leaves room for the one entry and ten rows, and the test expects
    // eleven rows' worth in Done.
    spent(Ico({Dib(Solid(32, 24, kRedWord))}, {{32, 32}}), 256 + 10 * 128, 11);
}

// The file an icon keeps for saving, and what it decodes, are taken
// through the load's meter, none of it past it.
TEST(Icon, LargeFilesTakeNothingPastTheMeter) {
    TIcon icon;
    // A size of 0 in the directory stands for 256 in ICO. At 32 bits, 256 × 256 × 4 bytes is well
    // over the report size that ExpectMeteredLoad asserts.
    ExpectMeteredLoad(icon, Ico({Dib(Solid(256, 32, kRedWord))}, {{0, 0}}), 256);
}

TEST(Icon, PngEntriesArePassedOver) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    TIcon icon;
    // The PNG entry comes first and is skipped, so the 16 px image is loaded, and its green word
    // reads as clLime.
    Load(icon, Ico({png, Dib(Solid(16, 8, kGreenWord))}, {{32, 32}, {16, 16}}));
    EXPECT_EQ(icon.Width(), 16);
    EXPECT_EQ(icon.ColorBitmap().Pixel(0, 0), clLime);
}

TEST(Icon, FuzzSeedsAreValidIcons) {
    // The corpus is found relative to QUILLARC_TEST_DATA. Every file in it must load and give an
    // icon that is not empty.
    const std::filesystem::path dir = std::filesystem::path(QUILLARC_TEST_DATA) / ".." / ".." / "fuzz" / "corpus" / "icon";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        TIcon icon;
        EXPECT_NO_THROW(icon.LoadFromFile(entry.path().string())) << entry.path();
        EXPECT_FALSE(icon.Empty()) << entry.path();
    }
}

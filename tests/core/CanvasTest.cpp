/*
 * These tests check the bitmap canvas and px::Blit. Small cases check single pixels after Draw,
 * StretchDraw, masked StretchBlt, copy modes, inversion, indexed fills, key colours and change
 * events. Larger cases compare two paths that should draw the same. Those fill a bitmap from the
 * seeded Noise, copy its rows byte for byte into a twin, draw onto both, then compare every row,
 * padding included, with memcmp. Word and SetWord read and write a 32-bit pixel one byte at a
 * time, and MAKE builds each bitmap in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/core/Graphics.h"
#include "platform/core/LoadContext.h"
#include "platform/core/PixelRows.h"

namespace {


// The byte at the lowest address becomes bits 0 to 7 and the fourth byte becomes the top byte. The
// cast on p[3] keeps a byte of 0x80 or more from shifting into the sign bit of a promoted int.
uint32_t Word(const TBitmap& b, int32_t x, int32_t y) {
    const uint8_t* p = b.ScanLine(y) + 4 * x;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes w low byte first, the reverse of Word, so Word returns the w given here: 0x80112233 puts
// 0x33 at p[0] and 0x80 at p[3].
void SetWord(TBitmap& b, int32_t x, int32_t y, uint32_t w) {
    uint8_t* p = b.ScanLine(y) + 4 * x;
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

// The same bytes on every run: a linear congruential sequence.
struct Noise {
    // Next drops the low 8 bits, which repeat on short cycles in a power-of-two linear
    // congruential sequence. So a fill of many bytes does not fall into a visible pattern.
    uint32_t seed;
    uint32_t Next() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
    // Every byte of the bitmap's rows, padding included, of the bits kept.
    void Fill(TBitmap& b, uint8_t kept = 0xFF) {
        // Walks RowBytes rather than the width, so row padding is random too; a memcmp of whole
        // rows then also catches a blit that writes past the pixels. With kept 0xFE every byte is
        // even.
        for (int32_t y = 0; y < b.Height(); ++y)
            for (int32_t x = 0; x < b.RowBytes(); ++x) b.ScanLine(y)[x] = static_cast<uint8_t>(Next() & kept);
    }
};

}  // namespace

// TBitmap has no copy constructor; a helper returning by value needs one.
// The tests build bitmaps in place instead.
#define MAKE(name, f, w, h) \
    TBitmap name;           \
    name.SetPixelFormat(f); \
    name.SetSize(w, h)

// The 2x2 source lands at (1,1), so source (0,0) and (1,1) go to destination (1,1) and (2,2) with
// their alpha bytes 0x80 and 0x01 intact. (0,0) lies outside the drawn area and keeps the zero a
// new bitmap starts with.
TEST(Canvas, DrawThirtyTwoOntoThirtyTwoCopiesAllFourBytes) {
    MAKE(src, TPixelFormat::pf32bit, 2, 2);
    SetWord(src, 0, 0, 0x80112233);
    SetWord(src, 1, 1, 0x01445566);
    MAKE(dst, TPixelFormat::pf32bit, 4, 4);
    dst.Canvas().Draw(1, 1, src);
    EXPECT_EQ(Word(dst, 1, 1), 0x80112233u);
    EXPECT_EQ(Word(dst, 2, 2), 0x01445566u);
    EXPECT_EQ(Word(dst, 0, 0), 0u);
}

TEST(Canvas, DrawTwentyFourOntoThirtyTwoGivesAlphaZero) {
    MAKE(src, TPixelFormat::pf24bit, 1, 1);
    src.SetPixel(0, 0, RGB(1, 2, 3));
    MAKE(dst, TPixelFormat::pf32bit, 1, 1);
    // Alpha is set to all ones first, so reading zero afterwards shows the draw wrote alpha 0
    // rather than leaving it alone.
    SetWord(dst, 0, 0, 0xFFFFFFFF);
    dst.Canvas().Draw(0, 0, src);
    EXPECT_EQ(Word(dst, 0, 0), 0x00010203u);
}

TEST(Canvas, DrawingOutsideIsClipped) {
    MAKE(src, TPixelFormat::pf24bit, 3, 3);
    src.Canvas().Brush.Color = clRed;
    // The fill rectangle reaches far past the 3x3 bitmap and is clipped to it, so every source
    // pixel becomes red.
    src.Canvas().FillRect(Rect(-5, -5, 50, 50));
    MAKE(dst, TPixelFormat::pf24bit, 4, 4);
    // At (-2, 2) only source column 2 lands on the canvas, at x 0, and only source rows 0 and 1
    // land, at y 2 and 3. So (0,3) turns red while (1,3) and (0,1) stay black. The two draws below
    // fall wholly outside and must neither draw nor fail.
    dst.Canvas().Draw(-2, 2, src);
    EXPECT_EQ(dst.Pixel(0, 3), clRed);
    EXPECT_EQ(dst.Pixel(1, 3), 0);
    EXPECT_EQ(dst.Pixel(0, 1), 0);
    dst.Canvas().Draw(100, 100, src);
    dst.Canvas().Draw(-100, 0, src);
}

TEST(Canvas, StretchDrawIsNearestNeighbour) {
    MAKE(src, TPixelFormat::pf24bit, 2, 1);
    src.SetPixel(0, 0, clRed);
    src.SetPixel(1, 0, clBlue);
    MAKE(dst, TPixelFormat::pf24bit, 5, 2);
    // Each destination centre x + 0.5, scaled by 2/5, picks source column floor((x + 0.5) * 2 /
    // 5), which gives 0, 0, 1, 1, 1.
    dst.Canvas().StretchDraw(Rect(0, 0, 5, 2), src);
    const TColor expect[5] = {clRed, clRed, clBlue, clBlue, clBlue};  // centres 0.2, 0.6, 1.0, 1.4, 1.8
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(dst.Pixel(x, 0), expect[x]) << x;
        EXPECT_EQ(dst.Pixel(x, 1), expect[x]) << x;
    }
    // Shrinking picks the pixel under each destination centre.
    MAKE(wide, TPixelFormat::pf24bit, 4, 1);
    for (int x = 0; x < 4; ++x) wide.SetPixel(x, 0, RGB(static_cast<uint8_t>(x), 0, 0));
    MAKE(narrow, TPixelFormat::pf24bit, 2, 1);
    // Centres 0.5 and 1.5 scale by 4/2 to 1.0 and 3.0, so source columns 1 and 3 are picked.
    narrow.Canvas().StretchDraw(Rect(0, 0, 2, 1), wide);
    EXPECT_EQ(narrow.Pixel(0, 0), RGB(1, 0, 0));
    EXPECT_EQ(narrow.Pixel(1, 0), RGB(3, 0, 0));
}

TEST(Canvas, StretchBltKeepsTheDestinationUnderTheMask) {
    MAKE(src, TPixelFormat::pf24bit, 2, 2);
    src.Canvas().Brush.Color = clLime;
    src.Canvas().FillRect(Rect(0, 0, 2, 2));
    MAKE(mask, TPixelFormat::pf1bit, 2, 2);
    mask.ScanLine(0)[0] = 0x40;  // (1, 0) set: keep the destination there
    MAKE(dst, TPixelFormat::pf24bit, 4, 4);
    dst.Canvas().Brush.Color = clBlue;
    dst.Canvas().FillRect(Rect(0, 0, 4, 4));
    // The 2x stretch spreads each mask pixel over a 2x2 block. Mask (1,0) covers destination x 2
    // to 3, y 0 to 1, which stays blue there, while (3,2) falls under the clear mask pixel (1,1)
    // and gets lime.
    dst.Canvas().StretchBlt(Rect(0, 0, 4, 4), src, Rect(0, 0, 2, 2), &mask);
    EXPECT_EQ(dst.Pixel(0, 0), clLime);
    EXPECT_EQ(dst.Pixel(2, 0), clBlue);
    EXPECT_EQ(dst.Pixel(3, 1), clBlue);
    EXPECT_EQ(dst.Pixel(3, 2), clLime);
}

// Each copy works on what the previous one left in b. XOR of F0,0F,FF with FF,FF,00 gives
// 0F,F0,FF. AND with a then gives 00,00,FF. cmNotSrcCopy writes the complement of a alone,
// 0F,F0,00, and cmWhiteness ignores both bitmaps.
TEST(Canvas, CopyModesCombineSourceAndDestination) {
    MAKE(a, TPixelFormat::pf24bit, 1, 1);
    a.SetPixel(0, 0, RGB(0xF0, 0x0F, 0xFF));
    MAKE(b, TPixelFormat::pf24bit, 1, 1);
    b.SetPixel(0, 0, RGB(0xFF, 0xFF, 0x00));
    b.Canvas().CopyMode = cmSrcInvert;
    b.Canvas().CopyRect(Rect(0, 0, 1, 1), a.Canvas(), Rect(0, 0, 1, 1));
    EXPECT_EQ(b.Pixel(0, 0), RGB(0x0F, 0xF0, 0xFF));
    b.Canvas().CopyMode = cmSrcAnd;
    b.Canvas().CopyRect(Rect(0, 0, 1, 1), a.Canvas(), Rect(0, 0, 1, 1));
    EXPECT_EQ(b.Pixel(0, 0), RGB(0x00, 0x00, 0xFF));
    b.Canvas().CopyMode = cmNotSrcCopy;
    b.Canvas().CopyRect(Rect(0, 0, 1, 1), a.Canvas(), Rect(0, 0, 1, 1));
    EXPECT_EQ(b.Pixel(0, 0), RGB(0x0F, 0xF0, 0x00));
    b.Canvas().CopyMode = cmWhiteness;
    b.Canvas().CopyRect(Rect(0, 0, 1, 1), a.Canvas(), Rect(0, 0, 1, 1));
    EXPECT_EQ(b.Pixel(0, 0), clWhite);
}

TEST(Canvas, CopyRectOntoItselfReadsTheOldPixels) {
    MAKE(b, TPixelFormat::pf24bit, 4, 1);
    for (int x = 0; x < 4; ++x) b.SetPixel(x, 0, RGB(static_cast<uint8_t>(10 * x), 0, 0));
    // Source and destination overlap, shifted one pixel right. Reading the row as it is being
    // overwritten would smear 0 across all of it; the expected 0, 10, 20 shows the old pixels are
    // read.
    b.Canvas().CopyRect(Rect(1, 0, 4, 1), b.Canvas(), Rect(0, 0, 3, 1));
    EXPECT_EQ(b.Pixel(1, 0), RGB(0, 0, 0));
    EXPECT_EQ(b.Pixel(2, 0), RGB(10, 0, 0));
    EXPECT_EQ(b.Pixel(3, 0), RGB(20, 0, 0));
}

TEST(Canvas, InvertRectLeavesAlpha) {
    MAKE(b, TPixelFormat::pf32bit, 2, 1);
    SetWord(b, 0, 0, 0x7F102030);
    SetWord(b, 1, 0, 0x7F102030);
    // The rectangle reaches to y 5 on a bitmap one row high and is clipped. Only x 0 is inverted:
    // bytes 30, 20, 10 become CF, DF, EF, while alpha 7F and pixel 1 stay as they were.
    InvertRect(b.Canvas().Handle(), Rect(0, 0, 1, 5));
    EXPECT_EQ(Word(b, 0, 0), 0x7FEFDFCFu);
    EXPECT_EQ(Word(b, 1, 0), 0x7F102030u);
}

TEST(Canvas, FillRectOnIndexedBitmapsPicksTheNearestEntry) {
    // A 4-bit row holds two pixels per byte, the first pixel in the high nibble. Filling x 1 to 2
    // therefore writes the low nibble of byte 0 and the high nibble of byte 1, leaving pixel 0 at
    // index 0.
    MAKE(b, TPixelFormat::pf4bit, 3, 1);
    b.Canvas().Brush.Color = RGB(250, 0, 0);
    b.Canvas().FillRect(Rect(1, 0, 3, 1));
    EXPECT_EQ(b.ScanLine(0)[0], 0x09);  // entry 9 of the 16 system colours is red
    EXPECT_EQ(b.ScanLine(0)[1] >> 4, 9);
    b.Canvas().Brush.Color = clWindow;
    b.Canvas().FillRect(Rect(0, 0, 1, 1));
    // clWindow resolves to entry 15 of the table.
    EXPECT_EQ(b.ScanLine(0)[0] >> 4, 15);
}

TEST(Canvas, DrawOntoIndexedKeepsUntouchedIndices) {
    // The halftone table holds black twice (entries 0 and 10).
    MAKE(dst, TPixelFormat::pf8bit, 3, 1);
    dst.ScanLine(0)[0] = 10;
    dst.ScanLine(0)[2] = 10;
    MAKE(src, TPixelFormat::pf24bit, 1, 1);
    src.SetPixel(0, 0, clWhite);
    // Only pixel 1 is written. Pixels 0 and 2 must keep index 10 rather than be re-encoded as
    // entry 0, which is the same black.
    dst.Canvas().Draw(1, 0, src);
    EXPECT_EQ(dst.ScanLine(0)[0], 10);
    EXPECT_EQ(dst.ScanLine(0)[2], 10);
    EXPECT_EQ(dst.Pixel(1, 0), clWhite);
}

TEST(Canvas, TransparentBitmapSkipsItsKeyColour) {
    MAKE(src, TPixelFormat::pf24bit, 2, 1);
    src.SetPixel(0, 0, clFuchsia);
    src.SetPixel(1, 0, clRed);
    src.SetTransparent(true);
    src.SetTransparentColor(clFuchsia);
    MAKE(dst, TPixelFormat::pf24bit, 2, 1);
    dst.Canvas().Brush.Color = clBlue;
    dst.Canvas().FillRect(Rect(0, 0, 2, 1));
    // Source pixel 0 matches the key colour and is skipped, leaving the blue fill; pixel 1 is
    // drawn.
    dst.Canvas().Draw(0, 0, src);
    EXPECT_EQ(dst.Pixel(0, 0), clBlue);
    EXPECT_EQ(dst.Pixel(1, 0), clRed);
}

TEST(Canvas, EveryDrawingOperationReportsOneChange) {
    MAKE(src, TPixelFormat::pf24bit, 2, 2);
    MAKE(dst, TPixelFormat::pf32bit, 4, 4);
    int canvasChanges = 0, bitmapChanges = 0;
    // Both the canvas and the bitmap count their OnChange events.
    dst.Canvas().OnChange = [&](TObject*) { ++canvasChanges; };
    dst.OnChange = [&](TObject*) { ++bitmapChanges; };
    dst.Canvas().Draw(0, 0, src);
    EXPECT_EQ(canvasChanges, 1);
    EXPECT_EQ(bitmapChanges, 1);
    dst.Canvas().StretchDraw(Rect(0, 0, 4, 4), src);
    dst.Canvas().FillRect(Rect(0, 0, 1, 1));
    dst.Canvas().InvertRect(Rect(0, 0, 1, 1));
    dst.Canvas().CopyRect(Rect(0, 0, 1, 1), src.Canvas(), Rect(0, 0, 1, 1));
    dst.Canvas().SetPixel(0, 0, clRed);
    // Draw, StretchDraw, FillRect, InvertRect, CopyRect and SetPixel each raise one event on each
    // object, six in all.
    EXPECT_EQ(canvasChanges, 6);
    EXPECT_EQ(bitmapChanges, 6);
    EXPECT_EQ(dst.Canvas().Pixel(0, 0), clRed);
    // x 9 lies outside the 4-pixel width, and reading there gives -1.
    EXPECT_EQ(dst.Canvas().Pixel(9, 0), -1);
}

// Source copies take a faster way than the other raster operations; both
// must draw the same. A key colour that no source pixel has sends the same
// copy down the general way.
TEST(Canvas, SourceCopyDrawsWhatTheGeneralBlitDraws) {
    // Both source pixels and table entries are masked with 0xFE, so every byte a source can
    // produce is even. The key of odd bytes therefore changes only the path taken and never drops
    // a pixel.
    Noise noise{12345};
    auto next = [&noise] { return noise.Next(); };
    auto fill = [&](TBitmap& b) { noise.Fill(b, 0xFE); };
    const int64_t key = 0x010101;  // odd bytes: never a source colour
    std::vector<TPaletteEntry> colors;
    for (int i = 0; i < 200; ++i)
        colors.push_back({static_cast<uint8_t>(next() & 0xFE), static_cast<uint8_t>(next() & 0xFE),
                          static_cast<uint8_t>(next() & 0xFE), 0});
    const TPixelFormat sources[] = {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit};
    // Two of the target formats are 32 and 24 bits; the third, pfDevice, is drawn the same way
    // through both paths.
    const TPixelFormat targets[] = {TPixelFormat::pf32bit, TPixelFormat::pfDevice, TPixelFormat::pf24bit};
    // The sizes cover one pixel, a single column, small odd sizes and a wide strip.
    const TRect sizes[] = {Rect(0, 0, 1, 1), Rect(0, 0, 1, 9), Rect(0, 0, 3, 3), Rect(0, 0, 7, 5), Rect(0, 0, 37, 11)};
    int cases = 0;
    for (const TPixelFormat sf : sources) {
        for (const TPixelFormat df : targets) {
            for (const TRect& size : sizes) {
                for (int maskKind = 0; maskKind < 3; ++maskKind) {  // none, 1 bit, 8 bits
                    MAKE(src, sf, size.Right, size.Bottom);
                    if (sf == TPixelFormat::pf8bit) src.SetColorTable(colors);  // indices past 200 read black
                    fill(src);
                    std::unique_ptr<TBitmap> mask;
                    if (maskKind > 0) {
                        mask = std::make_unique<TBitmap>();
                        mask->SetPixelFormat(maskKind == 1 ? TPixelFormat::pf1bit : TPixelFormat::pf8bit);
                        mask->SetSize(std::max(1, size.Right - 1), size.Bottom);  // one column short
                        // Mask bytes run in column triples: all clear, all set and random. With
                        // one bit per pixel a byte spans 8 pixels, so mixed bytes sit between full
                        // runs.
                        for (int32_t y = 0; y < mask->Height(); ++y)
                            for (int32_t x = 0; x < mask->RowBytes(); ++x)
                                mask->ScanLine(y)[x] = static_cast<uint8_t>(x % 3 == 0 ? 0 : x % 3 == 1 ? 0xFF : next());
                    }
                    // 1:1 at an offset, shrunk, stretched, and from a source
                    // rectangle reaching past the source.
                    const TRect places[][2] = {
                        {Bounds(3, 2, size.Right, size.Bottom), size},
                        {Bounds(1, 1, size.Right / 2 + 1, size.Bottom / 2 + 1), size},
                        {Bounds(0, 0, size.Right * 3, size.Bottom * 2), size},
                        {Bounds(2, 0, size.Right + 4, size.Bottom), Rect(-2, 0, size.Right + 2, size.Bottom)},
                    };
                    for (const auto& place : places) {
                        MAKE(fast, df, 40, 24);
                        // fast gets random contents, general an exact copy of its rows, padding
                        // included, so any difference after the blits comes from the blits.
                        fill(fast);
                        MAKE(general, df, 40, 24);
                        for (int32_t y = 0; y < 24; ++y)
                            std::memcpy(general.ScanLine(y), fast.ScanLine(y), static_cast<size_t>(fast.RowBytes()));
                        // The fast call passes -1 for the key, the general call passes the key
                        // that matches nothing; the remaining arguments are the same.
                        px::Blit(fast, place[0], src, place[1], mask.get(), cmSrcCopy, clWhite, -1);
                        px::Blit(general, place[0], src, place[1], mask.get(), cmSrcCopy, clWhite, key);
                        for (int32_t y = 0; y < 24; ++y)
                            ASSERT_EQ(std::memcmp(fast.ScanLine(y), general.ScanLine(y), static_cast<size_t>(fast.RowBytes())), 0)
                                << "formats " << int(sf) << " to " << int(df) << ", " << size.Right << " x " << size.Bottom
                                << ", mask " << maskKind << ", row " << y;
                        ++cases;
                    }
                }
            }
        }
    }
    // 3 sources x 3 targets x 5 sizes x 3 mask kinds x 4 placements = 540 comparisons.
    EXPECT_EQ(cases, 540);
}

// A mirrored blit samples its source in reverse; it draws what a blit of a
// turned copy of the source part draws (the copy made the straightforward
// way: a 32-bit copy, its rows and columns swapped end for end), for every
// kind of row the blits have: copies onto words and through codecs,
// raster operations, indexed destinations.
TEST(Canvas, MirroredBlitsDrawWhatATurnedCopyDraws) {
    Noise noise{777};
    auto fill = [&](TBitmap& b) { noise.Fill(b); };
    // Builds the reference by hand. First a plain 1:1 copy of part into a 32-bit bitmap, then rows
    // are swapped end for end for a vertical mirror and each row's words are reversed for a
    // horizontal one.
    auto turned = [](const TBitmap& src, const TRect& part, px::TMirror mirror, TBitmap& out) {
        out.SetPixelFormat(TPixelFormat::pf32bit);
        out.SetSize(part.Width(), part.Height());
        px::Blit(out, Rect(0, 0, part.Width(), part.Height()), src, part, nullptr, cmSrcCopy, clWhite, -1);
        const int32_t w = out.Width(), h = out.Height();
        // With the flag in the loop condition the loop runs zero times when vertical is false. h /
        // 2 swaps leave the middle row of an odd height in place: 9 rows swap 4 pairs.
        for (int32_t y = 0; mirror.vertical && y < h / 2; ++y)
            std::swap_ranges(out.ScanLine(y), out.ScanLine(y) + 4 * static_cast<size_t>(w), out.ScanLine(h - 1 - y));
        for (int32_t y = 0; mirror.horizontal && y < h; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(out.ScanLine(y));
            std::reverse(row, row + w);
        }
    };
    const TPixelFormat sources[] = {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit};
    const TPixelFormat targets[] = {TPixelFormat::pf32bit, TPixelFormat::pf24bit, TPixelFormat::pf8bit};
    const uint32_t rops[] = {cmSrcCopy, cmSrcInvert, 0x00E20746};
    const px::TMirror mirrors[] = {{true, false}, {false, true}, {true, true}};
    int cases = 0;
    for (const TPixelFormat sf : sources) {
        for (const TPixelFormat df : targets) {
            for (const TRect& size : {Rect(0, 0, 1, 1), Rect(0, 0, 1, 9), Rect(0, 0, 7, 5), Rect(0, 0, 37, 11)}) {
                // The source is two columns wider and one row taller than part, which starts at
                // (1,1). Pixels lie just outside part on the left, right and top, so a mirrored
                // blit that samples one pixel past the part shows up in the comparison.
                MAKE(src, sf, size.Right + 2, size.Bottom + 1);
                fill(src);
                const TRect part = Rect(1, 1, size.Right + 1, size.Bottom + 1);
                for (const px::TMirror mirror : mirrors) {
                    TBitmap copy;
                    turned(src, part, mirror, copy);
                    // 1:1 at an offset, stretched, shrunk and reaching past the canvas.
                    for (const TRect& dest : {Bounds(2, 3, part.Width(), part.Height()),
                                              Bounds(0, 0, part.Width() * 3 + 1, part.Height() * 2),
                                              Bounds(1, 1, part.Width() / 2 + 1, part.Height() / 2 + 1),
                                              Bounds(-3, 20, part.Width() + 5, part.Height() + 9)}) {
                        for (const uint32_t rop : rops) {
                            MAKE(direct, df, 40, 24);
                            fill(direct);
                            MAKE(reference, df, 40, 24);
                            const size_t rowBytes = static_cast<size_t>(direct.RowBytes());
                            for (int32_t y = 0; y < 24; ++y)
                                std::memcpy(reference.ScanLine(y), direct.ScanLine(y), rowBytes);
                            // Both blits get the same brush colour, so operations that use the
                            // pattern see the same value on both sides; only the direct blit is
                            // mirrored.
                            px::Blit(direct, dest, src, part, nullptr, rop, RGB(9, 99, 199), -1, mirror);
                            px::Blit(reference, dest, copy, Rect(0, 0, copy.Width(), copy.Height()), nullptr, rop,
                                     RGB(9, 99, 199), -1);
                            for (int32_t y = 0; y < 24; ++y)
                                ASSERT_EQ(std::memcmp(direct.ScanLine(y), reference.ScanLine(y), rowBytes), 0)
                                    << "formats " << int(sf) << " to " << int(df) << ", " << size.Right << " x " << size.Bottom
                                    << ", mirror " << mirror.horizontal << mirror.vertical << ", rop " << rop << ", row " << y;
                            ++cases;
                        }
                    }
                }
            }
        }
    }
    // 3 sources x 3 targets x 4 sizes x 3 mirrors x 4 destinations x 3 operations = 1296.
    EXPECT_EQ(cases, 1296);
}

// Inside a load, the rows a blit or a fill draws are charged in batches of
// 64 Ki pixels (16 rows of 4,096 here), each before the row that completes
// it is drawn: a drawing past the load's work budget stops within a batch,
// the rows before it drawn, none after.
TEST(Canvas, DrawingPastItsLoadsBudgetStopsWithinABatch) {
    MAKE(src, TPixelFormat::pf24bit, 1, 1);
    src.SetPixel(0, 0, clRed);
    MAKE(dst, TPixelFormat::pf32bit, 4096, 64);
    TLoadContext load;
    TLoadScope scope(&load);
    // 2 units a pixel drawn: two and a half batches.
    load.SetBudget({uint64_t(1) << 30, 2 * 65536 * 5 / 2});
    EXPECT_THROW(dst.Canvas().StretchDraw(Rect(0, 0, 4096, 64), src), EInvalidGraphic);
    EXPECT_EQ(dst.Pixel(4095, 46), clRed);
    EXPECT_EQ(dst.Pixel(0, 47), clBlack);
    // The new budget allows one and a half batches from here on. The fill's second batch fails
    // before row 31, so rows 0 to 30 turn lime and row 31 keeps the red of the stretch.
    load.SetBudget({uint64_t(1) << 30, load.WorkDone() + 2 * 65536 * 3 / 2});
    dst.Canvas().Brush.Color = clLime;
    EXPECT_THROW(dst.Canvas().FillRect(Rect(0, 0, 4096, 64)), EInvalidGraphic);
    EXPECT_EQ(dst.Pixel(9, 30), clLime);
    EXPECT_EQ(dst.Pixel(9, 31), clRed);
}

// Raster operations onto 32-bit rows work on the words in place, onto other
// formats through the row codecs: both draw the same colours, for fills
// and for sources of one column stretched across and of many.
TEST(Canvas, RasterOperationsOntoWordsDrawWhatTheCodecsDraw) {
    Noise noise{4242};
    const uint32_t rops[] = {cmBlackness, cmDstInvert, cmPatInvert, cmSrcInvert, cmSrcAnd, 0x00E20746};
    for (const TRect& part : {Rect(0, 0, 1, 1), Rect(0, 0, 1, 5), Rect(0, 0, 7, 5)}) {
        MAKE(src, TPixelFormat::pf24bit, 7, 5);
        noise.Fill(src);
        for (const uint32_t rop : rops) {
            MAKE(words, TPixelFormat::pf32bit, 33, 9);
            noise.Fill(words);
            MAKE(triples, TPixelFormat::pf24bit, 33, 9);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 33; ++x) triples.SetPixel(x, y, words.Pixel(x, y));
            // The destination starts at y -1, so its first row is clipped while the source is
            // still stretched over the full rectangle.
            const TRect dest = Rect(2, -1, 31, 8);
            px::Blit(words, dest, src, part, nullptr, rop, RGB(10, 200, 77), -1);
            px::Blit(triples, dest, src, part, nullptr, rop, RGB(10, 200, 77), -1);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 33; ++x)
                    ASSERT_EQ(words.Pixel(x, y), triples.Pixel(x, y))
                        << rop << " from " << part.Right << " x " << part.Bottom << " at " << x << ", " << y;
        }
    }
}

// What a picture file may cost to load, in one place: the budget a load
// gets from its file's size and kind, and the expansion figures the readers'
// early checks use. Each number says why it is what it is; docs/hostile-input.md
// gives the same table, and a test holds the two together.
#pragma once

#include <cstdint>

// The kinds of data a budget is set for, each reader naming its own. A
// TIFF file's JPEG strips stay within the raster row: a TIFF picture is held
// as its other strips are, and its strips' own early rule is the JPEG one.
enum class TLoadKind : uint8_t {
    lkRaster,    // stored, run-length and deflate pictures: the raster library's readers
    lkGIF,       // LZW-coded frames
    lkBitmap,    // BMP and icon files
    lkJPEG,      // JPEG files
    lkMetafile,  // metafiles, whose frame comes from their header, not their bytes
    lkCount
};

// Bytes a load may hold at once and work units it may do.
struct TLoadBudget {
    uint64_t memory = 0;
    uint64_t work = 0;
};

namespace loadpolicy {

constexpr uint64_t kMiB = uint64_t(1) << 20;

// A row of the policy: a file of n bytes may hold max(floor, perByte x n)
// bytes at once (picture, copies and scratch together), never more than cap.
struct TRow {
    const char* name;
    uint64_t floorBytes;
    uint64_t bytesPerFileByte;
    uint64_t capBytes;
};

// The policy table, indexed by TLoadKind.
//
// - raster: deflate, the strongest packing these readers meet, makes at most
//   1,032 bytes of a byte; the readers' bands and rows take a little beside
//   the picture: 1,100. Any file may hold 72 MiB (an 8192 x 8192 grey
//   picture and room beside it), so that small files of flat colour load as
//   other readers load them. A file of 64 KB may so hold 72 MiB, one of
//   1 MB 1.1 GB.
// - GIF: LZW makes a pixel more a code than the code before it, 4,096 at
//   most once its table is full: a flat picture from the usual encoders
//   comes to about 1,490 pixels a byte. 1,300 a byte beside the 72 MiB any
//   file may hold (a whole frame of 8192 x 8192 and room beside it): a file
//   of 64 KB may hold 81.25 MiB. This program's own encoders clear their
//   tables before their codes pass 1,300 pixels a byte, so that every file
//   it writes loads again.
// - bitmap: run-length BMP draws 255 pixels from two bytes; jump codes pass
//   over more, as large a picture as any other raster file may make: the
//   raster row.
// - JPEG: Huffman-coded data takes a bit a block at the least, so a byte
//   codes 341 pixels of colour with chroma halved both ways; progressive
//   data holds its coefficients (3 bytes a pixel there) beside the 24-bit
//   picture: 341 x 6 = 2,046, so 2,100 (grey: 512 pixels of a byte and 2
//   of coefficients, 1,536). Arithmetic-coded data has no such floor: the
//   72 MiB any file may hold makes a flat picture of 24 megapixels (12
//   progressive) from a few hundred bytes, and a frame whose picture and
//   coefficients come to more than its bytes may hold is refused from its
//   header. A file of 64 KB may hold 131.25 MiB.
// - metafile: the frame comes from the header (at most 8192 x 8192 at 32
//   bits, 256 MiB) and a few records can fill it; 16 MiB beside it for the
//   bitmaps the records carry and the bands a blit works in.
inline constexpr TRow kTable[] = {
    {"raster", 72 * kMiB, 1100, UINT64_MAX},
    {"GIF", 72 * kMiB, 1300, UINT64_MAX},
    {"bitmap", 72 * kMiB, 1100, UINT64_MAX},
    {"JPEG", 72 * kMiB, 2100, UINT64_MAX},
    {"metafile", 272 * kMiB, 1100, UINT64_MAX},
};
static_assert(sizeof kTable / sizeof kTable[0] == static_cast<int>(TLoadKind::lkCount));

// Work units a load may do for each byte of its memory budget: decoding
// writes each byte of a picture once, converting and copying it a few times
// more; 8 passes leave room for every valid file, and keep a hostile one
// that repeats its work (strips, scans, layers or records over the same
// pixels) to a fraction of a second.
constexpr uint64_t kWorkPerBudgetByte = 8;

// The work units one counted item costs (TWork, in its order): a row byte
// or a packed byte is about one step; a pixel drawn by a blit 2 (4 bytes,
// often stretched); a coefficient position a JPEG scan visits 4 (measured:
// AC refinement scans of arithmetic-coded data take up to 2.6 ns a
// position, Huffman-coded ones about 1, where a row byte of a baseline
// photograph decoded and converted takes about 0.8 ns); a record, chunk or
// block walked 256 (its header read and checked, its state set).
inline constexpr uint32_t kWorkCost[] = {1, 1, 2, 4, 256};

TLoadBudget Budget(TLoadKind kind, uint64_t fileBytes);

// JPEG scans go over every block of their components however few bytes
// they take: the scans of n bytes of JPEG data may do a half of the work
// the JPEG row gives n bytes, the other half being for the rows they make.
// Past that a file is cut (its picture is what the scans before made) and
// a TIFF strip refused, as a cheap refusal before the load's budget is
// spent; a valid file's scans (6 to 10, a few coefficient positions a
// pixel) take a small part of it.
constexpr uint64_t kJpegScanShare = 2;

// Work units a byte of rows costs to convert from CIE L*a*b*: the colour
// manager takes cubes in extended precision for every pixel, some thirty
// times the time a byte is inflated or converted from YCbCr in. Readers
// that convert such rows charge them at this cost, so that a small file of
// flat L*a*b* data cannot keep a load converting for seconds.
constexpr uint64_t kLabRowCost = 32;

// Pixels one drawing of a metafile may write: 4 times those of its
// rectangle on the canvas, and 1,024 a byte of the file beyond (room for a
// background, a picture and layers over it, and for files of many small
// bitmaps). Each record may cover the whole picture, so the work of
// drawing is records x area, which the file's bytes do not bound: a file
// drawing more at its own size is refused before it draws, and one drawn
// into another rectangle stops there. The work budget would let a file of
// 64 KB draw 17 frames of 8192 x 8192; these keep it to about 5, a few
// tenths of a second.
constexpr uint64_t kMetafileDrawFrames = 4;
constexpr uint64_t kMetafileDrawPixelsPerByte = 1024;

// --- Early checks: what a byte of packed data can expand to at the most.
// A claim past these is refused before anything is allocated.

// Deflate: a run of 258 bytes from 2 bits, 1,032 bytes a byte.
constexpr int64_t kDeflateMostPerByte = 1032;
// Run-length schemes (Targa, SGI, PCX, Dr. Halo, Alias/Wavefront, Paintshop
// Pro, Photoshop's and TIFF's PackBits) repeat a unit (a byte; a sample or
// a pixel of a few bytes) at most 128 times for a packet of a header byte
// and the unit: 64 bytes a byte where the unit is a byte.
constexpr int64_t kRunLengthMostRun = 128;
constexpr int64_t kRunLengthMostPerByte = kRunLengthMostRun / 2;
// ThunderScan: a run code of one byte repeats up to 63 pixels of 4 bits: 32 bytes.
constexpr int64_t kThunderMostPerByte = 32;
// One-dimensional fax coding: a line takes a byte at the least (an
// end-of-line code has 12 bits, a modified Huffman line starts on a fresh
// byte), so a byte makes a row at the most.
constexpr int64_t kFaxMostRowsPerByte = 1;
// Rows no data stands for, in bytes, where a reader reads them as black
// (TIFF): with them the rows still come to no more than deflate, the
// strongest packing, makes of the whole file, beyond this first mebibyte.
constexpr int64_t kUnbackedFreeRowBytes = int64_t(1) << 20;
// Stretches of a file that several strips or tables name (TIFF strips that
// start together but differ in length or rows): all of them together go
// through the decoders at most twice the bytes they take in the file, and
// 64 KiB, so that a table cannot make a small file's bytes decode over and
// over.
constexpr int64_t kRedecodedPerByte = 2;
constexpr int64_t kRedecodedFreeBytes = int64_t(64) << 10;

// Run-length BMP: a run of 255 pixels from two bytes.
constexpr int64_t kBmpRunMostPixelsPerPair = 255;
// Pixels no data stands for: readers that show a file cut short (TIFF, GIF,
// run-length BMP) read them as black, but they may come to at most three
// times the pixels the data stands for, beyond the first mebipixel: they
// make a cut file whole, not a small file large.
constexpr int64_t kUnbackedFreePixels = int64_t(1) << 20;
constexpr int64_t kUnbackedPerBackedPixel = 3;
// A GIF's logical screen up to this size needs no frames to back it (small
// frames on a screen of ordinary size are common and valid): 16 MiB at 8
// bits, 64 MiB at 32, where frame 0's table of 256 colours has no black.
constexpr int64_t kFreeScreenPixels = int64_t(4096) * 4096;

}  // namespace loadpolicy

// What `packed` bytes of data can unpack to at the most, a packet more for
// one that the end of the data cuts: the readers' early checks, each scheme
// by one formula.
constexpr int64_t DeflateMostBytes(int64_t packed) {
    return ((packed > 0 ? packed : 0) + 1) * loadpolicy::kDeflateMostPerByte;
}
// In units of unitBytes each (pixels of a Targa file, samples of an SGI one).
constexpr int64_t RunLengthMostUnits(int64_t packed, int64_t unitBytes) {
    return ((packed > 0 ? packed : 0) / (1 + unitBytes) + 1) * loadpolicy::kRunLengthMostRun;
}

// Whether `claimed` pixels may be allocated when the data stands for
// `backed` of them (see kUnbackedPerBackedPixel).
constexpr bool ClaimBacked(int64_t claimed, int64_t backed) {
    return backed >= claimed ||
           claimed - backed <= loadpolicy::kUnbackedPerBackedPixel * backed + loadpolicy::kUnbackedFreePixels;
}

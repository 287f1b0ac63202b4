/*
 * Reads TIFF pictures, and the TIFF preview inside a binary EPS file, into a raster bitmap.
 * AcceptsStream checks the header. ReadImageInfo walks to the requested directory, loads its
 * entries sorted by tag, and fills the image properties through Find, RawValues and the
 * Integer/Real helpers. LoadImage then runs Probe, ReadStripTable, SetUpColours and DecodeStrips
 * in that order, each filling part of a TPlan that later steps read. Every file offset is measured
 * from basePosition_. TEPSGraphic sets basePosition_ to the preview's start before handing the
 * stream to the TIFF load.
 */
#include "rasterformats/TIFF.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/core/Dialogs.h"
#include "platform/core/LoadContext.h"
#include "rasterformats/RasterStrings.h"
#include "rasterformats/TIFFJPEGDecoder.h"
#include "rasterformats/TIFFStrips.h"

namespace {

// Passed to ReadHeader and to every refusal raised below, so error texts name the format.
constexpr const char* kTIFFName = "TIF/TIFF";
constexpr const char* kEPSName = "EPS";

// Tags the reader reads.
enum : uint16_t {
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagFillOrder = 266,
    tagStripOffsets = 273,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfig = 284,
    tagT4Options = 292,
    tagResolutionUnit = 296,
    tagPredictor = 317,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagExtraSamples = 338,
    tagJPEGTables = 347,
    tagYCbCrCoefficients = 529,
    tagYCbCrSubSampling = 530,
    tagYCbCrPositioning = 531,
};

// Field types: 1 byte, 2 ASCII, 3 short, 4 long, 5 rational, 6 signed
// byte, 7 undefined, 8 signed short, 9 signed long, 10 signed rational,
// 11 float, 12 double, 13 directory offset.
uint32_t TypeSize(uint16_t type) {
    // Indexed by field type and gives bytes per value; a rational (5) is 8 bytes, a numerator and
    // a denominator. Type 0 and any type above 13 give 0, which RawValues treats as an unknown
    // type and answers with no values.
    static constexpr uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(kSizes) ? kSizes[type] : 0;
}
// Accepts types 1, 3, 4, 6 to 9 and 13. ASCII (2), rationals (5, 10) and floats (11, 12) are
// turned away, so Integer and Integers return their default for them.
bool IsIntegerType(uint16_t type) { return type == 1 || (type >= 3 && type <= 4) || (type >= 6 && type <= 9) || type == 13; }

uint32_t Get16(const uint8_t* p, bool bigEndian) {
    // In big-endian order the first byte is the high one: bytes 0x00 0x2A give 42 as "MM", and
    // bytes 0x2A 0x00 give 42 as "II".
    return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
}
uint32_t Get32(const uint8_t* p, bool bigEndian) {
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Value i of raw field data as an integer (integer types) or a real.
uint32_t IntegerAt(const uint8_t* raw, uint16_t type, size_t i, bool bigEndian) {
    // Dispatches on byte width, not on signedness, so signed types come back as their unsigned bit
    // pattern. The 4-byte default also catches 8-byte types, but IsIntegerType keeps those from
    // Integer and Integers.
    switch (TypeSize(type)) {
        case 1: return raw[i];
        case 2: return Get16(raw + 2 * i, bigEndian);
        default: return Get32(raw + 4 * i, bigEndian);
    }
}

double RealAt(const uint8_t* raw, uint16_t type, size_t i, bool bigEndian) {
    switch (type) {
        case 5:
        case 10: {
            // A zero denominator gives 0.
            const uint32_t n = Get32(raw + 8 * i, bigEndian), d = Get32(raw + 8 * i + 4, bigEndian);
            if (d == 0) return 0;
            return type == 5 ? double(n) / d : double(int32_t(n)) / int32_t(d);
        }
        // The casts sign-extend: a signed byte 0xFF gives -1.0, and a signed short 0xFFFE gives
        // -2.0.
        case 6: return int8_t(raw[i]);
        case 8: return int16_t(Get16(raw + 2 * i, bigEndian));
        case 9: return int32_t(Get32(raw + 4 * i, bigEndian));
        case 11: {
            const uint32_t bits = Get32(raw + 4 * i, bigEndian);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        case 12: {
            // The two 32-bit halves are joined in file order: in a big-endian file the first word
            // is the high half, in a little-endian one the low half. The 64-bit pattern is then
            // reinterpreted through memcpy, as the float case does with 32 bits.
            const uint64_t bits = uint64_t(Get32(raw + 8 * i, bigEndian)) << (bigEndian ? 32 : 0) |
                                  uint64_t(Get32(raw + 8 * i + 4, bigEndian)) << (bigEndian ? 0 : 32);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        // Types 1, 3, 4 and 13 land here and are read as unsigned integers. Real and Reals keep
        // ASCII and undefined data out before this point.
        default: return IntegerAt(raw, type, i, bigEndian);
    }
}

// Codes 8 and 32946 both map to ctLZ77. Any code not listed gives ctUnknown, which Probe's switch
// refuses as an unsupported scheme.
TCompressionType CompressionFor(uint32_t tag) {
    switch (tag) {
        case 1: return TCompressionType::ctNone;
        case 2: return TCompressionType::ctFaxRLE;
        case 3: return TCompressionType::ctFax3;
        case 4: return TCompressionType::ctFax4;
        case 5: return TCompressionType::ctLZW;
        case 6: return TCompressionType::ctOJPEG;
        case 7: return TCompressionType::ctJPEG;
        case 8:
        case 32946: return TCompressionType::ctLZ77;
        case 32766: return TCompressionType::ctNext;
        case 32771: return TCompressionType::ctFaxRLEW;
        case 32773: return TCompressionType::ctPackedBits;
        case 32809: return TCompressionType::ctThunderscan;
        case 32895: return TCompressionType::ctIT8CTPAD;
        case 32896: return TCompressionType::ctIT8LW;
        case 32897: return TCompressionType::ctIT8MP;
        case 32898: return TCompressionType::ctIT8BL;
        case 32908: return TCompressionType::ctPixarFilm;
        case 32909: return TCompressionType::ctPixarLog;
        case 32947: return TCompressionType::ctDCS;
        case 34661: return TCompressionType::ctJBIG;
        default: return TCompressionType::ctUnknown;
    }
}

// Photometric 0 and 1 are both grey; ReadImageInfo flags 0 as min-is-white. RGB becomes RGBA at
// four or more samples, so 3 samples give csRGB and 4 give csRGBA. Unknown values give csNone,
// whose sample range in SamplesFor is 1 to 255.
TColorLayout SchemeFor(uint32_t photometric, uint32_t samples) {
    switch (photometric) {
        case 0:
        case 1: return TColorLayout::csGray;
        case 2: return samples < 4 ? TColorLayout::csRGB : TColorLayout::csRGBA;
        case 3: return TColorLayout::csIndexed;
        case 5: return TColorLayout::csCMYK;
        case 6: return TColorLayout::csYCbCr;
        case 8: return TColorLayout::csCIELab;
        default: return TColorLayout::csNone;
    }
}

}  // namespace

// ------------------------------------------------------------ TTIFFGraphic

QUILLARC_DEFINE_RASTER_GRAPHIC(TTIFFGraphic, TRasterGraphic)

bool TTIFFGraphic::AcceptsStream(TStream& stream) {
    // Needs more than the 8 header bytes, so a bare header is turned down.
    const int64_t left = BytesLeft(stream);
    if (left <= 8) return false;
    uint8_t header[8];
    if (!PeekBytes(stream, header, 8)) return false;
    bool bigEndian;
    if (header[0] == 'I' && header[1] == 'I') bigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M') bigEndian = true;
    else return false;
    // The first directory must start before the end of the data. With 1000 bytes left, an offset
    // of 8 is accepted and an offset of 1000 is refused.
    return Get16(header + 2, bigEndian) == 42 && Get32(header + 4, bigEndian) < left;
}

void TTIFFGraphic::SaveToStream(TStream&) {}

// Binary search relies on entries_ being sorted by tag, which ReadDirectory's sort ensures. With
// duplicate tags, lower_bound yields the first of them, which the stable sort keeps as the first
// in file order.
const TTIFFGraphic::TIFDEntry* TTIFFGraphic::Find(uint16_t tag) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), tag,
                                     [](const TIFDEntry& e, uint16_t t) { return e.tag < t; });
    return it != entries_.end() && it->tag == tag ? &*it : nullptr;
}

bool TTIFFGraphic::ReadDirectory(TStream& stream, int64_t position) {
    // Cleared first, so a directory that cannot be read leaves no entries behind from an earlier
    // one.
    entries_.Clear();
    stream.SetPosition(position);
    uint8_t word[2];
    if (stream.Read(word, 2) != 2) return false;
    // A directory cut short keeps the entries the stream holds.
    const int64_t count = std::min<int64_t>(Get16(word, BigEndian()), BytesLeft(stream) / 12);
    TLoadBuffer<uint8_t> raw(static_cast<size_t>(count) * 12, false);
    stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    entries_.Allocate(static_cast<size_t>(count), false);
    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + 12 * i;
        TIFDEntry& entry = entries_[static_cast<size_t>(i)];
        entry.tag = static_cast<uint16_t>(Get16(e, BigEndian()));
        entry.type = static_cast<uint16_t>(Get16(e + 2, BigEndian()));
        entry.count = Get32(e + 4, BigEndian());
        // The value field is kept raw; it is decoded later in the file's byte order, either as
        // inline values or as an offset.
        std::memcpy(entry.value, e + 8, 4);
    }
    // Sorting lets Find use binary search; stability keeps duplicate tags in file order.
    std::stable_sort(entries_.begin(), entries_.end(), [](const TIFDEntry& a, const TIFDEntry& b) { return a.tag < b.tag; });
    return true;
}

TLoadBuffer<uint8_t> TTIFFGraphic::RawValues(TStream& stream, const TIFDEntry& entry, uint32_t& count,
                                             uint32_t most) const {
    const uint32_t size = TypeSize(entry.type);
    count = 0;
    // An unknown type or a zero count returns an empty buffer with count 0, which every helper
    // below turns into its default.
    if (size == 0 || entry.count == 0) return {};
    // 64-bit products so a count near 2^32 times an 8-byte type cannot wrap.
    const uint64_t total = uint64_t(entry.count) * size;
    const uint64_t wanted = uint64_t(std::min(entry.count, most)) * size;
    // Inline storage is decided by the full size, not by `wanted`. Two shorts (4 bytes) sit in the
    // value field, while three shorts (6 bytes) are read from the offset even when only one is
    // asked for.
    if (total <= 4) {
        count = std::min(entry.count, most);
        TLoadBuffer<uint8_t> raw(static_cast<size_t>(wanted), false);
        std::copy_n(entry.value, wanted, raw.data());
        return raw;
    }
    // Values past the end of the stream are not there: a count is never
    // taken on trust for an allocation.
    stream.SetPosition(basePosition_ + Get32(entry.value, BigEndian()));
    // Rounded down to whole values. If 12 bytes of shorts are wanted and 7 bytes are left, 6 bytes
    // are read and count becomes 3.
    const int64_t available = std::min<int64_t>(static_cast<int64_t>(wanted), BytesLeft(stream)) / size * size;
    TLoadBuffer<uint8_t> raw(static_cast<size_t>(available), false);
    stream.ReadBuffer(raw.data(), available);
    count = static_cast<uint32_t>(available / size);
    return raw;
}

// Only the first value is fetched (most = 1), so long arrays are never read for a scalar query.
uint32_t TTIFFGraphic::Integer(TStream& stream, uint16_t tag, uint32_t absent) const {
    const TIFDEntry* e = Find(tag);
    if (e == nullptr || !IsIntegerType(e->type)) return absent;
    uint32_t count = 0;
    const TLoadBuffer<uint8_t> raw = RawValues(stream, *e, count, 1);
    return count == 0 ? absent : IntegerAt(raw.data(), e->type, 0, BigEndian());
}

// Accepts any known type except ASCII and undefined; integer types are converted through RealAt's
// default branch.
double TTIFFGraphic::Real(TStream& stream, uint16_t tag, double absent) const {
    const TIFDEntry* e = Find(tag);
    if (e == nullptr || TypeSize(e->type) == 0 || e->type == 2 || e->type == 7) return absent;
    uint32_t count = 0;
    const TLoadBuffer<uint8_t> raw = RawValues(stream, *e, count, 1);
    return count == 0 ? absent : RealAt(raw.data(), e->type, 0, BigEndian());
}

TLoadBuffer<uint32_t> TTIFFGraphic::Integers(TStream& stream, uint16_t tag, uint32_t most) const {
    const TIFDEntry* e = Find(tag);
    if (e == nullptr || !IsIntegerType(e->type)) return {};
    uint32_t count = 0;
    const TLoadBuffer<uint8_t> raw = RawValues(stream, *e, count, most);
    // Sized by the values actually read, which can be fewer than the entry's count when the stream
    // ends early.
    TLoadBuffer<uint32_t> values(count, false);
    for (uint32_t i = 0; i < count; ++i) values[i] = IntegerAt(raw.data(), e->type, i, BigEndian());
    return values;
}

std::vector<float> TTIFFGraphic::Reals(TStream& stream, uint16_t tag, uint32_t most) const {
    const TIFDEntry* e = Find(tag);
    if (e == nullptr || TypeSize(e->type) == 0 || e->type == 2 || e->type == 7) return {};
    uint32_t count = 0;
    const TLoadBuffer<uint8_t> raw = RawValues(stream, *e, count, most);
    std::vector<float> values(count);
    // Each value is read as a double and narrowed to float.
    for (uint32_t i = 0; i < count; ++i) values[i] = static_cast<float>(RealAt(raw.data(), e->type, i, BigEndian()));
    return values;
}

bool TTIFFGraphic::ReadImageInfo(TStream& stream, int index) {
    // After the base class, earlier directory state is dropped so a second read does not mix
    // entries or strip rows from another image.
    TRasterGraphic::ReadImageInfo(stream, index);
    entries_.Clear();
    rowsPerStrip_.Clear();
    TImageProperties& p = ImageProperties;
    // All offsets in the file count from this position, which is also kept in basePosition_ for
    // RawValues.
    const int64_t base = stream.Position();
    basePosition_ = base;
    uint8_t header[8];
    if (stream.Read(header, 8) != 8) return false;
    // The byte-order flag must be set before any multi-byte field is decoded, because BigEndian()
    // reads it from the options.
    if (header[0] == 'M' && header[1] == 'M') p.Options |= ioBigEndian;
    else if (header[0] != 'I' || header[1] != 'I') return false;
    p.Version = Get16(header + 2, BigEndian());
    p.FirstIFD = Get32(header + 4, BigEndian());
    if (p.Version != 42) return false;

    // Each skipped directory is a 2-byte count, count × 12 bytes of entries, then a 4-byte next
    // offset. A next offset of 0 means no more directories, so an index past the last one fails.
    int64_t position = base + p.FirstIFD;
    for (int i = index; i > 0; --i) {
        stream.SetPosition(position);
        uint8_t word[2], next[4];
        if (stream.Read(word, 2) != 2) return false;
        stream.Seek(int64_t(Get16(word, BigEndian())) * 12, TSeekOrigin::soCurrent);
        if (stream.Read(next, 4) != 4 || Get32(next, BigEndian()) == 0) return false;
        position = base + Get32(next, BigEndian());
    }
    if (!ReadDirectory(stream, position)) return false;

    // Sizes beyond the signed range are refused as sizes, not wrapped.
    p.Width = static_cast<int32_t>(std::min<uint32_t>(Integer(stream, tagImageWidth, 0), 0x7FFFFFFF));
    p.Height = static_cast<int32_t>(std::min<uint32_t>(Integer(stream, tagImageLength, 0), 0x7FFFFFFF));
    // An absent width or height defaults to 0 and so fails here too.
    if (p.Width == 0 || p.Height == 0) return false;

    rowsPerStrip_ = Integers(stream, tagRowsPerStrip);
    // An absent tag or the value 0xFFFFFFFF means one strip covering the whole image; a height of
    // 500 gives {500}.
    if (rowsPerStrip_.empty() || rowsPerStrip_[0] == 0xFFFFFFFF) {
        rowsPerStrip_.Allocate(1, false);
        rowsPerStrip_[0] = uint32_t(p.Height);
    }
    p.RowsPerStrip = {rowsPerStrip_[0]};
    // Counts beyond a byte are refused later as such, not wrapped.
    const uint32_t samples = Integer(stream, tagSamplesPerPixel, 1);
    const uint32_t bits = Integer(stream, tagBitsPerSample, 1);
    p.SamplesPerPixel = static_cast<uint8_t>(std::min<uint32_t>(samples, 255));
    p.BitsPerSample = static_cast<uint8_t>(std::min<uint32_t>(bits, 255));
    p.TileWidth = Integer(stream, tagTileWidth, 0);
    p.TileLength = Integer(stream, tagTileLength, 0);
    // Tiling needs both tile sizes non-zero; Probe then stops the load with an empty picture.
    if (p.TileWidth != 0 && p.TileLength != 0) p.Options |= ioTiled;
    const uint32_t photometric = Integer(stream, tagPhotometric, 0);
    const TLoadBuffer<uint32_t> extra = Integers(stream, tagExtraSamples);
    // Alpha only when extra samples are listed and every value is 0, 1 or 2; an empty list gives
    // no alpha.
    p.HasAlpha = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint32_t v) { return v <= 2; });
    // For example, 16 bits × 4 samples gives 64; products over 255 are clamped.
    p.BitsPerPixel = static_cast<uint8_t>(std::min<uint32_t>(uint32_t(p.BitsPerSample) * p.SamplesPerPixel, 255));
    // Data without a compression tag is stored as it is.
    p.Compression = CompressionFor(Integer(stream, tagCompression, 1));
    p.ColorScheme = SchemeFor(photometric, p.SamplesPerPixel);
    // An absent photometric tag defaults to 0, so such files are read as min-is-white grey.
    // BuildGrayPalette later reads this flag.
    if (photometric == 0) p.Options |= ioMinIsWhite;
    // Reset on every read so one image's YCbCr values never carry over to the next.
    ycbcrCoefficients_ = {0.299f, 0.587f, 0.114f};
    ycbcrPositioning_ = 1;
    if (photometric == 6) {
        // Three weights and two factors: values after them mean nothing.
        if (Find(tagYCbCrCoefficients) != nullptr) ycbcrCoefficients_ = Reals(stream, tagYCbCrCoefficients, 3);
        const TLoadBuffer<uint32_t> sub = Integers(stream, tagYCbCrSubSampling, 2);
        // An absent subsampling tag means {2, 2}. A tag holding one value gives a single entry,
        // which SetUpColours' size check treats as not 1×1.
        p.YCbCrSubSampling = sub.empty() ? std::vector<uint8_t>{2, 2} : std::vector<uint8_t>{};
        for (uint32_t v : sub) p.YCbCrSubSampling.push_back(static_cast<uint8_t>(std::min<uint32_t>(v, 255)));
        ycbcrPositioning_ = Integer(stream, tagYCbCrPositioning, 1);
    }
    p.JPEGColorMode = 0;
    p.JPEGTablesMode = 3;
    p.PlanarConfiguration = Integer(stream, tagPlanarConfig, 0);
    p.XResolution = static_cast<float>(Real(stream, tagXResolution, 0));
    p.YResolution = static_cast<float>(Real(stream, tagYResolution, 0));
    // Unit 3 is per centimetre and is turned into per inch: 118.11 per cm becomes about 300 dpi.
    // An absent unit defaults to 2 and leaves the values as they are.
    if (Integer(stream, tagResolutionUnit, 2) == 3) {
        p.XResolution = static_cast<float>(p.XResolution * 2.54);
        p.YResolution = static_cast<float>(p.YResolution * 2.54);
    }
    p.Predictor = Integer(stream, tagPredictor, 0);
    // Fill order 2 sets ioReversed, which Probe copies into the strip format as `reversed`.
    if (Integer(stream, tagFillOrder, 1) == 2) p.Options |= ioReversed;
    // Probe checks bit 0 of these options for Group 3 data.
    faxOptions_ = Integer(stream, tagT4Options, 0);
    return true;
}

// What the steps of a load find out and hand on to the next.
struct TTIFFGraphic::TPlan {
    // Filled by Probe from the properties and used by the strip table and the decoders.
    TTIFFStripFormat format;
    bool compressed = false;  // any scheme but "none"
    bool jpeg = false;
    bool fax = false;  // the CCITT schemes, which turn their bits themselves
    TPixelFormat pixelFormat = TPixelFormat::pfDevice;
    // Rows pass through the colour manager unless SetUpColours finds a direct Copy or red/blue
    // swap form.
    TRowForm form = TRowForm::Convert;
    // Empty until ReadStripTable builds it, after Probe has filled `format`.
    std::optional<TTIFFStrips> strips;
};

namespace {

// Both throw and never return, so callers need no code after a refusal.
[[noreturn]] void Refuse(const char* message) { RaiseInvalidGraphicFmt(message, kTIFFName); }
[[noreturn]] void NotSupported(const char* what) { throw EInvalidGraphic(Format(raster::kNotSupported, what, kTIFFName)); }

// The fewest and most samples a pixel of the colour scheme is read from:
// grey one, or two (the second dropped); a palette index, and its alpha
// when the file says it has one; RGB three, or four with alpha; CMYK four;
// L*a*b* and YCbCr three. Schemes without a converter are refused by the
// colour manager.
std::pair<uint8_t, uint8_t> SamplesFor(TColorLayout scheme, bool alpha) {
    // SetUpColours refuses sample counts outside this range. RGB with 4 samples fails {3, 3}, and
    // unknown schemes get {1, 255}, which bounds nothing.
    switch (scheme) {
        case TColorLayout::csGray: return {1, 2};
        case TColorLayout::csIndexed:
            if (alpha) return {2, 2};
            return {1, 1};
        case TColorLayout::csRGB:
        case TColorLayout::csCIELab:
        case TColorLayout::csYCbCr: return {3, 3};
        case TColorLayout::csRGBA:
        case TColorLayout::csCMYK: return {4, 4};
        default: return {1, 255};
    }
}

}  // namespace

// Order matters: the strip table needs Probe's format, the colours need its bits and samples, and
// decoding needs the strips and the pixel format. Probe returns false only for tiled images; every
// other refusal throws.
void TTIFFGraphic::LoadImage(TStream& stream) {
    TPlan plan;
    if (!Probe(stream, plan)) return;
    ReadStripTable(stream, plan);
    SetUpColours(stream, plan);
    DecodeStrips(stream, plan);
}

bool TTIFFGraphic::Probe(TStream& stream, TPlan& plan) {
    ReadHeader(stream, kTIFFName);
    TImageProperties& p = ImageProperties;
    // Tiled images are not read: the picture stays empty.
    if (p.Options & ioTiled) {
        EndProgress();
        return false;
    }
    // One row high; SetUpColours widens it to the image width once the pixel format is known.
    progressRect_ = Rect(0, 0, 0, 1);
    StartProgress(raster::kPreparing);

    // LZW, old-style JPEG, Group 4 fax, unknown codes and the other listed schemes are refused
    // here.
    switch (p.Compression) {
        case TCompressionType::ctNone:
        case TCompressionType::ctPackedBits:
        case TCompressionType::ctFax3:
        case TCompressionType::ctFaxRLE:
        case TCompressionType::ctFaxRLEW:
        case TCompressionType::ctLZ77:
        case TCompressionType::ctJPEG:
        case TCompressionType::ctThunderscan: break;
        default: NotSupported(raster::kCompressionScheme);
    }
    // Group 3 data coded in two dimensions (T4 options bit 0) is not read.
    if (p.Compression == TCompressionType::ctFax3 && (faxOptions_ & 1)) NotSupported(raster::kCompressionScheme);
    TTIFFStripFormat& f = plan.format;
    f.scheme = p.Compression;
    f.width = p.Width;
    f.height = p.Height;
    f.bits = p.BitsPerSample;
    f.samples = p.SamplesPerPixel;
    f.faxOptions = faxOptions_;
    f.reversed = p.Options & ioReversed;
    f.bigEndian = BigEndian();
    plan.compressed = p.Compression != TCompressionType::ctNone;
    plan.jpeg = p.Compression == TCompressionType::ctJPEG;
    plan.fax = p.Compression == TCompressionType::ctFax3 || p.Compression == TCompressionType::ctFaxRLE ||
               p.Compression == TCompressionType::ctFaxRLEW;
    // Separate planes of several samples would be read as if interleaved.
    if (p.PlanarConfiguration == 2 && f.samples > 1) NotSupported(raster::kSeparatePlanes);
    // Rounded up to whole bytes in 64 bits: 1 bit × 1 sample × 13 pixels is 13 bits, and (13 + 7)
    // / 8 = 2 bytes.
    f.bytesPerRow = (int64_t(f.bits) * f.samples * f.width + 7) / 8;
    p.BytesPerRow = static_cast<int32_t>(f.bytesPerRow);
    // The predictor is defined on whole 8- and 16-bit samples.
    f.predictor = plan.compressed && p.Predictor == 2 && (f.bits == 8 || f.bits == 16);
    return true;
}

void TTIFFGraphic::ReadStripTable(TStream& stream, TPlan& plan) {
    TImageProperties& p = ImageProperties;
    // Both lists are read in full (`most` defaults to UINT32_MAX), bounded only by what the stream
    // holds.
    const TLoadBuffer<uint32_t> offsets = Integers(stream, tagStripOffsets);
    const TLoadBuffer<uint32_t> byteCounts = Integers(stream, tagStripByteCounts);
    // JPEG data stands for what its coding allows: the frame header of the
    // strip tells.
    const auto mostOfJPEG = [&](int64_t start, int64_t bytes, int64_t enough) {
        return TTIFFJPEGDecoder::MostUnpacked(stream, p, start, bytes, enough);
    };
    // The spans point into local buffers and into rowsPerStrip_, which is cleared right after, so
    // this emplacement must come before the Clear below.
    plan.strips.emplace(plan.format, std::span(offsets.data(), offsets.size()),
                        std::span(byteCounts.data(), byteCounts.size()),
                        std::span(rowsPerStrip_.data(), rowsPerStrip_.size()), basePosition_, stream.Size(), mostOfJPEG);
    p.StripCount = plan.strips->Count();
    rowsPerStrip_.Clear();  // the strips hold what they need of it
}

void TTIFFGraphic::SetUpColours(TStream& stream, TPlan& plan) {
    TImageProperties& p = ImageProperties;
    // Taken from the plan, which Probe copied from the clamped properties.
    const uint8_t bits = plan.format.bits, samples = plan.format.samples;
    TColorManager& cm = ColorManager();
    const TColorLayout scheme = p.ColorScheme;
    // Colour schemes accept 8 or 16 bits per sample; grey and palette images accept 1, 2, 4, 8 or
    // 16. For example, 4-bit RGB is refused, while 2-bit grey passes.
    const bool colour = scheme == TColorLayout::csRGB || scheme == TColorLayout::csRGBA ||
                        scheme == TColorLayout::csCMYK || scheme == TColorLayout::csCIELab ||
                        scheme == TColorLayout::csYCbCr;
    const bool single = scheme == TColorLayout::csGray || scheme == TColorLayout::csIndexed;
    const auto [fewest, most] = SamplesFor(scheme, p.HasAlpha);
    if (samples < fewest || samples > most || (colour && bits != 8 && bits != 16) ||
        (single && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        Refuse(raster::kInvalidColorFormat);
    // Fax and ThunderScan data decode to 1-bit and 4-bit grey rows.
    if ((plan.fax && (bits != 1 || samples != 1)) ||
        (p.Compression == TCompressionType::ctThunderscan && (bits != 4 || samples != 1)))
        Refuse(raster::kInvalidColorFormat);
    // YCbCr stored in subsampled units (only JPEG strips unpack them).
    if (scheme == TColorLayout::csYCbCr && !plan.jpeg &&
        !(p.YCbCrSubSampling.size() >= 2 && p.YCbCrSubSampling[0] == 1 && p.YCbCrSubSampling[1] == 1))
        NotSupported(raster::kYCbCrSubsampling);

    // Assigned rather than or-ed, so flags left from an earlier load are cleared; the Lab flag is
    // added below.
    cm.SourceFlags = BigEndian() ? cfByteSwap : 0;
    cm.SetSourceSampleBits(bits);
    // 16 bits are shown in 8, and 2-bit samples in a 4-bit bitmap.
    cm.SetTargetSampleBits(bits == 16 ? 8 : (bits == 2 ? 4 : bits));
    TColorLayout source = scheme;
    // libjpeg hands over colour strips blue first; grey strips stay grey.
    if (plan.jpeg && scheme != TColorLayout::csGray) source = TColorLayout::csBGR;
    TColorLayout target = source;
    uint8_t targetSamples = samples;
    // Switches on the layout after the JPEG swap, so JPEG colour strips reach the default branch
    // with both sides csBGR.
    switch (source) {
        case TColorLayout::csIndexed:
            // Only the source changes; the target stays csIndexed, so the palette branch below
            // still runs.
            if (p.HasAlpha) source = TColorLayout::csGrayAlpha;
            break;
        case TColorLayout::csGray:
            // Grey with an extra sample is shown as grey.
            if (samples == 2) source = TColorLayout::csGrayAlpha, targetSamples = 1;
            break;
        case TColorLayout::csRGB:
        case TColorLayout::csCMY:
        case TColorLayout::csCMYK:
        case TColorLayout::csCIELab:
        case TColorLayout::csYCbCr: target = TColorLayout::csBGR; break;
        case TColorLayout::csRGBA: target = TColorLayout::csBGRA; break;
        default: break;
    }
    // CMYK is shown as three-sample BGR; three-sample BGR from JPEG also targets three samples.
    if (scheme == TColorLayout::csCMYK) targetSamples = 3;
    if (plan.jpeg && source == TColorLayout::csBGR) targetSamples = 3;
    cm.SetSourceLayout(source);
    cm.SetTargetLayout(target);
    cm.SetSourceSampleCount(samples);
    cm.SetTargetSampleCount(targetSamples);
    if (scheme == TColorLayout::csCIELab) cm.SourceFlags |= cfLabByteRange;

    // Rows that need no more than their own bytes, or red and blue traded,
    // are unpacked straight into the bitmap's rows.
    if ((source == TColorLayout::csGray || source == TColorLayout::csIndexed) && samples == 1 &&
        bits == cm.TargetSampleBits() && (bits == 1 || bits == 4 || bits == 8))
        plan.form = TRowForm::Copy;
    else if (bits == 8 && samples == 3 && source == TColorLayout::csBGR && target == TColorLayout::csBGR)
        plan.form = TRowForm::Copy;
    else if (bits == 8 && samples == 3 && source == TColorLayout::csRGB && target == TColorLayout::csBGR)
        plan.form = TRowForm::SwapRB3;
    else if (bits == 8 && samples == 4 && source == TColorLayout::csRGBA && target == TColorLayout::csBGRA)
        plan.form = TRowForm::SwapRB4;

    // Grey with alpha is forced to 8-bit pixels; any other format the colour manager cannot
    // express (pfCustom) is refused.
    plan.pixelFormat = source == TColorLayout::csGrayAlpha ? TPixelFormat::pf8bit : cm.PixelFormatFor(1);
    if (plan.pixelFormat == TPixelFormat::pfCustom) Refuse(raster::kInvalidColorFormat);
    SetReaderPixelFormat(plan.pixelFormat);
    progressRect_.Right = p.Width;

    // A palette is built only for an indexed target; without a ColorMap tag, no palette is set
    // here.
    if (target == TColorLayout::csIndexed) {
        const TIFDEntry* map = Find(tagColorMap);
        if (map != nullptr && map->count > 0) {
            // Three planes of 2^bits 16-bit entries, red, green and blue.
            if (bits > 8 || map->count != 3u << bits || map->type != 3) Refuse(raster::kInvalidColorFormat);
            uint32_t count = 0;
            const TLoadBuffer<uint8_t> raw = RawValues(stream, *map, count);
            // A map cut short by the end of the stream is refused rather than padded.
            if (count != map->count) Refuse(raster::kInvalidColorFormat);
            const size_t n = count / 3;
            // Each plane is n 16-bit values, or 2n bytes. With 8 bits, n is 256 and the planes
            // start at bytes 0, 512 and 1024.
            const TRowPlane planes[3] = {{raw.data(), 2 * n}, {raw.data() + 2 * n, 2 * n}, {raw.data() + 4 * n, 2 * n}};
            SetPalette(cm.BuildColorPalette(planes, 6, static_cast<uint32_t>(n), false));
        }
    } else if (target == TColorLayout::csGray) {
        SetPalette(cm.BuildGrayPalette(p.Options & ioMinIsWhite));
    } else if (source == TColorLayout::csYCbCr) {
        const uint8_t h = p.YCbCrSubSampling.size() > 0 ? p.YCbCrSubSampling[0] : 1;
        const uint8_t v = p.YCbCrSubSampling.size() > 1 ? p.YCbCrSubSampling[1] : 1;
        cm.SetChromaParameters(ycbcrCoefficients_, h, v);
    }
}

void TTIFFGraphic::DecodeStrips(TStream& stream, TPlan& plan) {
    TImageProperties& p = ImageProperties;
    const TTIFFStripFormat& f = plan.format;
    // The JPEG tables, which the decoders take from the properties, are
    // held only while the strips are decoded.
    TChargedBytes heldTables;
    // Read only for JPEG strips that carry the tag.
    if (const TIFDEntry* tables = plan.jpeg ? Find(tagJPEGTables) : nullptr) {
        uint32_t count = 0;
        const TLoadBuffer<uint8_t> raw = RawValues(stream, *tables, count);
        heldTables.Charge(raw.size());
        p.JPEGTables.assign(raw.begin(), raw.end());
    }
    // The destructor swaps in an empty vector, so the table storage is released on every exit,
    // including the rethrow below. It is declared after heldTables and so is destroyed first.
    struct TDropTables {
        std::vector<uint8_t>& tables;
        ~TDropTables() { std::vector<uint8_t>().swap(tables); }
    } dropTables{p.JPEGTables};

    // The bitmap must exist before row 0's address and the stride are taken for the decoders.
    NewImage(f.width, f.height, plan.pixelFormat);
    TTIFFStrips::TTarget target;
    target.pixels = ScanLine(0);
    target.stride = RowBytes();
    target.form = plan.form;
    target.packed = BitsPerPixel(plan.pixelFormat) < 8;
    if (p.ColorScheme == TColorLayout::csCIELab) target.rowCost = loadpolicy::kLabRowCost;
    // The bytes of a row the bitmap's format fills; the rest of the row is
    // padding, which is zero, as every byte of a picture is.
    target.used = plan.form != TRowForm::Convert ? f.bytesPerRow
                                                 : (int64_t(f.width) * BitsPerPixel(plan.pixelFormat) + 7) / 8;
    EndProgress();
    StartProgress(raster::kTransfering);
    // The converter is chosen now, before rows are converted on several
    // threads (and a pair of layouts without one is refused here).
    TColorManager& cm = ColorManager();
    cm.ConvertPixels(nullptr, 0, nullptr, 0, 0);

    int64_t reported = 0;
    // The callback may jump ahead by many rows; the loop reports each row once, so going from 0 to
    // 16 makes 16 progress calls.
    const TTIFFStrips::TOutcome outcome = plan.strips->Decode(stream, target, cm, p, [&](int64_t done) {
        while (reported < done) RowProgress(static_cast<int32_t>(++reported), f.height);
    });
    // Warnings are passed on before any error is rethrown, so those from strips decoded before a
    // failure are still reported.
    for (const std::string& text : outcome.warnings) CurrentLoad()->Warn(text);
    if (outcome.error) std::rethrow_exception(outcome.error);
    // Rows no strip reached are zero.
    for (int32_t y = static_cast<int32_t>(plan.strips->RowsCovered()); y < f.height; ++y)
        std::memset(ScanLine(y), 0, size_t(target.stride));
    EndProgress();
}

// ------------------------------------------------------------ TEPSGraphic

namespace {

// The preview offset sits at byte 20 and its length at byte 24, both always read as little-endian.
constexpr int64_t kEPSHeaderSize = 30;
constexpr uint8_t kEPSMagic[4] = {0xC5, 0xD0, 0xD3, 0xC6};

}  // namespace

QUILLARC_DEFINE_RASTER_GRAPHIC(TEPSGraphic, TTIFFGraphic)

bool TEPSGraphic::AcceptsStream(TStream& stream) {
    if (BytesLeft(stream) <= kEPSHeaderSize) return false;
    uint8_t header[kEPSHeaderSize];
    if (!PeekBytes(stream, header, kEPSHeaderSize)) return false;
    const uint32_t offset = Get32(header + 20, false), length = Get32(header + 24, false);
    // The length is tested as a signed value, so lengths with the top bit set are refused as well
    // as 0.
    return std::memcmp(header, kEPSMagic, 4) == 0 && offset >= kEPSHeaderSize && int32_t(length) > 0;
}

void TEPSGraphic::LoadImage(TStream& stream) {
    uint8_t header[kEPSHeaderSize];
    if (stream.Read(header, kEPSHeaderSize) != kEPSHeaderSize || std::memcmp(header, kEPSMagic, 4) != 0)
        RaiseInvalidGraphicFmt(raster::kInvalidImage, kEPSName);
    // A preview that would start inside the header is no preview; one may
    // follow the header at once.
    const uint32_t offset = Get32(header + 20, false);
    if (offset < kEPSHeaderSize) RaiseInvalidGraphicFmt(raster::kInvalidImage, kEPSName);
    // The stream already stands after the header, so it moves offset − 30 bytes ahead; an offset
    // of exactly 30 means no move.
    stream.Seek(int64_t(offset) - kEPSHeaderSize, TSeekOrigin::soCurrent);
    // Strip and tag offsets in the preview count from here; RawValues adds this base to every
    // stored offset.
    basePosition_ = stream.Position();
    TTIFFGraphic::LoadImage(stream);
}

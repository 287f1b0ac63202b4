/*
 * Loads .ico files and draws one image from them. LoadFromStream reads the whole stream into a
 * buffer, ReadDirectory checks the directory, ChooseImage picks the uncompressed image nearest 32
 * x 32, and DecodeImage turns it into a 32-bit colour bitmap, a 1-bit AND mask and, for 1-bit
 * images, a copy of the image's own bits. The raw file bytes are kept so SaveToStream can write
 * the file back unchanged. Draw writes straight into 24- or 32-bit target pixels, with a
 * nearest-neighbour stretch and either alpha blending or AND/XOR masking; on any other surface it
 * falls back to a masked StretchBlt.
 */
#include "Icon.h"

#include "platform/core/LoadBuffer.h"
#include "platform/core/LoadContext.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Every parse check ends here. It throws and never returns, so code after a failed check never
// runs on bad data.
[[noreturn]] void InvalidIcon(const char* why) {
    throw EInvalidGraphic(std::string("Icon image is not valid: ") + why);
}

// Little-endian reads, as in the file format; bytes 0x01 0x02 give 0x0201. The caller must have
// checked that the bytes lie inside the buffer.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Reinterprets the bits as signed, so a stored 0xFFFFFFFF reads as -1 and fails a later "at least
// 1" check instead of becoming a huge size.
int32_t GetS32(const uint8_t* p) { return static_cast<int32_t>(Get32(p)); }

constexpr size_t kDirHeader = 6;
constexpr size_t kDirEntry = 16;
constexpr size_t kInfoHeader = 40;
// Icons are small; a larger image in an .ico file is hostile.
constexpr int32_t kMaxIconSide = 1024;

struct Entry {
    int32_t width, height;  // as the directory gives them (0 means 256)
    int bits;               // from the image's own header
    size_t offset, size;
    bool png;
};

bool IsPng(const uint8_t* p, size_t n) {
    static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return n >= 8 && std::memcmp(p, kSig, 8) == 0;
}

TLoadBuffer<Entry> ReadDirectory(const TLoadBuffer<uint8_t>& data) {
    if (data.size() < kDirHeader) InvalidIcon("the file is too short");
    const uint8_t* d = data.data();
    const uint16_t count = Get16(d + 4);
    if (Get16(d) != 0 || Get16(d + 2) != 1) InvalidIcon("not an icon file");
    if (count == 0) InvalidIcon("the file holds no image");
    // At most 65535 entries, so the sum stays below about 1 MB and cannot overflow. For example, 3
    // entries need 6 + 48 = 54 bytes.
    if (kDirHeader + kDirEntry * count > data.size()) InvalidIcon("the directory is cut short");
    TLoadBuffer<Entry> entries(count);
    for (size_t i = 0; i < count; ++i) {
        ChargeWork(TWork::wkRecords, 1);
        const uint8_t* e = d + kDirHeader + kDirEntry * i;
        Entry entry;
        // A stored byte of 0 stands for 256, so 256 x 256 images compare correctly in ChooseImage.
        entry.width = e[0] ? e[0] : 256;
        entry.height = e[1] ? e[1] : 256;
        entry.size = Get32(e + 8);
        entry.offset = Get32(e + 12);
        // Both are 32-bit, so the sum cannot overflow size_t.
        if (entry.offset + entry.size > data.size()) InvalidIcon("an image lies outside the file");
        // This runs after the range check, so IsPng and the bit-depth read below both stay inside
        // the file.
        if (entry.size < 8) InvalidIcon("an image is too short");
        entry.png = IsPng(d + entry.offset, entry.size);
        entry.bits = 0;
        // The depth comes from the image's own header, not from the directory. Images with less
        // than a full header keep 0, which ChooseImage ranks as the farthest from 32 bits.
        if (!entry.png && entry.size >= kInfoHeader) entry.bits = Get16(d + entry.offset + 14);
        entries[i] = entry;
    }
    return entries;
}

// The large-icon choice: the image nearest 32 x 32 (least |w - 32| + |h - 32|,
// the earlier one on a tie), and among images of exactly that size
// difference the one with the most colours (bits per pixel up to 32).
// PNG-compressed images are passed over.
const Entry* ChooseImage(const TLoadBuffer<Entry>& entries) {
    const Entry* best = nullptr;
    for (const Entry& e : entries) {
        if (e.png) continue;
        if (best == nullptr) {
            best = &e;
            continue;
        }
        const int32_t dx = std::abs(e.width - kLargeIconSize), dy = std::abs(e.height - kLargeIconSize);
        const int32_t bx = std::abs(best->width - kLargeIconSize), by = std::abs(best->height - kLargeIconSize);
        // Example: a 48 x 48 image (distance 32) beats an earlier 16 x 16 (distance 32) only if
        // strictly nearer, so the earlier one is kept. 16 x 48 and 48 x 16 are not a tie either,
        // because the tie needs equal dx and equal dy.
        if (dx + dy < bx + by) {
            best = &e;
        } else if (dx == bx && dy == by) {
            // Depth nearest 32 wins. A 32-bit image (0) beats an 8-bit one (24), and an equal
            // depth keeps the earlier entry.
            const int depth = std::abs(32 - e.bits), bestDepth = std::abs(32 - best->bits);
            if (depth < bestDepth) best = &e;
        }
    }
    // This is nullptr when the directory holds only PNG images.
    return best;
}

struct Decoded {
    std::unique_ptr<TBitmap> color, mask;
    std::unique_ptr<TBitmap> monochrome;  // a 1-bit image's own bits
    bool hasAlpha = false;
};

// Where the parts of one image lie, from its BITMAPINFOHEADER: the colour
// table, the colour (XOR) rows and the AND mask rows, all bottom-up.
struct ImageLayout {
    int32_t width = 0, height = 0;  // height: the colour rows, half the header's
    int bits = 0;
    uint32_t colorCount = 0;
    // Offsets are counted in bytes from the start of the image, not of the file.
    uint64_t colorsAt = 0, xorAt = 0, andAt = 0;
    uint64_t xorStride = 0, andStride = 0;
    bool haveMask = false;  // the AND mask is in the image's bytes
};

// Checks the header and works out where each part lies; it throws on any value outside the ranges
// below.
ImageLayout ReadLayout(const uint8_t* p, size_t n) {
    if (n < kInfoHeader) InvalidIcon("an image header is cut short");
    const uint32_t headerSize = Get32(p);
    const int32_t width = GetS32(p + 4);
    const int32_t doubleHeight = GetS32(p + 8);
    const int bits = Get16(p + 14);
    const uint32_t compression = Get32(p + 16);
    const uint32_t colorsUsed = Get32(p + 32);
    // Headers larger than 40 bytes are accepted, and the colour table then starts after the whole
    // header.
    if (headerSize < kInfoHeader || headerSize > n) InvalidIcon("bad image header size");
    // The stored height counts colour and mask rows together. The minimum of 2 guarantees at least
    // one colour row, and an odd height loses its last row when halved.
    if (width < 1 || width > kMaxIconSide || doubleHeight < 2 || doubleHeight / 2 > kMaxIconSide)
        InvalidIcon("bad image size");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) InvalidIcon("unsupported colour depth");
    if (compression != 0) InvalidIcon("compressed images are not supported");
    ImageLayout l;
    l.width = width;
    l.height = doubleHeight / 2;
    l.bits = bits;
    if (bits <= 8) {
        // A count of 0 means a full table, for example 256 entries for 8 bits. The checks below
        // keep colorCount at 256 or less, which DecodeImage's fixed array relies on.
        l.colorCount = colorsUsed ? colorsUsed : (1u << bits);
        if (l.colorCount > (1u << bits)) InvalidIcon("too many colours");
    } else if (colorsUsed > 256) {
        InvalidIcon("too many colours");
    } else {
        l.colorCount = colorsUsed;  // an optional table that only precedes the pixels
    }
    // Sizes are bounded by kMaxIconSide, so 64-bit sums cannot overflow.
    l.xorStride = ((uint64_t(width) * uint64_t(bits) + 31) / 32) * 4;
    // Rows are padded to 4 bytes. Width 20 at 4 bits gives (80 + 31) / 32 * 4 = 12 bytes; its mask
    // row is (20 + 31) / 32 * 4 = 4 bytes.
    l.andStride = ((uint64_t(width) + 31) / 32) * 4;
    l.colorsAt = headerSize;
    l.xorAt = l.colorsAt + uint64_t(l.colorCount) * 4;
    l.andAt = l.xorAt + l.xorStride * uint64_t(l.height);
    const uint64_t end = l.andAt + l.andStride * uint64_t(l.height);
    // Tolerated: a 32-bit image whose AND mask is missing; its alpha says
    // what shows. Every other shortfall is an error.
    l.haveMask = end <= n;
    // A missing mask is accepted only if the 32-bit colour rows themselves fit in the image.
    if (!l.haveMask && !(bits == 32 && l.andAt <= n)) InvalidIcon("an image is cut short");
    return l;
}

// Index 0 is black and index 1 is white, so a set bit shows white.
std::unique_ptr<TBitmap> OneBitBitmap(int32_t width, int32_t height) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(TPixelFormat::pf1bit);
    b->SetColorTable({TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}});
    b->SetSize(width, height);
    return b;
}

// One colour row into 32 bits (alpha 0 unless the image has its own).
// Tolerated: an index past a short colour table shows black.
void DecodeColorRow(const ImageLayout& l, const TPaletteEntry* colors, const uint8_t* in, uint8_t* dst,
                    bool& hasAlpha) {
    if (l.bits <= 8) {
        const uint32_t indexMask = (1u << l.bits) - 1;
        const int perByte = 8 / l.bits;
        for (int32_t x = 0; x < l.width; ++x, dst += 4) {
            // The leftmost pixel sits in the high bits. At 4 bits, x = 0 gives shift 4 (the high
            // nibble) and x = 1 gives shift 0.
            const int shift = 8 - l.bits * (x % perByte + 1);
            const uint32_t index = (in[x / perByte] >> shift) & indexMask;
            const TPaletteEntry c = index < l.colorCount ? colors[index] : TPaletteEntry{};
            dst[0] = c.peBlue;
            dst[1] = c.peGreen;
            dst[2] = c.peRed;
            dst[3] = 0;
        }
    } else if (l.bits == 24) {
        for (int32_t x = 0; x < l.width; ++x, in += 3, dst += 4) {
            dst[0] = in[0];
            dst[1] = in[1];
            dst[2] = in[2];
            dst[3] = 0;
        }
    } else {
        // The pixels are copied as they are. hasAlpha is shared across all rows, so one nonzero
        // alpha byte anywhere marks the whole image as blending by alpha.
        std::memcpy(dst, in, size_t(l.width) * 4);
        for (int32_t x = 0; x < l.width; ++x) hasAlpha |= dst[4 * x + 3] != 0;
    }
}

// Alpha of the colour bitmap: the file's own, or opaque where the mask is
// clear. Without a mask in the file, it is made from the alpha.
void JoinAlphaAndMask(const ImageLayout& l, Decoded& out) {
    // Three cases. With alpha and no mask, mask bits are set where alpha is 0. With alpha and a
    // mask, both stay as they are. Without alpha, alpha becomes 255 where the mask bit is clear
    // and 0 where it is set.
    for (int32_t y = 0; y < l.height; ++y) {
        uint8_t* c = out.color->ScanLine(y);
        uint8_t* m = out.mask->ScanLine(y);
        if (out.hasAlpha && !l.haveMask) {
            for (int32_t x = 0; x < l.width; ++x)
                if (c[4 * x + 3] == 0) m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        } else if (!out.hasAlpha) {
            for (int32_t x = 0; x < l.width; ++x) c[4 * x + 3] = (m[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
        }
    }
}

// One image: a BITMAPINFOHEADER whose height counts the colour rows and the
// mask rows, a colour table, the colour (XOR) rows and the AND mask rows,
// all bottom-up.
Decoded DecodeImage(const uint8_t* p, size_t n) {
    const ImageLayout l = ReadLayout(p, n);
    // colorCount is at most 256 after ReadLayout, so this array always holds the table.
    TPaletteEntry colors[256];
    for (uint32_t i = 0; i < l.colorCount; ++i) {
        const uint8_t* q = p + l.colorsAt + 4 * i;
        // The file stores blue, green, red and a spare byte, hence the reversed order.
        colors[i] = TPaletteEntry{q[2], q[1], q[0], 0};
    }
    Decoded out;
    out.color = std::make_unique<TBitmap>();
    out.color->SetPixelFormat(TPixelFormat::pf32bit);
    out.color->SetSize(l.width, l.height);
    out.mask = OneBitBitmap(l.width, l.height);
    if (l.bits == 1) {
        out.monochrome = OneBitBitmap(l.width, l.height);
        // Only (width + 7) / 8 bytes of each row are copied, leaving out the row padding, and the
        // rows are flipped like the colour rows.
        for (int32_t r = 0; r < l.height; ++r)
            std::memcpy(out.monochrome->ScanLine(l.height - 1 - r), p + l.xorAt + l.xorStride * uint64_t(r),
                        (size_t(l.width) + 7) / 8);
    }
    for (int32_t r = 0; r < l.height; ++r) {
        ChargeWork(TWork::wkRowBytes, 4 * uint64_t(l.width));
        // File rows run bottom-up, so with height 32 the first file row goes to scanline 31.
        const int32_t row = l.height - 1 - r;
        DecodeColorRow(l, colors, p + l.xorAt + l.xorStride * uint64_t(r), out.color->ScanLine(row), out.hasAlpha);
        if (l.haveMask) std::memcpy(out.mask->ScanLine(row), p + l.andAt + l.andStride * uint64_t(r), size_t(l.andStride));
    }
    // A 32-bit image with no mask and all alpha 0 would show nothing, so it is rejected.
    if (!l.haveMask && !out.hasAlpha) InvalidIcon("an image is cut short");
    JoinAlphaAndMask(l, out);
    return out;
}

// Nearest-neighbour source index of destination pixel i of n over span
// source pixels: the centre of the destination pixel mapped back.
inline int32_t SourceIndex(int64_t span, int64_t i, int64_t n) {
    // Example: span 32, n 64. i = 0 gives 32 / 128 = 0 and i = 63 gives 127 * 32 / 128 = 31. For 0
    // <= i < n the result is always below span.
    return static_cast<int32_t>(((2 * i + 1) * span) / (2 * n));
}

// Rounded blend. s = 255, d = 0, a = 128 gives (32640 + 127) / 255 = 128.
inline uint8_t Mix(unsigned s, unsigned d, unsigned a) { return static_cast<uint8_t>((s * a + d * (255 - a) + 127) / 255); }

// Straight onto the pixels of a 24- or 32-bit bitmap.
void DrawOnPixels(const TBitmap& color, const TBitmap& mask, bool hasAlpha, TBitmap& target, const TRect& rect,
                  const TRect& clip) {
    TRect r;
    // Only the part of rect inside clip is written. Source indices are still taken relative to
    // rect, so clipping does not shift or rescale the image.
    if (!IntersectRect(r, rect, clip)) return;
    const int bpp = target.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
    TLoadBuffer<int32_t> columnBlock(static_cast<size_t>(r.Width()), false);
    int32_t* const columns = columnBlock.data();
    const int32_t* const columnsEnd = columns + r.Width();
    // Source columns are the same for every row, so they are worked out once.
    for (int32_t x = r.Left; x < r.Right; ++x)
        columns[x - r.Left] = SourceIndex(color.Width(), x - rect.Left, rect.Width());
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        ChargeWork(TWork::wkDrawnPixels, static_cast<uint64_t>(r.Width()));
        const int32_t sy = SourceIndex(color.Height(), y - rect.Top, rect.Height());
        const uint8_t* src = color.ScanLine(sy);
        const uint8_t* bits = mask.ScanLine(sy);
        uint8_t* dst = target.ScanLine(y) + size_t(r.Left) * bpp;
        if (hasAlpha) {
            for (const int32_t* sx = columns; sx != columnsEnd; ++sx) {
                const uint8_t* s = src + 4 * *sx;
                const unsigned a = s[3];
                // Alpha 255 copies the pixel and alpha 0 leaves the destination untouched; only
                // values in between are blended.
                if (a == 255) {
                    dst[0] = s[0];
                    dst[1] = s[1];
                    dst[2] = s[2];
                    if (bpp == 4) dst[3] = 255;
                } else if (a != 0) {
                    dst[0] = Mix(s[0], dst[0], a);
                    dst[1] = Mix(s[1], dst[1], a);
                    dst[2] = Mix(s[2], dst[2], a);
                    // The destination alpha becomes a + d * (255 - a) / 255, so it never drops
                    // below the source alpha.
                    if (bpp == 4) dst[3] = static_cast<uint8_t>(a + (dst[3] * (255 - a) + 127) / 255);
                }
                dst += bpp;
            }
        } else {
            // The desktop's two steps: AND with the mask, then XOR the image.
            for (const int32_t* sx = columns; sx != columnsEnd; ++sx) {
                const uint8_t* s = src + 4 * *sx;
                // A set mask bit XORs the image into the destination, so a black image pixel
                // leaves it unchanged. A clear bit copies the pixel and makes it opaque.
                if (bits[*sx >> 3] & (0x80 >> (*sx & 7))) {
                    dst[0] ^= s[0];
                    dst[1] ^= s[1];
                    dst[2] ^= s[2];
                } else {
                    dst[0] = s[0];
                    dst[1] = s[1];
                    dst[2] = s[2];
                    if (bpp == 4) dst[3] = 255;
                }
                dst += bpp;
            }
        }
    }
}

struct Registration {
    // A namespace-scope object, so the "ico" extension is registered during static initialisation
    // of this file.
    Registration() { TPicture::RegisterFileFormat("ico", "Icons", TIcon::StaticClass()); }
} registration;

}  // namespace

QUILLARC_DEFINE_GRAPHIC(TIcon, TGraphic)

TIcon::TIcon() : color_(std::make_unique<TBitmap>()), mask_(std::make_unique<TBitmap>()) {}

TIcon::~TIcon() = default;

// Both setters always throw; the size comes only from the loaded image.
void TIcon::SetWidth(int32_t) { throw EInvalidGraphicOperation("Cannot change the size of an icon"); }
void TIcon::SetHeight(int32_t) { throw EInvalidGraphicOperation("Cannot change the size of an icon"); }

void TIcon::LoadFromStream(TStream& stream) {
    // Everything is decoded into locals before any member changes, so a throw leaves the icon as
    // it was.
    TLoadFrame frame(stream, TLoadKind::lkBitmap);
    frame.Load().SetRefusal([] { InvalidIcon("the picture is too large for its file"); });
    const int64_t size = stream.Remaining();
    // Files over the int32 range are refused before the buffer is allocated.
    if (size > std::numeric_limits<int32_t>::max()) InvalidIcon("the file is too large");
    TLoadBuffer<uint8_t> data(static_cast<size_t>(size), false);
    stream.ReadBuffer(data.data(), size);
    const TLoadBuffer<Entry> entries = ReadDirectory(data);
    const Entry* chosen = ChooseImage(entries);
    if (chosen == nullptr) InvalidIcon("PNG-compressed icon images are not supported");
    // The offset and size were checked against the file in ReadDirectory.
    Decoded image = DecodeImage(data.data() + chosen->offset, chosen->size);
    // The whole file is kept, including the images that were not chosen.
    data_ = std::move(data);
    color_ = std::move(image.color);
    mask_ = std::move(image.mask);
    monochrome_ = std::move(image.monochrome);
    hasAlpha_ = image.hasAlpha;
    Changed(this);
}

void TIcon::SaveToStream(TStream& stream) {
    // Throws until a file has been loaded or assigned; otherwise it writes back exactly the bytes
    // that were read.
    if (data_.empty()) throw EInvalidGraphic("Cannot save an empty icon");
    stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TIcon::Assign(const TPersistent* source) {
    // All copies are built before any member is replaced. Assigning an icon to itself returns
    // early, before its own buffers are touched.
    if (auto* icon = dynamic_cast<const TIcon*>(source)) {
        if (icon == this) return;
        auto color = std::make_unique<TBitmap>();
        auto mask = std::make_unique<TBitmap>();
        color->Assign(icon->color_.get());
        mask->Assign(icon->mask_.get());
        std::unique_ptr<TBitmap> monochrome;
        if (icon->monochrome_ != nullptr) {
            monochrome = std::make_unique<TBitmap>();
            monochrome->Assign(icon->monochrome_.get());
        }
        data_.Allocate(icon->data_.size(), false);
        if (!data_.empty()) std::memcpy(data_.data(), icon->data_.data(), data_.size());
        color_ = std::move(color);
        mask_ = std::move(mask);
        monochrome_ = std::move(monochrome);
        hasAlpha_ = icon->hasAlpha_;
        Changed(this);
        return;
    }
    TGraphic::Assign(source);
}

void TIcon::AssignTo(TPersistent* dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
        bitmap->ReleaseImage();
        bitmap->SetPixelFormat(TPixelFormat::pf32bit);
        bitmap->SetSize(Width(), Height());
        // Draw is not const, hence the cast. An empty icon leaves the bitmap at its new size
        // without drawing.
        if (!Empty()) const_cast<TIcon*>(this)->Draw(bitmap->Canvas(), Rect(0, 0, Width(), Height()));
        return;
    }
    TGraphic::AssignTo(dest);
}

void TIcon::Draw(TCanvas& canvas, const TRect& rect) {
    // Direct pixel writing needs a non-empty 24- or 32-bit target; any other target takes the
    // StretchBlt path below.
    if (Empty() || rect.IsEmpty()) return;
    TBitmap* target = canvas.Target();
    if (target != nullptr && !target->Empty() &&
        (target->PixelFormat() == TPixelFormat::pf24bit || target->PixelFormat() == TPixelFormat::pf32bit)) {
        DrawOnPixels(*color_, *mask_, hasAlpha_, *target, rect, canvas.ClipRect());
        canvas.Changed();
        return;
    }
    // Other surfaces get the masked copy: the destination stays where the
    // mask is set (for alpha images, where alpha is below one half).
    TBitmap image;
    image.Assign(color_.get());
    image.SetPixelFormat(TPixelFormat::pf24bit);
    const TBitmap* mask = mask_.get();
    TBitmap alphaMask;
    if (hasAlpha_) {
        alphaMask.SetPixelFormat(TPixelFormat::pf8bit);
        alphaMask.SetSize(Width(), Height());
        std::vector<TPaletteEntry> grey(256);
        for (int i = 0; i < 256; ++i) grey[i] = TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
        alphaMask.SetColorTable(grey);
        for (int32_t y = 0; y < Height(); ++y) {
            const uint8_t* c = color_->ScanLine(y);
            uint8_t* m = alphaMask.ScanLine(y);
            // Alpha below 128 becomes 255, keeping the destination. For example, alpha 127 keeps
            // it and alpha 128 draws the image.
            for (int32_t x = 0; x < Width(); ++x) m[x] = c[4 * x + 3] < 128 ? 255 : 0;
        }
        mask = &alphaMask;
    }
    const TCopyMode mode = canvas.CopyMode;
    // The canvas's copy mode is switched only for this blit and put back afterwards.
    canvas.CopyMode = cmSrcCopy;
    canvas.StretchBlt(rect, image, Rect(0, 0, Width(), Height()), mask);
    canvas.CopyMode = mode;
}

bool GetIconInfo(const TIcon& icon, TIconInfo& info) {
    // info is reset first, so a false return leaves it empty.
    info = TIconInfo{};
    if (icon.Empty()) return false;
    const TBitmap& mask = icon.MaskBitmap();
    const int32_t w = icon.Width(), h = icon.Height();
    info.hbmMask = std::make_unique<TBitmap>();
    info.hbmMask->SetPixelFormat(TPixelFormat::pf1bit);
    info.hbmMask->SetColorTable({TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}});
    const TBitmap* monochrome = icon.MonochromeBits();
    // For a monochrome 32 x 32 icon the mask is 32 x 64: rows 0 to 31 hold the AND mask and rows
    // 32 to 63 the image's own bits.
    info.hbmMask->SetSize(w, monochrome != nullptr ? 2 * h : h);
    // Only the pixel bytes of each row are copied; a width of 32 gives 4 bytes.
    const size_t rowBytes = (size_t(w) + 7) / 8;
    for (int32_t y = 0; y < h; ++y) {
        std::memcpy(info.hbmMask->ScanLine(y), mask.ScanLine(y), rowBytes);
        if (monochrome != nullptr) std::memcpy(info.hbmMask->ScanLine(h + y), monochrome->ScanLine(y), rowBytes);
    }
    // A monochrome icon carries its image inside the mask, so no colour bitmap is made for it.
    if (monochrome == nullptr) {
        info.hbmColor = std::make_unique<TBitmap>();
        info.hbmColor->Assign(&icon.ColorBitmap());
    }
    return true;
}

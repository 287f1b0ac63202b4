// TBitmap: storage, size and pixel format changes, palettes, assignment.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/core/BmpFormat.h"
#include "platform/core/Graphics.h"
#include "platform/core/LoadBuffer.h"
#include "platform/core/LoadContext.h"
#include "platform/core/PixelRows.h"
#include "platform/core/Progress.h"

// Gives the bits one pixel takes in a row. pf15bit and pf16bit both store two bytes, and every
// format not listed here, including pfDevice, pf32bit and pfCustom, counts as 32.
int BitsPerPixel(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::pf1bit: return 1;
        case TPixelFormat::pf4bit: return 4;
        case TPixelFormat::pf8bit: return 8;
        case TPixelFormat::pf15bit:
        case TPixelFormat::pf16bit: return 16;
        case TPixelFormat::pf24bit: return 24;
        default: return 32;
    }
}

QUILLARC_DEFINE_GRAPHIC(TBitmap, TGraphic)

namespace {

// These formats hold one 32-bit word per pixel with no row padding, so a conversion between two of
// them keeps the bytes as they are.
bool IsWordFormat(TPixelFormat f) {
    return f == TPixelFormat::pfDevice || f == TPixelFormat::pf32bit || f == TPixelFormat::pfCustom;
}

// Row stride for a width already checked against kMaxBitmapSide.
int32_t StrideFor(int32_t width, TPixelFormat format) { return static_cast<int32_t>(TBitmap::RowBytesFor(width, format)); }

// Size checks come before any allocation, so an absurd request fails at once.
void CheckSize(int32_t width, int32_t height) {
    // A zero width or height passes, giving an empty bitmap. A negative side is a damaged image,
    // while an oversized one is reported as out of memory.
    if (width < 0 || height < 0) throw EInvalidGraphic("Invalid image size");
    if (width > kMaxBitmapSide || height > kMaxBitmapSide ||
        static_cast<int64_t>(width) * height > kMaxBitmapPixels)
        throw EOutOfMemory("Out of memory");
}

// zeroed chooses whether the block is cleared. A caller passes false only when it writes every
// byte itself.
TPixelBuffer Block(int64_t bytes, bool zeroed) { return TPixelBuffer::Allocate(static_cast<size_t>(bytes), zeroed); }

// The 24-to-32-bit widening (alpha 0), rows [begin, end).
void Widen24(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t begin,
             int32_t end) {
    // Each 3-byte B,G,R pixel becomes the word B | G<<8 | R<<16 with the top byte 0. For example,
    // bytes 10,20,30 give 0x001E140A. The 32-bit target rows have no padding, so every destination
    // byte is written.
    for (int32_t y = begin; y < end; ++y) {
        const uint8_t* from = src + static_cast<size_t>(y) * srcStride;
        uint32_t* to = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
        for (int32_t x = 0; x < width; ++x, from += 3)
            to[x] = uint32_t(from[0]) | (uint32_t(from[1]) << 8) | (uint32_t(from[2]) << 16);
    }
}

// Sub-byte pixels are packed most significant bits first. At 1 bit, x=10 is byte 1, bit 5. At 4
// bits, even x is the high nibble and odd x the low one.
inline uint8_t IndexAt(const uint8_t* row, int32_t x, int bits) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        default: return row[x];
    }
}

// Only the bits of pixel x change, and the other pixels sharing its byte keep their values. v is
// cut to the pixel's width for 1 and 4 bits.
inline void SetIndexAt(uint8_t* row, int32_t x, int bits, uint8_t v) {
    switch (bits) {
        case 1: {
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            row[x >> 3] = (v & 1) ? (row[x >> 3] | bit) : (row[x >> 3] & static_cast<uint8_t>(~bit));
            break;
        }
        case 4: {
            uint8_t& b = row[x >> 1];
            b = (x & 1) ? static_cast<uint8_t>((b & 0xF0) | (v & 0x0F)) : static_cast<uint8_t>((b & 0x0F) | (v << 4));
            break;
        }
        default: row[x] = v;
    }
}

}  // namespace

TBitmap::TBitmap() = default;

TBitmap::~TBitmap() { DeleteObject(palette_); }

// The bitmap's fields change only at the end, so a failed size check or allocation leaves it as it
// was. Pixels are kept only when the format is unchanged; otherwise the new block stays zeroed.
void TBitmap::Reallocate(int32_t width, int32_t height, TPixelFormat format, bool keepPixels) {
    CheckSize(width, height);
    const int32_t stride = StrideFor(width, format);
    TPixelBuffer block = Block(static_cast<int64_t>(stride) * height, true);
    if (keepPixels && format == format_ && !pixels_.empty()) {
        // Only the overlapping pixels move; a partly used last byte is masked
        // so that bits of cut-off pixels never come back as "new" pixels.
        const int64_t bits = static_cast<int64_t>(std::min(width, width_)) * BitsPerPixel(format);
        // The overlap is split into whole bytes and leftover bits. For example, width 5 at 4 bits
        // is 20 bits: 2 whole bytes, then 4 bits kept by the mask 0xF0.
        const size_t full = static_cast<size_t>(bits / 8);
        const int rest = static_cast<int>(bits % 8);
        // Rows past the old height, and bytes past the old width, stay zero in the new block.
        const int32_t rows = std::min(height, height_);
        for (int32_t y = 0; y < rows; ++y) {
            const uint8_t* from = std::as_const(pixels_).data() + static_cast<size_t>(y) * stride_;
            uint8_t* to = block.data() + static_cast<size_t>(y) * stride;
            std::memcpy(to, from, full);
            if (rest != 0) to[full] = static_cast<uint8_t>(from[full] & (0xFF << (8 - rest)));
        }
    }
    pixels_ = std::move(block);
    width_ = width;
    height_ = height;
    stride_ = stride;
    format_ = format;
}

void TBitmap::ReplaceBlock(int64_t bytes) {
    // The old block goes first, so that the pool can hand it back for the
    // new one; should no block be had, the bitmap is left empty. Until the
    // caller has set the new size the block does not match it: callers hold
    // the paints back (progress::TPulseLater) from here until then.
    pixels_.Clear();
    try {
        pixels_ = Block(bytes, false);
    } catch (...) {
        // Width, height and stride are zeroed, so the bitmap stays consistent with the missing
        // block. The format and colours are kept.
        width_ = height_ = stride_ = 0;
        throw;
    }
}

// The new block is not cleared, so the caller must write every byte of it.
void TBitmap::NewImage(int32_t width, int32_t height, TPixelFormat format) {
    CheckSize(width, height);
    // TPulseLater is held until ShapeNewImage has set the size that matches the new block.
    const progress::TPulseLater later;
    const int32_t stride = StrideFor(width, format);
    ReplaceBlock(static_cast<int64_t>(stride) * height);
    ShapeNewImage(width, height, stride, format);
}

// Sets the size, format and palette for a block that has already been installed. A change of
// format marks the palette handle for rebuilding.
void TBitmap::ShapeNewImage(int32_t width, int32_t height, int32_t stride, TPixelFormat format) {
    width_ = width;
    height_ = height;
    stride_ = stride;
    if (format != format_) paletteStale_ = true;
    format_ = format;
    if (px::IsIndexed(format_) && colors_.empty()) colors_ = px::DefaultColors(format_);
    Changed(this);
}

void TBitmap::SetWidth(int32_t value) { SetSize(value, height_); }
void TBitmap::SetHeight(int32_t value) { SetSize(width_, value); }

void TBitmap::SetSize(int32_t width, int32_t height) {
    // An unchanged size returns without reallocating and without calling Changed.
    if (width == width_ && height == height_) return;
    // The format stays the same, so the overlapping pixels are kept and any new area is zero.
    Reallocate(width, height, format_, true);
    if (px::IsIndexed(format_) && colors_.empty()) colors_ = px::DefaultColors(format_);
    Changed(this);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
    // When the format is unchanged, only a missing palette is filled in. No pixels move and
    // Changed is not called.
    if (format == format_) {
        if (px::IsIndexed(format_) && colors_.empty()) {
            colors_ = px::DefaultColors(format_);
            paletteStale_ = true;
        }
        return;
    }
    const int oldBits = BitsPerPixel(format_);
    const int newBits = BitsPerPixel(format);
    std::vector<TPaletteEntry> newColors;
    bool keepIndices = false;
    // Only indexed targets get a palette; for other targets newColors stays empty, and the table
    // is cleared at the end. A table larger than the target can address falls back to the
    // defaults. For example, 20 colours converted to pf4bit give the 16 default colours.
    if (px::IsIndexed(format)) {
        const size_t capacity = size_t(1) << newBits;
        if (px::IsIndexed(format_) && newBits > oldBits) {
            keepIndices = true;  // 1 or 4 bits widen with indices and palette intact
            newColors = colors_;
        } else if (!colors_.empty() && colors_.size() <= capacity) {
            newColors = colors_;  // a palette set before the conversion is the target
        } else {
            newColors = px::DefaultColors(format);
        }
    }

    // The size is unchanged, but the wider target stride still has to pass the same limits.
    CheckSize(width_, height_);
    const int32_t stride = StrideFor(width_, format);
    TPixelBuffer block;
    // With no pixels, only the format and palette change.
    if (!pixels_.empty()) {
        const int64_t bytes = static_cast<int64_t>(stride) * height_;
        const int32_t w = width_;
        // Conversions that write every pixel byte take an unfilled block;
        // the bit-packed ones write into a zeroed one.
        const bool whole = (format_ == TPixelFormat::pf24bit && IsWordFormat(format)) ||
                           (IsWordFormat(format_) && format == TPixelFormat::pf24bit);
        if (IsWordFormat(format_) && IsWordFormat(format)) {
            // Both formats share one layout, so the block moves over unchanged. pixels_ is left
            // empty, and none of the branches below read it.
            block = std::move(pixels_);
        } else {
            block = Block(bytes, !whole);
        }
        // Indices are copied one by one, so a 1-bit index 1 becomes the 4-bit nibble 1. The
        // palette is kept, so the colours stay the same.
        if (keepIndices) {
            for (int32_t y = 0; y < height_; ++y) {
                const uint8_t* from = std::as_const(pixels_).data() + static_cast<size_t>(y) * stride_;
                uint8_t* to = block.data() + static_cast<size_t>(y) * stride;
                for (int32_t x = 0; x < w; ++x) SetIndexAt(to, x, newBits, IndexAt(from, x, oldBits));
            }
        } else if (format_ == TPixelFormat::pf24bit && IsWordFormat(format)) {
            const uint8_t* src = std::as_const(pixels_).data();
            uint8_t* dst = block.data();
            const int32_t srcStride = stride_;
            // pixmem::ForRows hands the lambda ranges of rows [begin, end); each range is widened
            // independently.
            pixmem::ForRows(height_, static_cast<size_t>(bytes), [&](int32_t begin, int32_t end) {
                Widen24(src, srcStride, dst, stride, w, begin, end);
            });
        } else if (IsWordFormat(format_) && format == TPixelFormat::pf24bit) {
            const uint8_t* src = std::as_const(pixels_).data();
            uint8_t* dst = block.data();
            const int32_t srcStride = stride_;
            // Narrowing drops the fourth byte of each word. The block was not cleared, so each
            // row's padding is zeroed after its pixels.
            const size_t used = size_t(w) * 3;
            pixmem::ForRows(height_, static_cast<size_t>(bytes), [&](int32_t begin, int32_t end) {
                for (int32_t y = begin; y < end; ++y) {
                    const uint8_t* from = src + static_cast<size_t>(y) * srcStride;
                    uint8_t* to = dst + static_cast<size_t>(y) * stride;
                    for (int32_t x = 0; x < w; ++x, from += 4, to += 3) {
                        to[0] = from[0];
                        to[1] = from[1];
                        to[2] = from[2];
                    }
                    // `to` now points just past the last pixel. For example, width 5 gives 15 used
                    // bytes of a 16-byte stride, so 1 byte is zeroed.
                    std::memset(to, 0, static_cast<size_t>(stride) - used);  // row padding
                }
            });
        } else if (IsWordFormat(format_) && IsWordFormat(format)) {
            // Same bytes: the block moved above.
        } else {
            // In the general path, each row is decoded into 32-bit words through the old colours
            // and encoded again through the target palette.
            const px::RowCodec reader(format_, colors_);
            px::RowCodec writer(format, newColors);
            TLoadBuffer<uint32_t> row(static_cast<size_t>(w), false);
            for (int32_t y = 0; y < height_; ++y) {
                reader.Read(std::as_const(pixels_).data() + static_cast<size_t>(y) * stride_, 0, w, row.data());
                writer.Write(block.data() + static_cast<size_t>(y) * stride, 0, w, row.data());
            }
        }
    }
    pixels_ = std::move(block);
    stride_ = stride;
    format_ = format;
    colors_ = std::move(newColors);
    // Marking the palette stale makes Palette() build a new handle from the new colour table.
    paletteStale_ = true;
    Changed(this);
}

uint8_t* TBitmap::ScanLine(int32_t row) {
    // Row 0 is the first stored row; both overloads throw for any row outside [0, height).
    if (row < 0 || row >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
    return pixels_.data() + static_cast<size_t>(row) * stride_;
}

const uint8_t* TBitmap::ScanLine(int32_t row) const {
    if (row < 0 || row >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
    return pixels_.data() + static_cast<size_t>(row) * stride_;
}

// The handle is built on demand and cached. It is rebuilt after any change that marks it stale, or
// when it is missing or empty, and it takes at most 256 entries.
HPALETTE TBitmap::Palette() const {
    if (!px::IsIndexed(format_) || colors_.empty()) return nullptr;
    if (paletteStale_ || palette_ == nullptr || PaletteEntryCount(palette_) == 0) {
        DeleteObject(palette_);
        palette_ = CreatePalette(colors_.data(), static_cast<int>(std::min<size_t>(colors_.size(), 256)));
        paletteStale_ = false;
    }
    return palette_;
}

void TBitmap::SetPalette(HPALETTE palette) {
    std::vector<TPaletteEntry> entries;
    // The entries are read before the old handle is deleted, in case the two handles are the same.
    const int count = PaletteEntryCount(palette);
    if (count > 0) {
        entries.resize(static_cast<size_t>(count));
        GetPaletteEntries(palette, 0, count, entries.data());
    }
    if (palette != palette_) DeleteObject(palette_);
    // The bitmap keeps the handle only when it has entries, and from then on the destructor
    // deletes it. An empty handle is not stored.
    palette_ = count > 0 ? palette : nullptr;
    if (entries.empty() && px::IsIndexed(format_)) entries = px::DefaultColors(format_);
    colors_ = std::move(entries);
    // Without a kept handle, the palette is marked stale so that Palette() builds one from
    // colors_.
    paletteStale_ = palette_ == nullptr;
    PaletteModified = true;
    Changed(this);
}

void TBitmap::SetColorTable(const std::vector<TPaletteEntry>& colors) {
    // At most 256 entries are taken, and the table is not cut to what the format can address. An
    // empty table on an indexed format falls back to the defaults.
    colors_.assign(colors.begin(), colors.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(colors.size(), 256)));
    if (colors_.empty() && px::IsIndexed(format_)) colors_ = px::DefaultColors(format_);
    paletteStale_ = true;
    PaletteModified = true;
    Changed(this);
}

bool TBitmap::NewSharedImage(int32_t width, int32_t height, TPixelFormat format, const TPixelBuffer& pixels) {
    CheckSize(width, height);
    const int32_t stride = StrideFor(width, format);
    // A block whose size does not match stride × height is refused with false, leaving the bitmap
    // unchanged.
    if (pixels.empty() || pixels.size() != static_cast<size_t>(stride) * static_cast<size_t>(height)) return false;
    // The shared block is used in place of the bitmap's own, and no block is allocated here.
    pixels_ = pixels.Share();
    ShapeNewImage(width, height, stride, format);
    return true;
}

// Rows are padded to whole 4-byte words. For example, width 5 at 24 bits gives (120+31)/32×4 = 16
// bytes, and at 1 bit gives 4 bytes.
int64_t TBitmap::RowBytesFor(int64_t width, TPixelFormat format) { return (width * BitsPerPixel(format) + 31) / 32 * 4; }

TCanvas& TBitmap::Canvas() {
    // The canvas is created on first use and kept for the bitmap's lifetime.
    if (!canvas_) canvas_ = std::make_unique<TCanvas>(this);
    return *canvas_;
}

// Unlike FreeImage, this also resets the format to pfDevice and drops the colour table and palette
// handle.
void TBitmap::ReleaseImage() {
    pixels_.Clear();
    width_ = height_ = stride_ = 0;
    format_ = TPixelFormat::pfDevice;
    colors_.clear();
    DeleteObject(palette_);
    palette_ = nullptr;
    paletteStale_ = true;
    Changed(this);
}

// Keeps the format, colours and palette, and drops only the pixels and size.
void TBitmap::FreeImage() {
    pixels_.Clear();
    width_ = height_ = 0;
    stride_ = 0;
    Changed(this);
}

// The source is left with no size and no block but its own format. Transparency is not moved, and
// Changed is not called here, so callers notify.
void TBitmap::TakeImage(TBitmap& other) {
    pixels_ = std::move(other.pixels_);
    width_ = other.width_;
    height_ = other.height_;
    stride_ = other.stride_;
    format_ = other.format_;
    colors_ = std::move(other.colors_);
    paletteStale_ = true;
    other.width_ = other.height_ = other.stride_ = 0;
}

void TBitmap::TakeOver(TBitmap& other) {
    if (&other == this) return;
    TakeImage(other);
    transparent_ = other.transparent_;
    transparentColor_ = other.transparentColor_;
    transparentMode_ = other.transparentMode_;
    // The source is reset fully once its image has moved, which also notifies its own listeners.
    other.ReleaseImage();
    Changed(this);
}

void TBitmap::Assign(const TPersistent* source) {
    if (source == this) return;
    if (source == nullptr) {
        // Assigning null empties the bitmap.
        ReleaseImage();
        return;
    }
    if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        // Same size: the copy goes into our own block (unless that is shared,
        // which would be copied first only to be overwritten). A paint the
        // copy lets through waits until the size goes with the block.
        const progress::TPulseLater later;
        // The existing block is reused when it has the same byte size and is not shared; otherwise
        // a new block replaces it.
        if (pixels_.size() != bitmap->pixels_.size() || pixels_.Shared()) ReplaceBlock(static_cast<int64_t>(bitmap->pixels_.size()));
        pixmem::Copy(pixels_.data(), bitmap->pixels_.data(), bitmap->pixels_.size());
        width_ = bitmap->width_;
        height_ = bitmap->height_;
        stride_ = bitmap->stride_;
        format_ = bitmap->format_;
        colors_ = bitmap->colors_;
        paletteStale_ = true;
        transparent_ = bitmap->transparent_;
        transparentColor_ = bitmap->transparentColor_;
        transparentMode_ = bitmap->transparentMode_;
        Changed(this);
        return;
    }
    const auto* graphic = dynamic_cast<const TGraphic*>(source);
    if (graphic == nullptr) {
        TGraphic::Assign(source);
        return;
    }
    // A graphic that knows how to become a bitmap does so; one that does not
    // (the default AssignTo refuses) is drawn onto a 32-bit bitmap instead.
    const std::string refusal = Format("Cannot assign a %s to a %s", graphic->ClassName(), ClassName());
    try {
        TGraphic::Assign(source);
        return;
    } catch (const EConvertError& e) {
        if (e.Message() != refusal) throw;
    }
    TBitmap drawn;
    drawn.SetPixelFormat(TPixelFormat::pf32bit);
    // An empty graphic yields a 32-bit bitmap of size 0×0.
    if (!graphic->Empty()) {
        drawn.SetSize(graphic->Width(), graphic->Height());
        const_cast<TGraphic*>(graphic)->Draw(drawn.Canvas(), Rect(0, 0, drawn.width_, drawn.height_));
    }
    // Taking the drawn image keeps this bitmap's own transparency settings.
    TakeImage(drawn);
    Changed(this);
}

void TBitmap::AssignShared(const TBitmap& source) {
    if (&source == this) return;
    // The source's block is shared rather than allocated anew. All other fields are copied as in
    // Assign.
    pixels_ = source.pixels_.Share();
    width_ = source.width_;
    height_ = source.height_;
    stride_ = source.stride_;
    format_ = source.format_;
    colors_ = source.colors_;
    paletteStale_ = true;
    transparent_ = source.transparent_;
    transparentColor_ = source.transparentColor_;
    transparentMode_ = source.transparentMode_;
    Changed(this);
}

bool TBitmap::AssignConverted(const TBitmap& src, TPixelFormat format) {
    // Returns false, with no change, unless the target is a word format and the source is 24-bit
    // or a word format.
    if (&src == this || !IsWordFormat(format)) return false;
    if (src.format_ != TPixelFormat::pf24bit && !IsWordFormat(src.format_)) return false;
    const progress::TPulseLater later;  // as in Assign
    // A word-format source already has the target's bytes, so it is assigned and only the format
    // label changes.
    if (IsWordFormat(src.format_)) {
        TBitmap::Assign(&src);
        format_ = format;
        return true;
    }
    const int32_t stride = StrideFor(src.width_, format);
    const int64_t bytes = static_cast<int64_t>(stride) * src.height_;
    // The widened rows fill the unfilled block completely, since 32-bit rows have no padding.
    ReplaceBlock(bytes);
    const uint8_t* from = src.pixels_.data();
    uint8_t* to = pixels_.data();
    const int32_t w = src.width_, srcStride = src.stride_;
    pixmem::ForRows(src.height_, static_cast<size_t>(bytes),
                    [&](int32_t begin, int32_t end) { Widen24(from, srcStride, to, stride, w, begin, end); });
    width_ = src.width_;
    height_ = src.height_;
    stride_ = stride;
    format_ = format;
    colors_.clear();
    paletteStale_ = true;
    transparent_ = src.transparent_;
    transparentColor_ = src.transparentColor_;
    transparentMode_ = src.transparentMode_;
    Changed(this);
    return true;
}

void TBitmap::AssignTo(TPersistent* dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
        bitmap->Assign(this);
        return;
    }
    TGraphic::AssignTo(dest);
}

void TBitmap::Draw(TCanvas& canvas, const TRect& rect) {
    if (Empty()) return;
    // A key of -1 means no colour is transparent. Otherwise the key is the colour's low 24 bits.
    const int64_t key = transparent_ ? static_cast<int64_t>(TransparentColor() & 0xFFFFFF) : -1;
    // A canvas backed by a bitmap gets a direct blit using its copy mode and brush colour.
    if (TBitmap* target = canvas.Target()) {
        px::Blit(*target, rect, *this, Rect(0, 0, width_, height_), nullptr, canvas.CopyMode,
                 ColorToRGB(canvas.Brush.Color), key);
        canvas.Changed();
        return;
    }
    // A canvas without pixels (a recording one) gets the plain stretch.
    canvas.StretchBlt(rect, *this, Rect(0, 0, width_, height_));
}

void TBitmap::LoadFromStream(TStream& stream) {
    TLoadFrame frame(stream, TLoadKind::lkBitmap);
    // A bitmap inside another picture (a metafile's) leaves the refusal to
    // that picture's reader.
    if (frame.Outermost()) frame.Load().SetRefusal([] { throw EInvalidGraphic("Bitmap image is not valid"); });
    const bmp::Header header = bmp::ReadHeader(stream);
    // Reading goes into a temporary bitmap, so a damaged file throws before this bitmap changes.
    // The image is then taken over, keeping this bitmap's transparency settings.
    TBitmap loaded;
    bmp::ReadPixels(stream, header, loaded);
    TakeImage(loaded);
    Changed(this);
}

void TBitmap::SaveToStream(TStream& stream) { bmp::Write(stream, *this); }

TColor TBitmap::TransparentColor() const {
    // A fixed colour applies only when one is set. Otherwise the colour is picked from the image.
    if (transparentMode_ == TTransparentMode::tmFixed && transparentColor_ != clDefault)
        return ColorToRGB(transparentColor_);
    if (Empty()) return clBlack;
    // Stored row height-1 is the bottom row, so in automatic mode the bottom-left pixel sets the
    // transparent colour.
    return Pixel(0, height_ - 1);
}

void TBitmap::SetTransparentColor(TColor color) {
    transparentColor_ = color;
    transparentMode_ = color == clDefault ? TTransparentMode::tmAuto : TTransparentMode::tmFixed;
    Changed(this);
}

TColor TBitmap::Pixel(int32_t x, int32_t y) const {
    // Coordinates outside the image give -1, and an index past the colour table gives black.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return -1;
    const uint8_t* row = pixels_.data() + static_cast<size_t>(y) * stride_;
    if (px::IsIndexed(format_)) {
        const uint8_t index = IndexAt(row, x, BitsPerPixel(format_));
        if (index >= colors_.size()) return clBlack;
        const TPaletteEntry& e = colors_[index];
        return RGB(e.peRed, e.peGreen, e.peBlue);
    }
    uint32_t word = 0;
    // Formats that are not indexed decode the single pixel through a RowCodec into a word.
    px::RowCodec(format_, colors_).Read(row, x, 1, &word);
    return px::WordToColor(word);
}

void TBitmap::SetPixel(int32_t x, int32_t y, TColor color) {
    // Writes outside the image are ignored. Changed is not called.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const uint32_t word = px::ColorToWord(ColorToRGB(color));
    px::RowCodec(format_, colors_).Write(pixels_.data() + static_cast<size_t>(y) * stride_, x, 1, &word);
}

std::unique_ptr<TBitmap> CreateMonochromeBitmap(int32_t width, int32_t height, const uint8_t* bits) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf1bit);
    bitmap->SetSize(width, height);
    // When bits is null, the bitmap keeps its zeroed pixels at the requested size.
    if (bits == nullptr || bitmap->Empty()) return bitmap;
    // The source rows are padded to 16 bits. For example, width 20 gives a 4-byte source stride
    // and 3 used bytes, and the last byte is masked to 0xF0 so that padding bits never show as
    // pixels.
    const size_t sourceStride = static_cast<size_t>((width + 15) / 16) * 2;
    const size_t used = static_cast<size_t>((width + 7) / 8);
    const int rest = width % 8;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = bitmap->ScanLine(y);
        std::memcpy(row, bits + static_cast<size_t>(y) * sourceStride, used);
        if (rest != 0) row[used - 1] &= static_cast<uint8_t>(0xFF << (8 - rest));
    }
    return bitmap;
}

const TBitmap* TBitmap::MaskHandle() const {
    // The mask is rebuilt on every call, so a pointer from an earlier call no longer holds.
    mask_.reset();
    if (Empty()) return nullptr;
    auto mask = std::make_unique<TBitmap>();
    mask->SetPixelFormat(TPixelFormat::pf1bit);
    mask->SetColorTable({TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}});
    // SetSize allocates a zeroed block, so each mask row starts at 0 and only bits that match the
    // key are set.
    mask->SetSize(width_, height_);
    const uint32_t key = px::ColorToWord(TransparentColor()) & 0xFFFFFF;
    const px::RowCodec codec(format_, colors_);
    TLoadBuffer<uint32_t> block(static_cast<size_t>(width_), false);
    uint32_t* row = block.data();
    for (int32_t y = 0; y < height_; ++y) {
        codec.Read(ScanLine(y), 0, width_, row);
        uint8_t* bits = mask->ScanLine(y);
        for (int32_t x = 0; x < width_; ++x)
            if ((row[x] & 0xFFFFFF) == key) bits[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    mask_ = std::move(mask);
    return mask_.get();
}

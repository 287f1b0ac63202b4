// The canvas of a bitmap: fills, blits with raster operations, stretching.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/core/Graphics.h"
#include "platform/core/LoadBuffer.h"
#include "platform/core/LoadContext.h"
#include "platform/core/PixelRows.h"

namespace px {
namespace {

// A ternary raster operation on whole words: bit i of the operation code's
// index byte gives the result for pattern, source and destination bits
// (P, S, D) with i = 4P + 2S + D. The pattern is fixed for a blit, so it is
// folded into one mask per source and destination pair, and each pixel
// takes a few branch-free operations whatever the code.
class TernaryRop {
public:
    TernaryRop(uint8_t index, uint32_t p) {
        for (int k = 0; k < 4; ++k)
            m_[k] = (((index >> (4 + k)) & 1) ? p : 0u) | (((index >> k) & 1) ? ~p : 0u);
    }
    uint32_t operator()(uint32_t s, uint32_t d) const {
        return (m_[3] & s & d) | (m_[2] & s & ~d) | (m_[1] & ~s & d) | (m_[0] & ~s & ~d);
    }

private:
    uint32_t m_[4];  // by 2S + D
};

// Nearest-neighbour source coordinate of destination pixel i of n, over
// source span [from, from + span): the centre of the destination pixel
// mapped back, rounded down; a mirrored blit counts it from the span's far
// end, so that it samples the source in reverse.
inline int64_t SourceCoord(int64_t from, int64_t span, int64_t i, int64_t n, bool mirrored) {
    const int64_t k = ((2 * i + 1) * span) / (2 * n);
    return mirrored ? from + span - 1 - k : from + k;
}

bool IsWordFormat(TPixelFormat format) {
    return BitsPerPixel(format) == 32 && format != TPixelFormat::pfCustom;
}

// What the rows of one blit share, worked out once: the destination part
// drawn, the source column each of its columns takes, and the source
// columns a row decodes.
struct BlitPlan {
    BlitPlan(TBitmap& dst, const TRect& destRect, const TBitmap& source, const TRect& srcRect, const TBitmap* mask,
             TMirror mirror, const TRect& drawn);

    int64_t SourceRow(int32_t y) const {
        return SourceCoord(srcRect.Top, srcRect.Height(), y - destRect.Top, destRect.Height(), mirror.vertical);
    }
    bool SourceHasRow(int64_t sy) const { return sy >= 0 && sy < source.Height(); }

    TBitmap& dst;
    const TBitmap& source;
    const TBitmap* mask;  // nullptr, or one with pixels
    TRect destRect, srcRect;
    TMirror mirror;
    int32_t x0, y0, y1, n;  // destination columns [x0, x0 + n), rows [y0, y1)
    RowCodec srcCodec;
    std::unique_ptr<RowCodec> maskCodec;
    bool bitMask = false;  // a 1-bit mask, looked at bit by bit
    uint32_t keepBit[2] = {0, 0};  // what its two indices stand for
    // Per destination column, the source column it takes counted from lo
    // (the first one a row decodes), or -1 outside the source. The loops
    // index the block through a plain pointer.
    TLoadBuffer<int32_t> columnBlock;
    const int32_t* columns = nullptr;
    int32_t lo = 0, span = 1, maskSpan = 0;
    bool anyColumn = false, everyColumn = true, contiguous = true;
};

BlitPlan::BlitPlan(TBitmap& dst_, const TRect& destRect_, const TBitmap& source_, const TRect& srcRect_,
                   const TBitmap* mask_, TMirror mirror_, const TRect& drawn)
    : dst(dst_), source(source_), mask(mask_ != nullptr && !mask_->Empty() ? mask_ : nullptr), destRect(destRect_),
      srcRect(srcRect_), mirror(mirror_), x0(drawn.Left), y0(drawn.Top), y1(drawn.Bottom), n(drawn.Width()),
      srcCodec(source_.PixelFormat(), source_.ColorTable()), columnBlock(static_cast<size_t>(drawn.Width())) {
    if (mask != nullptr) {
        maskCodec = std::make_unique<RowCodec>(mask->PixelFormat(), mask->ColorTable());
        bitMask = mask->PixelFormat() == TPixelFormat::pf1bit;
        for (size_t i = 0; bitMask && i < 2 && i < mask->ColorTable().size(); ++i)
            keepBit[i] = EntryToWord(mask->ColorTable()[i]);
    }
    int32_t* column = columnBlock.data();
    // Only the source columns this blit reaches are decoded per row.
    int32_t hi = -1;
    lo = INT32_MAX;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t sx = SourceCoord(srcRect.Left, srcRect.Width(), x0 + i - destRect.Left, destRect.Width(),
                                       mirror.horizontal);
        const bool inside = sx >= 0 && sx < source.Width();
        column[i] = inside ? static_cast<int32_t>(sx) : -1;
        if (inside) {
            lo = std::min(lo, static_cast<int32_t>(sx));
            hi = std::max(hi, static_cast<int32_t>(sx));
        }
    }
    anyColumn = hi >= 0;
    if (!anyColumn) lo = hi = 0;
    span = hi - lo + 1;
    maskSpan = mask != nullptr ? std::max(0, std::min(hi + 1, mask->Width()) - lo) : 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t& c = column[i];
        if (c >= 0) c -= lo;
        everyColumn = everyColumn && c >= 0;
        contiguous = contiguous && c == column[0] + i;
    }
    if (!everyColumn) contiguous = false;
    columns = column;
}

// A band's own destination codec (an indexed one caches its colour
// look-ups) and row buffers, so that bands may run side by side.
struct BandRows {
    explicit BandRows(const BlitPlan& p)
        : dstCodec(p.dst.PixelFormat(), p.dst.ColorTable()), srcBlock(static_cast<size_t>(p.span)),
          maskBlock(static_cast<size_t>(p.span)), outBlock(static_cast<size_t>(p.n)), srcRow(srcBlock.data()),
          maskRow(maskBlock.data()), out(outBlock.data()) {}

    // Decodes source row sy and the mask's, unless they are the last ones.
    void Load(const BlitPlan& p, int64_t sy) {
        if (sy == loadedRow) return;
        loadedRow = sy;
        if (p.anyColumn) p.srcCodec.Read(p.source.ScanLine(static_cast<int32_t>(sy)), p.lo, p.span, srcRow);
        if (p.mask == nullptr) return;
        std::fill(maskRow, maskRow + p.span, 0u);
        if (sy >= p.mask->Height() || p.maskSpan <= 0) return;
        const uint8_t* bits = p.mask->ScanLine(static_cast<int32_t>(sy));
        if (!p.bitMask) {
            p.maskCodec->Read(bits, p.lo, p.maskSpan, maskRow);
            return;
        }
        for (int32_t i = 0; i < p.maskSpan; ++i) {
            const int32_t x = p.lo + i;
            maskRow[i] = p.keepBit[(bits[x >> 3] >> (7 - (x & 7))) & 1];
        }
    }
    // Whether destination column i keeps its pixel: outside the source or
    // under the mask.
    bool Keeps(const BlitPlan& p, int32_t i) const {
        const int32_t sx = p.columns[i];
        return sx < 0 || (maskRow[sx] & 0xFFFFFF) != 0;
    }

    RowCodec dstCodec;
    TLoadBuffer<uint32_t> srcBlock, maskBlock, outBlock;
    uint32_t* srcRow;   // decoded source columns [lo, lo + span)
    uint32_t* maskRow;  // and the mask's
    uint32_t* out;      // the destination row's pixels drawn
    int64_t loadedRow = -1;
};

// Runs rows(from, to) over the blit's rows: a large blit in bands on the
// worker threads. Each destination row is made from the source and from
// itself alone, so the bands may run in any order; a mask that is the
// destination itself changes under the rows, so that blit stays whole.
void InBands(const BlitPlan& p, const std::function<void(int32_t, int32_t)>& rows) {
    if (p.mask == &p.dst) {
        rows(p.y0, p.y1);
        return;
    }
    const size_t bytes = 4 * static_cast<size_t>(p.n) * static_cast<size_t>(p.y1 - p.y0);
    pixmem::ForRows(p.y1 - p.y0, bytes, [&](int32_t begin, int32_t end) { rows(p.y0 + begin, p.y0 + end); });
}

// The pixels a band draws, charged to the load it draws for in batches of
// 64 Ki (some tens of microseconds of drawing), each before the row that
// completes it is drawn, and the rest when the band ends: often enough that
// a drawing past its load's budget, or cancelled, stops within a batch,
// seldom enough that bands on many threads do not queue on the load's
// counters.
class RowCharges {
public:
    explicit RowCharges(int32_t rowPixels) : row_(static_cast<uint64_t>(rowPixels)) {}
    // Before each row is drawn.
    void Row() {
        pending_ += row_;
        if (pending_ >= kBatch) Flush();
    }
    // When the band ends.
    void Flush() {
        if (pending_ > 0) ChargeWork(TWork::wkDrawnPixels, pending_);
        pending_ = 0;
    }

private:
    static constexpr uint64_t kBatch = uint64_t(1) << 16;
    uint64_t row_, pending_ = 0;
};

// ------------------------------------------------------------ source copies

// The source copy's ways of drawing a row, chosen once a blit: every pixel
// drawn is the source's, with no raster operation to apply, so rows go
// across whole where the columns map one to one and no mask or uncovered
// column keeps destination pixels. They draw what the raster operations
// draw; a pixel they keep is left untouched (those write it back as read).
enum class CopyWay : uint8_t {
    IndexedUnderMask,  // 8-bit frame under its 1-bit mask, unstretched, onto words
    Straight,          // words onto words, unstretched
    Whole,             // every column, unstretched, through the codecs
    Gathered,          // every column, stretched or mirrored
    DrawnWords,        // some columns kept, onto words
    DrawnCodec,        // some columns kept, through the destination's codec
};

CopyWay ChooseCopy(const BlitPlan& p) {
    const bool wholeRows = p.mask == nullptr && p.everyColumn;
    const bool wordDest = IsWordFormat(p.dst.PixelFormat());
    if (p.bitMask && p.contiguous && wordDest && p.source.PixelFormat() == TPixelFormat::pf8bit)
        return CopyWay::IndexedUnderMask;
    if (wholeRows && p.contiguous && wordDest && IsWordFormat(p.source.PixelFormat())) return CopyWay::Straight;
    if (wholeRows) return p.contiguous ? CopyWay::Whole : CopyWay::Gathered;
    return wordDest ? CopyWay::DrawnWords : CopyWay::DrawnCodec;
}

// A frame of indices under its transparency mask, as an animation composes
// it: eight pixels of the mask at a time, and only the pixels drawn looked
// up. colors: the source's table as words.
void CopyIndexedUnderMaskRow(const BlitPlan& p, const uint32_t* colors, int64_t sy, uint8_t* row) {
    const uint8_t keepIfSet = p.keepBit[1] & 0xFFFFFF ? 0xFF : 0, keepIfClear = p.keepBit[0] & 0xFFFFFF ? 0xFF : 0;
    const int32_t first = p.lo + p.columns[0], n = p.n;
    const uint8_t* indices = p.source.ScanLine(static_cast<int32_t>(sy)) + first;
    const uint8_t* bits = sy < p.mask->Height() ? p.mask->ScanLine(static_cast<int32_t>(sy)) : nullptr;
    const int32_t maskEnd = bits != nullptr ? p.mask->Width() : 0;
    uint8_t* d = row + 4 * static_cast<size_t>(p.x0);
    auto draw = [&](int32_t i) { std::memcpy(d + 4 * static_cast<size_t>(i), &colors[indices[i]], 4); };
    int32_t i = 0;
    while (i < n) {
        const int32_t x = first + i;
        if ((x & 7) == 0 && i + 8 <= n && x + 8 <= maskEnd) {
            const uint8_t b = bits[x >> 3];
            const uint8_t kept = static_cast<uint8_t>((b & keepIfSet) | (~b & keepIfClear));
            if (kept == 0) {
                for (int32_t k = 0; k < 8; ++k) draw(i + k);
            } else if (kept != 0xFF) {
                for (int32_t k = 0; k < 8; ++k)
                    if (!((kept >> (7 - k)) & 1)) draw(i + k);
            }
            i += 8;
            continue;
        }
        const bool keep = x < maskEnd && (p.keepBit[(bits[x >> 3] >> (7 - (x & 7))) & 1] & 0xFFFFFF) != 0;
        if (!keep) draw(i);
        ++i;
    }
}

// Source columns through the codecs: whole, gathered, or only the pixels
// drawn (stored one by one onto words, the rest staying).
void CopyCodecRow(const BlitPlan& p, CopyWay way, BandRows& band, uint8_t* row) {
    const uint32_t* src = band.srcRow;
    uint32_t* out = band.out;
    const int32_t* columns = p.columns;
    const int32_t n = p.n;
    switch (way) {
        case CopyWay::Whole:
            band.dstCodec.Write(row, p.x0, n, src + columns[0]);
            return;
        case CopyWay::Gathered:
            if (p.span == 1)
                std::fill(out, out + n, src[0]);  // one source column: a colour stretched across
            else
                for (int32_t i = 0; i < n; ++i) out[i] = src[columns[i]];
            band.dstCodec.Write(row, p.x0, n, out);
            return;
        case CopyWay::DrawnWords: {
            uint8_t* d = row + 4 * static_cast<size_t>(p.x0);
            for (int32_t i = 0; i < n; ++i)
                if (!band.Keeps(p, i)) std::memcpy(d + 4 * static_cast<size_t>(i), &src[columns[i]], 4);
            return;
        }
        default:
            band.dstCodec.Read(row, p.x0, n, out);
            for (int32_t i = 0; i < n; ++i)
                if (!band.Keeps(p, i)) out[i] = src[columns[i]];
            band.dstCodec.Write(row, p.x0, n, out);
            return;
    }
}

void CopySource(const BlitPlan& p) {
    if (!p.anyColumn) {
        ChargeWork(TWork::wkDrawnPixels, static_cast<uint64_t>(p.n) * static_cast<uint64_t>(p.y1 - p.y0));
        return;
    }
    const CopyWay way = ChooseCopy(p);
    uint32_t colors[256] = {};
    if (way == CopyWay::IndexedUnderMask)
        for (size_t i = 0; i < 256 && i < p.source.ColorTable().size(); ++i)
            colors[i] = EntryToWord(p.source.ColorTable()[i]);
    InBands(p, [&](int32_t from, int32_t to) {
        BandRows band(p);
        RowCharges charges(p.n);
        for (int32_t y = from; y < to; ++y) {
            charges.Row();
            const int64_t sy = p.SourceRow(y);
            if (!p.SourceHasRow(sy)) continue;
            uint8_t* row = p.dst.ScanLine(y);
            if (way == CopyWay::IndexedUnderMask) {
                CopyIndexedUnderMaskRow(p, colors, sy, row);
            } else if (way == CopyWay::Straight) {
                std::memcpy(row + 4 * static_cast<size_t>(p.x0),
                            p.source.ScanLine(static_cast<int32_t>(sy)) + 4 * static_cast<size_t>(p.lo + p.columns[0]),
                            4 * static_cast<size_t>(p.n));
            } else {
                band.Load(p, sy);
                CopyCodecRow(p, way, band, row);
            }
        }
        charges.Flush();
    });
}

// ------------------------------------------------------------ raster operations

struct RopRule {
    TernaryRop apply;
    bool needSource;
    bool indexedDest;
    int64_t keyColor;  // -1: none
    uint32_t key;      // its word
};

// The general row: pixels outside the source, of the key colour or under
// the mask are kept; an index written back could pick another entry of the
// same colour, so indexed pixels are written only where drawn.
void RopGeneralRow(const BlitPlan& p, const RopRule& r, BandRows& band, uint8_t* row) {
    uint32_t* out = band.out;
    const int32_t* columns = p.columns;
    const int32_t n = p.n;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t s = 0;
        if (r.needSource) {
            const int32_t sx = columns[i];
            if (sx < 0) continue;
            s = band.srcRow[sx];
            if (r.keyColor >= 0 && (s & 0xFFFFFF) == r.key) continue;
            if (p.mask != nullptr && (band.maskRow[sx] & 0xFFFFFF) != 0) continue;
        }
        out[i] = r.apply(s, out[i]);
        if (r.indexedDest) band.dstCodec.Write(row, p.x0 + i, 1, &out[i]);
    }
    if (!r.indexedDest) band.dstCodec.Write(row, p.x0, n, out);
}

void RasterOp(const BlitPlan& p, const RopRule& r) {
    // A fill, and whole rows of the source without a key colour or a mask,
    // keep no pixel: their rows go across without a test, and onto words in
    // place (the words a codec would read and write back as they are).
    const bool fill = !r.indexedDest && !r.needSource;
    const bool whole = !r.indexedDest && p.everyColumn && r.keyColor < 0 && p.mask == nullptr;
    const bool inPlace = (fill || whole) && IsWordFormat(p.dst.PixelFormat());
    InBands(p, [&](int32_t from, int32_t to) {
        BandRows band(p);
        uint32_t* out = band.out;
        const TernaryRop apply = r.apply;
        const int32_t* columns = p.columns;
        const int32_t n = p.n;
        RowCharges charges(n);
        for (int32_t y = from; y < to; ++y) {
            charges.Row();
            const int64_t sy = p.SourceRow(y);
            if (r.needSource) {
                if (!p.SourceHasRow(sy)) continue;
                band.Load(p, sy);
            }
            uint8_t* row = p.dst.ScanLine(y);
            if (inPlace) {
                uint32_t* d = reinterpret_cast<uint32_t*>(row) + p.x0;
                if (fill) {
                    for (int32_t i = 0; i < n; ++i) d[i] = apply(0, d[i]);
                } else if (p.span == 1) {  // one source column: a colour stretched across
                    const uint32_t s = band.srcRow[0];
                    for (int32_t i = 0; i < n; ++i) d[i] = apply(s, d[i]);
                } else {
                    const uint32_t* src = band.srcRow;
                    for (int32_t i = 0; i < n; ++i) d[i] = apply(src[columns[i]], d[i]);
                }
                continue;
            }
            band.dstCodec.Read(row, p.x0, n, out);
            if (fill) {
                for (int32_t i = 0; i < n; ++i) out[i] = apply(0, out[i]);
            } else if (whole) {
                const uint32_t* src = band.srcRow;
                for (int32_t i = 0; i < n; ++i) out[i] = apply(src[columns[i]], out[i]);
            } else {
                RopGeneralRow(p, r, band, row);
                continue;
            }
            band.dstCodec.Write(row, p.x0, n, out);
        }
        charges.Flush();
    });
}

}  // namespace

void Blit(TBitmap& dst, const TRect& destRect, const TBitmap& src, const TRect& srcRect, const TBitmap* mask,
          uint32_t rop, TColor brush, int64_t keyColor, TMirror mirror) {
    if (destRect.IsEmpty() || srcRect.IsEmpty() || dst.Empty()) return;
    TRect drawn;
    if (!IntersectRect(drawn, destRect, Rect(0, 0, dst.Width(), dst.Height()))) return;

    // Drawing a bitmap onto itself reads from a snapshot.
    std::unique_ptr<TBitmap> snapshot;
    const TBitmap* source = &src;
    if (&src == &dst && !src.Empty()) {
        snapshot = std::make_unique<TBitmap>();
        snapshot->Assign(&src);
        source = snapshot.get();
    }
    const BlitPlan plan(dst, destRect, *source, srcRect, mask, mirror, drawn);
    const uint8_t index = static_cast<uint8_t>(rop >> 16);
    const bool indexedDest = IsIndexed(dst.PixelFormat());
    if (index == 0xCC && keyColor < 0 && !indexedDest) {
        CopySource(plan);
        return;
    }
    const RopRule rule{TernaryRop(index, ColorToWord(brush)), ((index >> 2) & 0x33) != (index & 0x33), indexedDest,
                       keyColor, keyColor >= 0 ? ColorToWord(static_cast<TColor>(keyColor)) : 0};
    RasterOp(plan, rule);
}

}  // namespace px

// ------------------------------------------------------------ canvas

namespace {

struct LiveCanvases {
    std::mutex mutex;
    std::unordered_map<const TCanvas*, uint64_t> serials;
    uint64_t next = 1;
};

LiveCanvases& Live() {
    static LiveCanvases* live = new LiveCanvases;  // outlives every canvas, static ones too
    return *live;
}

}  // namespace

TCanvas::TCanvas(TBitmap* target) : target_(target) {
    LiveCanvases& live = Live();
    std::lock_guard lock(live.mutex);
    live.serials[this] = live.next++;
}

TCanvas::~TCanvas() {
    LiveCanvases& live = Live();
    std::lock_guard lock(live.mutex);
    live.serials.erase(this);
}

uint64_t LiveCanvasSerial(HDC dc) {
    LiveCanvases& live = Live();
    std::lock_guard lock(live.mutex);
    const auto it = live.serials.find(dc);
    return it == live.serials.end() ? 0 : it->second;
}

uint32_t GetObjectType(HDC dc) { return LiveCanvasSerial(dc) != 0 ? OBJ_DC : 0; }

namespace {
// Nested drawing (a graphic drawing itself through canvas calls) reports
// one change, from the outermost call.
struct ChangeBatch {
    explicit ChangeBatch(int& depth) : depth_(depth) { ++depth_; }
    ~ChangeBatch() { --depth_; }
    int& depth_;
};
}  // namespace

TRect TCanvas::ClipRect() const {
    if (target_ == nullptr) return TRect{};
    return Rect(0, 0, target_->Width(), target_->Height());
}

void TCanvas::Draw(int32_t x, int32_t y, TGraphic& graphic) {
    if (graphic.Empty()) return;
    {
        ChangeBatch batch(changeDepth_);
        graphic.Draw(*this, Bounds(x, y, graphic.Width(), graphic.Height()));
    }
    Changed();
}

void TCanvas::StretchDraw(const TRect& rect, TGraphic& graphic) {
    if (graphic.Empty()) return;
    {
        ChangeBatch batch(changeDepth_);
        graphic.Draw(*this, rect);
    }
    Changed();
}

void TCanvas::FillRect(const TRect& rect) {
    if (target_ == nullptr || target_->Empty()) return;
    TRect r;
    if (!IntersectRect(r, rect, ClipRect())) return;
    const uint32_t word = px::ColorToWord(ColorToRGB(Brush.Color));
    // A large fill (a picture's background) goes in bands over the threads.
    const size_t bytes = 4 * static_cast<size_t>(r.Width()) * static_cast<size_t>(r.Height());
    pixmem::ForRows(r.Height(), bytes, [&](int32_t begin, int32_t end) {
        px::RowCodec codec(target_->PixelFormat(), target_->ColorTable());
        TLoadBuffer<uint32_t> fill(static_cast<size_t>(r.Width()), false);
        std::fill(fill.begin(), fill.end(), word);
        px::RowCharges charges(r.Width());
        for (int32_t y = r.Top + begin; y < r.Top + end; ++y) {
            charges.Row();
            codec.Write(target_->ScanLine(y), r.Left, r.Width(), fill.data());
        }
        charges.Flush();
    });
    Changed();
}

void TCanvas::CopyRect(const TRect& dest, TCanvas& source, const TRect& sourceRect) {
    if (target_ == nullptr || source.Target() == nullptr) return;
    px::Blit(*target_, dest, *source.Target(), sourceRect, nullptr, CopyMode, ColorToRGB(Brush.Color), -1);
    Changed();
}

void TCanvas::StretchBlt(const TRect& destRect, const TBitmap& source, const TRect& srcRect, const TBitmap* mask) {
    if (target_ == nullptr) return;
    px::Blit(*target_, destRect, source, srcRect, mask, CopyMode, ColorToRGB(Brush.Color), -1);
    Changed();
}

void TCanvas::InvertRect(const TRect& rect) {
    if (target_ == nullptr || target_->Empty()) return;
    TRect r;
    if (!IntersectRect(r, rect, ClipRect())) return;
    px::RowCodec codec(target_->PixelFormat(), target_->ColorTable());
    TLoadBuffer<uint32_t> row(static_cast<size_t>(r.Width()), false);
    px::RowCharges charges(r.Width());
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        charges.Row();
        uint8_t* line = target_->ScanLine(y);
        codec.Read(line, r.Left, r.Width(), row.data());
        for (uint32_t& w : row) w ^= 0x00FFFFFFu;
        codec.Write(line, r.Left, r.Width(), row.data());
    }
    charges.Flush();
    Changed();
}

TColor TCanvas::Pixel(int32_t x, int32_t y) const { return target_ ? target_->Pixel(x, y) : -1; }

void TCanvas::SetPixel(int32_t x, int32_t y, TColor color) {
    if (target_ == nullptr) return;
    target_->SetPixel(x, y, color);
    Changed();
}

void TCanvas::Changed() {
    if (changeDepth_ > 0) return;
    if (OnChange) OnChange(this);
    if (target_ != nullptr) target_->Changed(target_);
}

void InvertRect(HDC dc, const TRect& rect) {
    if (dc != nullptr) dc->InvertRect(rect);
}

#include "rasterformats/PaintshopPro.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>

#include "platform/core/LoadContext.h"
#include "rasterformats/LZ77Decoder.h"
#include "rasterformats/RasterStrings.h"

namespace {

constexpr const char* kFormatName = "PSP";
constexpr size_t kHeaderSize = 36;
constexpr char kSignature[] = "Paint Shop Pro Image File";
constexpr size_t kAttributesSize = 42;
constexpr size_t kLayerAttributesSize = 115;
constexpr size_t kPackedPiece = size_t(1) << 16;  // packed bytes read at a time
constexpr int64_t kBandBytes = int64_t(1) << 18;  // unpacked bytes of a channel at a time

uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Get32(const uint8_t* p) { return Get16(p) | Get16(p + 2) << 16; }

uint32_t Read16(TStream& stream) {
    uint8_t b[2];
    stream.ReadBuffer(b, 2);
    return Get16(b);
}
uint32_t Read32(TStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return Get32(b);
}

// Chunks inside blocks end where their length says, but never before what
// was read of them: a short length would go back and read fields again.
void SeekForward(TStream& stream, int64_t position) {
    if (position > stream.Position()) stream.SetPosition(position);
}

// One channel's packed data unpacked a piece at a time, byte for byte as all
// of it at once: run-length packets and deflate streams run on from one row
// of the plane into the next. The data is read from the stream in pieces.
class TChannelData {
public:
    // The packed bytes from `from` on; channels read side by side take
    // turns at the stream.
    TChannelData(TStream& stream, int64_t packed, TCompressionType compression, int64_t from)
        : input_(stream, static_cast<size_t>(std::min<int64_t>(packed, kPackedPiece)), packed, from) {
        if (compression == TCompressionType::ctRLE) {
            decoder_ = std::make_unique<TPSPRLEDecoder>();
        } else if (compression == TCompressionType::ctLZ77) {
            auto inflate = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, false);
            inflate_ = inflate.get();
            decoder_ = std::move(inflate);
        }
        if (decoder_) decoder_->BeginDecode();
    }
    // Up to count bytes into dest; fewer only where the data ends. The
    // packed bytes taken are charged to the load.
    int64_t Unpack(uint8_t* dest, int64_t count);
    // Ends the decoding.
    void Finish() {
        if (decoder_) decoder_->EndDecode();
    }

private:
    TPackedInput input_;
    std::unique_ptr<TDecoder> decoder_;  // none for stored data
    TLZ77Decoder* inflate_ = nullptr;
};

int64_t TChannelData::Unpack(uint8_t* dest, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        // The decoder goes on without data only when no more comes: inflate
        // may hold output for the last bytes it took, but an empty call
        // before the next piece would end its stream.
        if (input_.Available() == 0) input_.Refill();
        const auto available = static_cast<int64_t>(input_.Available());
        int64_t got, used;
        if (!decoder_) {
            got = used = std::min(available, count - done);
            std::memcpy(dest + done, input_.Data(), static_cast<size_t>(got));
        } else {
            const uint8_t* cursor = input_.Data();
            uint8_t* out = dest + done;
            got = decoder_->Decode(cursor, out, available, count - done);
            used = cursor - input_.Data();
        }
        input_.Consume(static_cast<size_t>(used));
        ChargeWork(TWork::wkPackedBytes, static_cast<uint64_t>(used));
        done += got;
        // Inflate errors are not raised: the channel keeps what was inflated.
        if (inflate_ != nullptr && inflate_->Result() != kZlibOK) break;
        if (got == 0 && used == 0 && !input_.Refill()) break;
    }
    return done;
}

// Where the bytes of a channel's plane go in the picture, as the colour
// manager converts them at the same depth on both sides: the rows of an
// index or grey plane are the scan lines' pixel bytes (a 4-bit row of an
// even width has a byte more, which is dropped), the bytes of a colour plane
// of type 1 to 3 (red, green, blue) every third or fourth byte of the scan
// lines from byte 3 - type.
struct TChannelPlace {
    TBitmap* picture;
    size_t rowSize;  // bytes of a plane row
    size_t used;     // of them, those an index or grey row keeps
    size_t step;     // bytes of a colour pixel; 0 for index or grey

    // Plane bytes [x, x + n) of row y of the channel type from source, or
    // zeros without one.
    void Put(size_t type, int32_t y, size_t x, size_t n, const uint8_t* source) const {
        uint8_t* line = picture->ScanLine(y);
        if (step == 0) {
            if (x >= used) return;
            n = std::min(n, used - x);
            if (source != nullptr) std::memcpy(line + x, source, n);
            else std::memset(line + x, 0, n);
            return;
        }
        uint8_t* d = line + x * step + 3 - type;
        if (source != nullptr) {
            for (size_t i = 0; i < n; ++i, d += step) *d = source[i];
        } else {
            for (size_t i = 0; i < n; ++i, d += step) *d = 0;
        }
    }
    // Whole rows of the three colour planes in one pass.
    void PutColours(int32_t y, const uint8_t* red, const uint8_t* green, const uint8_t* blue) const {
        uint8_t* d = picture->ScanLine(y);
        for (size_t x = 0; x < rowSize; ++x, d += step) {
            d[0] = blue[x];
            d[1] = green[x];
            d[2] = red[x];
        }
    }
    // Plane bytes [from, to) of the channel type back to zero.
    void Zero(size_t type, int64_t from, int64_t to) const {
        if (from < to) ChargeWork(TWork::wkRowBytes, static_cast<uint64_t>(to - from));
        while (from < to) {
            const auto x = static_cast<size_t>(from % int64_t(rowSize));
            const auto n = static_cast<size_t>(std::min<int64_t>(int64_t(rowSize - x), to - from));
            Put(type, static_cast<int32_t>(from / int64_t(rowSize)), x, n, nullptr);
            from += int64_t(n);
        }
    }
};

}  // namespace

QUILLARC_DEFINE_RASTER_GRAPHIC(TPSPGraphic, TRasterGraphic)

bool TPSPGraphic::AcceptsStream(TStream& stream) {
    if (BytesLeft(stream) <= static_cast<int64_t>(kHeaderSize)) return false;
    uint8_t b[kHeaderSize];
    if (!PeekBytes(stream, b, kHeaderSize)) return false;
    for (size_t i = 0; i + 1 < sizeof kSignature; ++i)
        if (std::toupper(b[i]) != std::toupper(static_cast<unsigned char>(kSignature[i]))) return false;
    return Get16(b + 32) >= 3;
}

bool TPSPGraphic::ReadBlockHeader(TStream& stream, TBlock& block) {
    if (stream.Position() >= stream.Size()) return false;
    uint8_t b[14];
    const int64_t size = ImageProperties.Version == 3 ? 14 : 10;
    stream.ReadBuffer(b, size);
    std::memcpy(block.identifier, b, 4);
    block.id = static_cast<uint16_t>(Get16(b + 4));
    // Version 3 has the length of the block's first data before the total.
    const uint32_t length = Get32(b + size - 4);
    // Every block ends after its header and inside the stream, so the walk
    // from block to block always moves on.
    RequireBytes(stream, length);
    block.end = stream.Position() + length;
    ChargeWork(TWork::wkRecords, 1);
    return true;
}

void TPSPGraphic::ReadGeneralAttributes(TStream& stream) {
    if (ImageProperties.Version >= 4) Read32(stream);  // chunk length
    uint8_t a[kAttributesSize];
    stream.ReadBuffer(a, kAttributesSize);
    TImageProperties& p = ImageProperties;
    p.Width = static_cast<int32_t>(Get32(a));
    p.Height = static_cast<int32_t>(Get32(a + 4));
    double resolution;
    std::memcpy(&resolution, a + 8, sizeof resolution);
    const uint32_t compression = Get16(a + 17), depth = Get16(a + 19);
    if (depth == 24) {
        p.BitsPerSample = 8;
        p.SamplesPerPixel = 3;
        p.ColorScheme = TColorLayout::csRGB;
    } else {
        p.BitsPerSample = static_cast<uint8_t>(std::min<uint32_t>(depth, 255));
        p.SamplesPerPixel = 1;
        p.ColorScheme = a[27] ? TColorLayout::csGray : TColorLayout::csIndexed;
    }
    p.BitsPerPixel = static_cast<uint8_t>(p.SamplesPerPixel * p.BitsPerSample);
    static constexpr TCompressionType kCompressions[] = {TCompressionType::ctNone, TCompressionType::ctRLE,
                                                         TCompressionType::ctLZ77, TCompressionType::ctJPEG};
    p.Compression = compression < 4 ? kCompressions[compression] : TCompressionType::ctUnknown;
    p.XResolution = static_cast<float>(a[16] == 2 ? resolution * 2.54 : resolution);
    p.YResolution = p.XResolution;
}

bool TPSPGraphic::ReadImageInfo(TStream& stream, int index) {
    TRasterGraphic::ReadImageInfo(stream, index);
    if (!AcceptsStream(stream)) return false;
    stream.Seek(32, TSeekOrigin::soCurrent);
    ImageProperties.Version = Read16(stream);
    stream.Seek(2, TSeekOrigin::soCurrent);
    TBlock block;
    if (!ReadBlockHeader(stream, block) || block.identifier[0] != '~') return false;
    ReadGeneralAttributes(stream);
    stream.SetPosition(block.end);
    return true;
}

// ------------------------------------------------------------ layers

// The raster layers of the file's layer banks, read into one picture: a
// bank's first raster layer names the blocks of its channels, which are
// then unpacked side by side, a band of rows at a time, straight into the
// picture's scan lines. What one bank leaves, the next one's layer is read
// over.
class TPSPGraphic::TLayerReader {
public:
    TLayerReader(TPSPGraphic& picture, TStream& stream);
    // The first raster layer of the layer bank that ends at bankEnd.
    void ReadBank(int64_t bankEnd);

private:
    // The block of a channel the picture shows: where its data starts (-1:
    // no block), the packed bytes there and the plane bytes they may give.
    struct TChannelBlock {
        int64_t data = -1, packed = 0, wanted = 0;
    };
    using TShown = std::array<TChannelBlock, 4>;  // by channel type 0 (index or grey) to 3 (blue)

    // Past a layer's header and attributes: true for a raster layer.
    bool ReadLayerAttributes();
    // A channel's block; a shown one is noted in shown.
    void ReadChannelBlock(TShown& shown);
    // Sized when the first layer says whether it has 32 bits, so that a
    // 24-bit picture is never made and widened beside it; one an earlier
    // layer bank made is widened, its fourth byte 0.
    void SizePicture(uint32_t channels);
    void PlaceChannels(const TShown& shown, const TChannelPlace& place);

    TPSPGraphic& picture_;
    TStream& stream_;
    const uint32_t version_;
    const int32_t width_, height_;
    const TCompressionType compression_;
    const bool rgb_;
    size_t rowSize_;           // bytes of a plane row
    std::array<bool, 4> seen_{};  // the channel types any layer has had
    // The bytes of each type's plane, from the start, that an earlier layer
    // bank may have left other than zero; a channel's block replaces them.
    std::array<int64_t, 4> placed_{};
};

TPSPGraphic::TLayerReader::TLayerReader(TPSPGraphic& picture, TStream& stream)
    : picture_(picture),
      stream_(stream),
      version_(picture.ImageProperties.Version),
      width_(picture.ImageProperties.Width),
      height_(picture.ImageProperties.Height),
      compression_(picture.ImageProperties.Compression),
      rgb_(picture.ImageProperties.ColorScheme == TColorLayout::csRGB) {
    const TImageProperties& p = picture.ImageProperties;
    switch (p.BitsPerSample) {
        case 1: rowSize_ = (size_t(width_) + 7) / 8; break;
        case 4: rowSize_ = size_t(width_) / 2 + 1; break;
        case 8: rowSize_ = size_t(width_); break;
        default: RaiseInvalidGraphicFmt(raster::kInvalidColorFormat, kFormatName);
    }
    // The picture is sized from the header, also when the file has no layer
    // (it stays black then): the pixels the data left cannot stand for at
    // the most its compression unpacks are those of a cut file, and held
    // to the readers' one rule for those.
    const int64_t left = BytesLeft(stream);
    int64_t most = left;
    if (compression_ == TCompressionType::ctRLE) most = RunLengthMostUnits(left, 1);
    else if (compression_ == TCompressionType::ctLZ77) most = DeflateMostBytes(left);
    const int64_t backed = raster::CheckedMul(most, 8) / (int64_t(p.BitsPerSample) * (rgb_ ? 3 : 1));
    if (!ClaimBacked(int64_t(width_) * height_, backed)) RaiseInvalidGraphicFmt(raster::kInvalidImage, kFormatName);
}

bool TPSPGraphic::TLayerReader::ReadLayerAttributes() {
    uint8_t attributes[kLayerAttributesSize];
    if (version_ == 3) {
        stream_.Seek(256, TSeekOrigin::soCurrent);  // name
        stream_.ReadBuffer(attributes, kLayerAttributesSize);
    } else {
        const int64_t start = stream_.Position();
        const uint32_t length = Read32(stream_);
        stream_.Seek(Read16(stream_), TSeekOrigin::soCurrent);  // name
        stream_.ReadBuffer(attributes, kLayerAttributesSize);
        SeekForward(stream_, start + length);
    }
    const uint8_t type = attributes[0];
    return version_ == 3 ? type == 0 : type <= 1;
}

void TPSPGraphic::TLayerReader::ReadChannelBlock(TShown& shown) {
    TBlock block;
    if (!picture_.ReadBlockHeader(stream_, block)) throw EReadError("Stream read error");
    if (version_ >= 4) Read32(stream_);  // chunk length
    const uint32_t compressed = Read32(stream_), uncompressed = Read32(stream_);
    Read16(stream_);  // bitmap type
    const uint32_t type = Read16(stream_);
    // Other channel types are passed over by their block's length, and so
    // are the planes the picture does not show: the colour planes of an
    // indexed or grey picture, and the index plane of a colour one (its
    // alpha is not read). Each block stands for the whole plane of its
    // type, zero past its own data, so of several blocks of a type only the
    // last one is unpacked.
    if (type <= 3) seen_[type] = true;
    if (type <= 3 && (rgb_ ? type != 0 : type == 0)) {
        // The data lies inside its block, however long it says it is;
        // stored data is taken as far as it goes, packed data no further
        // than its uncompressed length.
        const int64_t planeSize = int64_t(rowSize_) * height_;
        TChannelBlock& c = shown[type];
        c.data = stream_.Position();
        c.packed = std::clamp<int64_t>(block.end - c.data, 0, compressed);
        c.wanted = compression_ == TCompressionType::ctNone ? planeSize : std::min<int64_t>(uncompressed, planeSize);
    }
    stream_.SetPosition(block.end);
}

void TPSPGraphic::TLayerReader::SizePicture(uint32_t channels) {
    if (channels > 3 && rgb_) picture_.SetPixelFormat(TPixelFormat::pf32bit);
    if (picture_.Empty()) picture_.SetSize(width_, height_);
}

void TPSPGraphic::TLayerReader::PlaceChannels(const TShown& shown, const TChannelPlace& place) {
    const auto bandRows = static_cast<int32_t>(std::clamp<int64_t>(kBandBytes / int64_t(rowSize_), 1, height_));
    const size_t bandBytes = size_t(bandRows) * rowSize_;
    std::array<std::unique_ptr<TChannelData>, 4> data;
    std::array<uint8_t*, 4> band{};
    std::array<int64_t, 4> done{};
    size_t count = 0;
    for (size_t t = 0; t < 4; ++t)
        if (shown[t].packed > 0 && shown[t].wanted > 0) {
            data[t] = std::make_unique<TChannelData>(stream_, shown[t].packed, compression_, shown[t].data);
            ++count;
        }
    // Left unfilled: a band is read only as far as it was unpacked.
    TLoadBuffer<uint8_t> bands(bandBytes * count, false);
    for (size_t t = 0, slot = 0; t < 4; ++t)
        if (data[t]) band[t] = bands.data() + bandBytes * slot++;
    for (int32_t first = 0; first < height_; first += bandRows) {
        const int32_t rows = std::min(bandRows, height_ - first);
        std::array<size_t, 4> got{};  // bytes of the band unpacked
        size_t most = 0;
        for (size_t t = 0; t < 4; ++t) {
            if (!data[t]) continue;
            const int64_t n = std::min<int64_t>(int64_t(rows) * int64_t(rowSize_), shown[t].wanted - done[t]);
            got[t] = static_cast<size_t>(data[t]->Unpack(band[t], n));
            done[t] += int64_t(got[t]);
            most = std::max(most, got[t]);
            if (int64_t(got[t]) < n || done[t] == shown[t].wanted) {
                data[t]->Finish();
                data[t].reset();
            }
        }
        if (most == 0) break;
        for (size_t at = 0; at < most; at += rowSize_) {
            const size_t end = at + rowSize_;
            const auto y = static_cast<int32_t>(first + int32_t(at / rowSize_));
            if (rgb_ && got[1] >= end && got[2] >= end && got[3] >= end) {
                place.PutColours(y, band[1] + at, band[2] + at, band[3] + at);
            } else {
                for (size_t t = 0; t < 4; ++t)
                    if (got[t] > at) place.Put(t, y, 0, std::min(got[t], end) - at, band[t] + at);
            }
            picture_.RowProgress(y, height_);
        }
        if (most < size_t(rows) * rowSize_) break;
    }
    for (size_t t = 0; t < 4; ++t) {
        if (shown[t].data < 0) continue;
        place.Zero(t, done[t], placed_[t]);
        placed_[t] = done[t];
    }
}

void TPSPGraphic::TLayerReader::ReadBank(int64_t bankEnd) {
    TBlock layer;
    while (stream_.Position() < bankEnd && picture_.ReadBlockHeader(stream_, layer)) {
        picture_.StartProgress(raster::kLoadingData);
        if (layer.id != 4) break;
        if (!ReadLayerAttributes()) {
            stream_.SetPosition(layer.end);
            continue;
        }
        const int64_t start = stream_.Position();
        const uint32_t length = version_ >= 4 ? Read32(stream_) : 0;
        Read16(stream_);  // bitmap count
        const uint32_t channels = Read16(stream_);
        if (version_ >= 4) SeekForward(stream_, start + length);
        TShown shown;
        for (uint32_t c = 0; c < channels; ++c) ReadChannelBlock(shown);
        if (rgb_ && !(seen_[1] && seen_[2] && seen_[3]))
            RaiseInvalidGraphicFmt(raster::kInvalidColorFormat, kFormatName);
        const int64_t layerEnd = stream_.Position();
        SizePicture(channels);
        picture_.EndProgress();
        picture_.StartProgress(raster::kTransfering);
        const TImageProperties& p = picture_.ImageProperties;
        TChannelPlace place{&picture_, rowSize_, (size_t(width_) * p.BitsPerSample + 7) / 8, 0};
        if (rgb_) place.step = picture_.PixelFormat() == TPixelFormat::pf32bit ? 4 : 3;
        PlaceChannels(shown, place);
        stream_.SetPosition(layerEnd);
        picture_.EndProgress();
        return;
    }
}

// ------------------------------------------------------------ the load

void TPSPGraphic::LoadImage(TStream& stream) {
    ReadHeader(stream, kFormatName);
    StartProgress(raster::kPreparing);
    stream.SetPosition(BasePosition() + static_cast<int64_t>(kHeaderSize));
    TBlock first;
    ReadBlockHeader(stream, first);
    ReadGeneralAttributes(stream);
    stream.SetPosition(first.end);

    const TImageProperties& p = ImageProperties;
    if (p.Compression != TCompressionType::ctNone && p.Compression != TCompressionType::ctRLE &&
        p.Compression != TCompressionType::ctLZ77)
        throw EInvalidGraphic(Format(raster::kNotSupported, raster::kCompressionScheme, kFormatName));
    TColorManager& cm = ColorManager();
    const bool rgb = p.ColorScheme == TColorLayout::csRGB;
    cm.SourceFlags = 0;
    cm.SetSourceSampleBits(p.BitsPerSample);
    cm.SetTargetSampleBits(p.BitsPerSample);
    cm.SetSourceSampleCount(p.SamplesPerPixel);
    cm.SetTargetSampleCount(p.SamplesPerPixel);
    cm.SetSourceLayout(p.ColorScheme);
    cm.SetTargetLayout(rgb ? TColorLayout::csBGR : p.ColorScheme);
    TLayerReader layers(*this, stream);
    SetReaderPixelFormat(cm.PixelFormatFor(1));
    EndProgress();

    TBlock block;
    while (ReadBlockHeader(stream, block)) {
        if (block.identifier[0] != '~') break;
        if (block.id == 2) ReadPalette(stream);
        else if (block.id == 3) layers.ReadBank(block.end);
        stream.SetPosition(block.end);
    }
    if (Empty()) SetSize(p.Width, p.Height);
}

void TPSPGraphic::ReadPalette(TStream& stream) {
    if (ImageProperties.Version >= 4) Read32(stream);  // chunk length
    const uint32_t entries = std::min<uint32_t>(Read32(stream), 256);
    uint8_t map[256 * 4];
    stream.ReadBuffer(map, int64_t(entries) * 4);
    const TRowPlane data{map, size_t(entries) * 4};
    if (HPALETTE palette = ColorManager().BuildColorPalette(std::span<const TRowPlane>(&data, 1), 1, entries, true))
        SetPalette(palette);
}

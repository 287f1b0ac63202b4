#include "rasterformats/TIFFDeflateDecoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "platform/core/LoadContext.h"
#include "rasterformats/RasterStrings.h"

// The zlib stream of a strip read in bands: set up once, reset for each strip.
struct TTIFFDeflateDecoder::TBands {
    z_stream stream{};
    bool ready = false;  // inflateInit done
    bool ended = false;  // the strip's stream has ended or failed
    ~TBands() {
        if (ready) inflateEnd(&stream);
    }
};

TTIFFDeflateDecoder::TTIFFDeflateDecoder() : zlib_(1, true) {}

TTIFFDeflateDecoder::~TTIFFDeflateDecoder() {
    if (fast_ != nullptr) libdeflate_free_decompressor(fast_);
}

void TTIFFDeflateDecoder::BeginDecode() {
    zlib_.BeginDecode();
    // Without one every strip goes to zlib.
    if (fast_ == nullptr) fast_ = libdeflate_alloc_decompressor();
}

void TTIFFDeflateDecoder::EndDecode() {
    bands_.reset();
    zlib_.EndDecode();
}

int64_t TTIFFDeflateDecoder::Decode(const uint8_t*& source, uint8_t*& dest, int64_t packedSize, int64_t unpackedSize) {
    return Inflate(source, dest, packedSize, unpackedSize, false);
}

int64_t TTIFFDeflateDecoder::Inflate(const uint8_t*& source, uint8_t*& dest, int64_t packedSize, int64_t unpackedSize,
                                     bool cutShort) {
    const bool tried = fast_ != nullptr && !cutShort && source != nullptr && dest != nullptr && packedSize > 0 &&
                       unpackedSize > 0;
    if (tried) {
        size_t taken = 0, written = 0;
        // libdeflate checks the header as zlib does, and the checksum, which
        // zlib only reports after writing every byte; a stream it reads whole
        // and sound zlib reads the same.
        if (libdeflate_zlib_decompress_ex(fast_, source, static_cast<size_t>(packedSize), dest,
                                          static_cast<size_t>(unpackedSize), &taken, &written) == LIBDEFLATE_SUCCESS) {
            source += taken;
            dest += written;
            return static_cast<int64_t>(written);
        }
    }
    const uint8_t* const from = source;
    const int64_t written = zlib_.Decode(source, dest, packedSize, unpackedSize);
    // Bytes libdeflate has been through already count again.
    if (tried) ChargeWork(TWork::wkPackedBytes, static_cast<uint64_t>(source - from));
    return written;
}

void TTIFFDeflateDecoder::StartBands() {
    if (!bands_) bands_ = std::make_unique<TBands>();
    z_stream& z = bands_->stream;
    const int result = bands_->ready ? inflateReset(&z) : inflateInit(&z);
    if (result != Z_OK) RaiseCompressionError(raster::kLZ77Error);
    bands_->ready = true;
    bands_->ended = false;
}

int64_t TTIFFDeflateDecoder::ContinueBands(const uint8_t*& source, const uint8_t* end, uint8_t* dest, int64_t room) {
    if (!bands_ || !bands_->ready || bands_->ended || room <= 0) return 0;
    // zlib counts in 32 bits: the input goes in pieces; a band is far
    // smaller than that.
    constexpr int64_t kPiece = int64_t(1) << 30;
    z_stream& z = bands_->stream;
    z.next_out = dest;
    z.avail_out = static_cast<uInt>(std::min(room, kPiece));
    for (;;) {
        const auto piece = static_cast<uInt>(std::min<int64_t>(end - source, kPiece));
        z.next_in = const_cast<Bytef*>(source);
        z.avail_in = piece;
        // Flush mode 1, as the strips read whole through zlib.
        const int result = inflate(&z, Z_PARTIAL_FLUSH);
        source += piece - z.avail_in;
        // The end of the stream, damage, or data that stops short (no
        // progress with room left) end the strip: later bands get nothing,
        // as a strip inflated whole stops there.
        if (result != Z_OK) {
            bands_->ended = true;
            break;
        }
        if (z.avail_out == 0 || source == end) break;
    }
    return static_cast<int64_t>(z.next_out - dest);
}

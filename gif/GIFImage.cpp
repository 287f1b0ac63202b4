// The GIF picture: the platform graphic that owns a file's model, reads it,
// hands out its first frame as a bitmap and its palette, draws itself, and
// joins the picture registry as "GIF".
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "gif/GIFInternal.h"
#include "gif/GIFPainter.h"
#include "gif/GIFPicture.h"
#include "gif/GIFReduce.h"
#include "platform/core/Clipboard.h"
#include "platform/core/LoadContext.h"

using namespace gifcodec;

namespace {

// Frame 0 is shown on a bitmap of the logical screen. Small frames on a
// screen of ordinary size are common and valid (and what this program
// saves); a larger screen the frames' data must vouch for as much as for
// the frames. The reader refuses a screen past this, and the writer does
// not write one.
bool ScreenBacked(int64_t screen, int64_t backed) {
    return screen <= loadpolicy::kFreeScreenPixels || ClaimBacked(screen, backed);
}

}  // namespace

TGIFPaintFlags DefaultPaintFlags = gpThreaded | gpTransparent | gpAnimate | gpLoop | gpDither | gpAutoDither;
TPaletteReduction DefaultPaletteReduction = 6;
int32_t DefaultReductionBits = 8;
TDitherKind DefaultDitherKind = 0;
TGIFEncoding DefaultGIFEncoding = 0;
TThreadPriority DefaultPainterPriority = TThreadPriority::tpNormal;
int32_t DefaultAnimationSpeed = 100;
bool AutoDitherApplies = false;
bool RenderFramesOnLoad = false;
bool OptimizeOnFormStream = false;

QUILLARC_DEFINE_GRAPHIC(TGIFPicture, TGraphic)

TGIFPicture::TGIFPicture()
    : PaintFlags(DefaultPaintFlags),
      ReductionMethod(DefaultPaletteReduction),
      ReductionBits(DefaultReductionBits),
      DitherKind(DefaultDitherKind),
      Encoding(DefaultGIFEncoding),
      PainterPriority(DefaultPainterPriority),
      PlaybackSpeed(DefaultAnimationSpeed),
      frames_(std::make_unique<TGIFImageList>(this)),
      header_(std::make_unique<TGIFHeader>(this)) {
    Clear();
}

TGIFPicture::~TGIFPicture() {
    // Nobody is told about a picture that is going away.
    OnChange = nullptr;
    OnProgress = nullptr;
    OnGIFWarning = nullptr;
    StopAllPainters();
    {
        // What is still listed is stopped already but cannot be waited for
        // (it runs further up this thread's stack): it forgets the picture.
        TList& painters = Painters.LockList();
        for (int i = 0; i < painters.Count(); ++i) static_cast<TGIFPainter*>(painters.Items(i))->ForgetImage();
        painters.Clear();
        DrawPainter = nullptr;
        drawState_->alive = false;
        Painters.UnlockList();
    }
    Clear();
    frames_.reset();
    header_.reset();
    DeleteObject(globalPalette_);
}

void TGIFPicture::ReportWarning(TObject* sender, int severity, const std::string& message) {
    if (OnGIFWarning) OnGIFWarning(sender, severity, message);
}

void TGIFPicture::ChargeFramePixels(int64_t before, int64_t after) {
    const int64_t total = framePixels_ - before + after;
    if (after > before && total > kGIFMaxPicturePixels) RaiseGIFError("Invalid image dimensions");
    framePixels_ = total;
}

void TGIFPicture::ChargeLoadedFrame(int64_t pixels, int64_t backed) {
    // Only the last frame of a file can be cut short: the pixels no data
    // stands for come to one frame's largest size at the most over the whole
    // picture, however many frames claim them.
    const int64_t claimed = loadedPixels_ + pixels, paid = loadedBacked_ + backed;
    if (!ClaimBacked(claimed, paid) || claimed - paid > kGIFMaxFramePixels) RaiseGIFError("Premature end of data");
    loadedPixels_ += pixels;
    loadedBacked_ += backed;
}

// ------------------------------------------------------------ size and version

int32_t TGIFPicture::Width() const {
    if (header_->Width() == 0 && frames_->Count() > 0) {
        const TGIFSubImage* frame = frames_->Items(0);
        return frame->Left() + frame->Width();
    }
    return header_->Width();
}

int32_t TGIFPicture::Height() const {
    if (header_->Height() == 0 && frames_->Count() > 0) {
        const TGIFSubImage* frame = frames_->Items(0);
        return frame->Top() + frame->Height();
    }
    return header_->Height();
}

void TGIFPicture::SetWidth(int32_t value) {
    if (value < 0 || value > 0xFFFF) RaiseGIFError("Invalid image dimensions");
    for (int i = 0; i < frames_->Count(); ++i) {
        const TGIFSubImage* frame = frames_->Items(i);
        if (frame->Left() + frame->Width() > value) RaiseGIFError("Image width too small for contained frames");
    }
    if (value == header_->Width()) return;
    StopAllPainters();
    header_->SetWidth(static_cast<uint16_t>(value));
    DropBitmap();
    Changed(this);
}

void TGIFPicture::SetHeight(int32_t value) {
    if (value < 0 || value > 0xFFFF) RaiseGIFError("Invalid image dimensions");
    for (int i = 0; i < frames_->Count(); ++i) {
        const TGIFSubImage* frame = frames_->Items(i);
        if (frame->Top() + frame->Height() > value) RaiseGIFError("Image height too small for contained frames");
    }
    if (value == header_->Height()) return;
    StopAllPainters();
    header_->SetHeight(static_cast<uint16_t>(value));
    DropBitmap();
    Changed(this);
}

TGIFVersion TGIFPicture::RequiredVersion() const {
    TGIFVersion version = gvUnknown;
    for (int i = 0; i < frames_->Count() && version < gv89a; ++i)
        version = std::max(version, frames_->Items(i)->RequiredVersion());
    return version;
}

int TGIFPicture::ColorResolution() const {
    int value = header_->ColorResolution();
    for (int i = 0; i < frames_->Count(); ++i) value = std::max(value, frames_->Items(i)->ColorResolution());
    return value;
}

int TGIFPicture::BitsPerPixel() const {
    int value = header_->BitsPerPixel();
    for (int i = 0; i < frames_->Count(); ++i) value = std::max(value, frames_->Items(i)->BitsPerPixel());
    return value;
}

bool TGIFPicture::DitherActive() const {
    return (PaintFlags & gpDither) != 0 && ((PaintFlags & gpAutoDither) == 0 || AutoDitherApplies);
}

// ------------------------------------------------------------ streams

void TGIFPicture::LoadFromStream(TStream& stream) {
    TLoadFrame frame(stream, TLoadKind::lkGIF);
    frame.Load().SetRefusal([] { RaiseGIFError("Invalid image dimensions"); });
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, kLoading);
    try {
        Clear();
        const int64_t start = stream.Position();
        try {
            header_->LoadFromStream(stream);
            frames_->LoadFromStream(stream, this);
            if (frames_->Count() > 0 && !ScreenBacked(int64_t(Width()) * Height(), loadedBacked_))
                RaiseGIFError("Invalid image dimensions");
            TGIFTrailer(this).LoadFromStream(stream);
        } catch (...) {
            // The frames read so far stay; the stream goes back to where
            // the load started.
            stream.SetPosition(start);
            throw;
        }
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, TRect{}, kLoading);
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, true, TRect{}, kLoading);
}

void TGIFPicture::SaveToStream(TStream& stream) {
    // What a reader would refuse, or take for another picture, is refused
    // before anything is written: a screen past the limit, a large one the
    // frames' pixels do not back (frames of blocks alone back nothing), and,
    // over frames with pixels, a screen of no area (a reader takes its width
    // or height from them).
    const int64_t width = Width(), height = Height();
    int64_t written = 0;
    for (int i = 0; i < frames_->Count(); ++i)
        if (const TGIFSubImage* frame = frames_->Items(i); !frame->IsEmpty())
            written += int64_t(frame->Width()) * frame->Height();
    if (width * height > kGIFMaxFramePixels || (!Empty() && !ScreenBacked(width * height, written)) ||
        (written > 0 && (width == 0 || height == 0)))
        RaiseGIFError("Invalid image dimensions");
    // Frames without pixels are not written, and a reader takes a screen
    // width or height of 0 from the first frame it meets: where that is no
    // longer frame 0, the screen is written as the picture shows it.
    const uint16_t headerWidth = header_->Width(), headerHeight = header_->Height();
    struct Restore {
        TGIFHeader& header;
        uint16_t width, height;
        ~Restore() {
            header.SetWidth(width);
            header.SetHeight(height);
        }
    } restore{*header_, headerWidth, headerHeight};
    if ((headerWidth == 0 || headerHeight == 0) && !Empty() && frames_->Items(0)->IsEmpty()) {
        header_->SetWidth(static_cast<uint16_t>(width));
        header_->SetHeight(static_cast<uint16_t>(height));
    }
    Progress(this, TProgressStage::psStarting, 0, false, TRect{}, kSaving);
    try {
        header_->SaveToStream(stream);
        frames_->SaveToStream(stream);
        TGIFTrailer(this).SaveToStream(stream);
    } catch (...) {
        Progress(this, TProgressStage::psEnding, 0, true, TRect{}, kSaving);
        throw;
    }
    Progress(this, TProgressStage::psEnding, 100, true, TRect{}, kSaving);
}

// ------------------------------------------------------------ bitmap and palette

namespace {

// A screen taken from frame 0's extent can reach past 65535 or the pixel
// limit.
void CheckScreenSize(int32_t width, int32_t height) {
    if (width > 0xFFFF || height > 0xFFFF || int64_t(width) * height > kGIFMaxFramePixels)
        RaiseGIFError("Invalid image dimensions");
}

}  // namespace

TBitmap* TGIFPicture::FirstFrameBitmap() {
    if (Empty()) return nullptr;
    if (cachedBitmap_ != nullptr) return cachedBitmap_.get();
    auto bitmap = std::make_unique<TBitmap>();
    RenderFirstFrame(*bitmap, true);
    bitmap->OnChange = [this](TObject*) { Changed(this); };
    cachedBitmap_ = std::move(bitmap);
    return cachedBitmap_.get();
}

void TGIFPicture::RenderFirstFrame(TBitmap& bitmap, bool keepFrameBitmap) {
    TGIFSubImage* frame = frames_->Items(0);
    const int32_t width = Width(), height = Height();
    CheckScreenSize(width, height);
    if (frame->Width() == width && frame->Height() == height) {
        if (keepFrameBitmap || frame->CachedBitmap() != nullptr || frame->IsEmpty())
            bitmap.Assign(frame->FrameBitmap());
        else if (!frame->RenderTo(bitmap))
            CheckLoadCancel();  // a rendering the load's cancel stopped ends the load
        return;
    }
    if (RenderOnScreen(bitmap, *frame, keepFrameBitmap)) return;
    // A true-colour bitmap of the logical screen: the palette handed to
    // it is kept by it but not reported by its Palette(), so GetPalette
    // goes on to give the tables' palette.
    ChargeWork(TWork::wkDrawnPixels, uint64_t(width) * uint64_t(height));
    bitmap.SetPalette(CopyPalette(GetPalette()));
    bitmap.SetHeight(height);
    bitmap.SetWidth(width);
    frame->Paint(bitmap.Canvas(), Rect(0, 0, width, height), false, false);
}

namespace {

// The first black entry of the first 256 of a palette, as an 8-bit bitmap
// made with it has them (the palette's entries, then black); -1 when none
// is black.
int BlackEntry(HPALETTE palette) {
    std::array<TPaletteEntry, 256> entries{};
    const int count = palette != nullptr ? std::max(0, GetPaletteEntries(palette, 0, 256, entries.data())) : 0;
    for (int i = 0; i < count; ++i)
        if (entries[size_t(i)].peRed == 0 && entries[size_t(i)].peGreen == 0 && entries[size_t(i)].peBlue == 0) return i;
    return count < 256 ? count : -1;
}

}  // namespace

bool TGIFPicture::RenderOnScreen(TBitmap& bitmap, TGIFSubImage& frame, bool keepFrameBitmap) {
    // A screen of no area holds no pixels at any depth.
    if (Width() == 0 || Height() == 0) return false;
    // The frame's rows: from its own bitmap where it has one, is to keep
    // one, or is dithered; else straight from its indices.
    const TBitmap* rendered = nullptr;
    TBitmap own;
    if (!frame.IsEmpty() && (keepFrameBitmap || frame.CachedBitmap() != nullptr || DitherActive())) {
        if (keepFrameBitmap || frame.CachedBitmap() != nullptr)
            rendered = frame.FrameBitmap();
        else if (frame.RenderTo(own))
            rendered = &own;
        // A rendering stopped by the load's cancel ends the load; one
        // stopped otherwise leaves the screen without its frame.
        if (rendered == nullptr) CheckLoadCancel();
    }
    const bool fromIndices = rendered == nullptr && !frame.IsEmpty() && !DitherActive();
    HPALETTE palette = rendered != nullptr ? rendered->Palette() : frame.GetPalette();
    const int colors = PaletteEntryCount(palette);
    if (fromIndices && colors == 0) RaiseGIFError("No global or local color table defined");
    const int black = BlackEntry(palette);
    if (black < 0) return false;

    const int32_t width = Width(), height = Height();
    TRect place;
    if (!IntersectRect(place, frame.FrameRect(), Rect(0, 0, width, height)) || (rendered == nullptr && !fromIndices))
        place = TRect{};
    TDIBWriter writer(bitmap, TPixelFormat::pf8bit, width, height, palette);
    for (int32_t y = 0; y < height; ++y) {
        ChargeWork(TWork::wkDrawnPixels, uint64_t(width));
        uint8_t* row = writer.RowAddress(y);
        std::memset(row, black, size_t(width));
        if (y < place.Top || y >= place.Bottom) continue;
        uint8_t* to = row + place.Left;
        const int32_t n = place.Width(), column = place.Left - frame.Left();
        if (rendered != nullptr) {
            std::memcpy(to, rendered->ScanLine(y - frame.Top()) + column, size_t(n));
        } else {
            // An index beyond the table shows entry 0.
            const uint8_t* from = std::as_const(frame).Data() + int64_t(y - frame.Top()) * frame.Width() + column;
            for (int32_t x = 0; x < n; ++x) to[x] = from[x] < colors ? from[x] : 0;
        }
    }
    writer.Close();
    return true;
}

TBitmap& TGIFPicture::EnsureBitmap() {
    if (cachedBitmap_ == nullptr) {
        const int32_t width = Width(), height = Height();
        CheckScreenSize(width, height);
        auto bitmap = std::make_unique<TBitmap>();
        bitmap->SetPalette(CopyPalette(GetPalette()));
        bitmap->SetHeight(height);
        bitmap->SetWidth(width);
        bitmap->OnChange = [this](TObject*) { Changed(this); };
        cachedBitmap_ = std::move(bitmap);
    }
    return *cachedBitmap_;
}

void TGIFPicture::DropBitmap() {
    if (DrawPainter != nullptr) DrawPainter->RequestStop();
    cachedBitmap_.reset();
}

void TGIFPicture::Clear() {
    StopAllPainters();
    DropBitmap();
    frames_->Clear();
    loadedPixels_ = loadedBacked_ = 0;
    header_->ColorMap().RemoveAll();
    header_->SetWidth(0);
    header_->SetHeight(0);
    header_->BuildPackedByte();
    SetPalette(nullptr);
}

HPALETTE TGIFPicture::GetPalette() {
    if (cachedBitmap_ != nullptr)
        if (HPALETTE p = cachedBitmap_->Palette()) return p;
    return TablePalette();
}

HPALETTE TGIFPicture::TablePalette() {
    // Frame 0 without a table of its own asks the picture again: then there
    // is no table at all.
    if (paletteGuard_) RaiseGIFError("No global or local color table defined");
    paletteGuard_ = true;
    struct Release {
        bool& guard;
        ~Release() { guard = false; }
    } release{paletteGuard_};
    if (globalPalette_ != nullptr) return globalPalette_;
    if (DitherActive()) {
        globalPalette_ = Create216ColorPalette();
        return globalPalette_;
    }
    if (header_->ColorMap().Count() > 0) {
        globalPalette_ = header_->ColorMap().MakePalette();
        return globalPalette_;
    }
    if (frames_->Count() > 0) return frames_->Items(0)->GetPalette();
    return nullptr;
}

void TGIFPicture::SetPalette(HPALETTE palette) {
    if (palette == globalPalette_) return;
    DeleteObject(globalPalette_);
    const bool drop = cachedBitmap_ != nullptr && cachedBitmap_->Palette() != palette;
    globalPalette_ = palette;
    if (drop) {
        DropBitmap();
        PaletteModified = true;
        Changed(this);
    }
}

void TGIFPicture::AssignTo(TPersistent* dest) const {
    if (auto* bitmap = dynamic_cast<TBitmap*>(dest)) {
        auto* self = const_cast<TGIFPicture*>(this);
        if (Empty() || cachedBitmap_ != nullptr) {
            bitmap->Assign(self->FirstFrameBitmap());
            return;
        }
        // Nothing kept to copy from: frame 0 goes straight into the
        // caller's bitmap, and the picture keeps no copy of it.
        TBitmap first;
        self->RenderFirstFrame(first, false);
        bitmap->TakeOver(first);
        return;
    }
    TGraphic::AssignTo(dest);
}

// ------------------------------------------------------------ registration

void RegisterGIFGraphic() {
    TPicture::RegisterFileFormat("GIF", "GIF Image", TGIFPicture::StaticClass());
    GIFClipboardFormat = RegisterClipboardFormat("GIF Image");
    TPicture::RegisterClipboardFormat(GIFClipboardFormat, TGIFPicture::StaticClass());
    // The screen's depth decides whether dithering applies.
    AutoDitherApplies = kScreenBitsPerPixel <= 8;
}

void UnregisterGIFGraphic() {
    FreeExtensionRegistries();
    TPicture::UnregisterGraphicClass(TGIFPicture::StaticClass());
}

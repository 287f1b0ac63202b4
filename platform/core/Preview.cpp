#include "platform/core/Preview.h"

#include <sys/stat.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/Dialogs.h"
#include "platform/core/LoadContext.h"
#include "platform/core/SysUtils.h"
#include "platform/core/Threads.h"

namespace {

// A 32-bit picture carries alpha when some alpha byte is not 0: bitmap
// files and everything drawn by a blit leave every one at 0, and those
// pictures are opaque.
bool CarriesAlpha(const TBitmap& bitmap) {
    if (bitmap.PixelFormat() != TPixelFormat::pf32bit) return false;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x)
            if (row[4 * x + 3] != 0) return true;
    }
    return false;
}

// For each of `from` source pixels along one side, the target pixel whose
// area holds its top-left corner; every target pixel gets at least one
// while to <= from.
std::vector<int32_t> TargetIndex(int32_t from, int32_t to) {
    std::vector<int32_t> index(static_cast<size_t>(from));
    for (int32_t i = 0; i < from; ++i) index[static_cast<size_t>(i)] = static_cast<int32_t>(int64_t{i} * to / from);
    return index;
}

// Writes source into target of dest (no larger on either side), each
// target pixel the rounded mean of the source pixels it covers. Each source
// pixel is first laid over backdrop: through its alpha byte when alpha is
// set, not at all where it has the bitmap's transparent colour. Each row
// read is charged to the load the drawing serves, where a cancel stops it.
void AverageInto(const TBitmap& source, bool alpha, TColor backdrop, TBitmap& dest, const TRect& target) {
    const int32_t sw = source.Width(), sh = source.Height(), tw = target.Width(), th = target.Height();
    const std::vector<int32_t> column = TargetIndex(sw, tw), row = TargetIndex(sh, th);
    std::vector<uint32_t> columnCount(static_cast<size_t>(tw), 0);
    for (int32_t c : column) ++columnCount[static_cast<size_t>(c)];
    const TColor back = ColorToRGB(backdrop);
    const uint32_t under[3] = {GetBValue(back), GetGValue(back), GetRValue(back)};
    const int64_t key = source.Transparent() ? int64_t{ColorToRGB(source.TransparentColor()) & 0xFFFFFF} : -1;
    // Rows of the other formats are read through a one-row 32-bit copy.
    const bool direct = source.PixelFormat() == TPixelFormat::pf32bit || source.PixelFormat() == TPixelFormat::pfDevice;
    TBitmap line;
    if (!direct) {
        line.SetPixelFormat(TPixelFormat::pf32bit);
        line.SetSize(sw, 1);
    }
    std::vector<uint64_t> sums(3 * static_cast<size_t>(tw), 0);
    uint32_t rows = 0;
    for (int32_t y = 0; y < sh; ++y) {
        ChargeWork(TWork::wkRowBytes, 4 * uint64_t(sw));
        const uint8_t* p = direct ? source.ScanLine(y) : nullptr;
        if (!direct) {
            line.Canvas().StretchBlt(Rect(0, 0, sw, 1), source, Rect(0, y, sw, y + 1));
            p = line.ScanLine(0);
        }
        for (int32_t x = 0; x < sw; ++x, p += 4) {
            uint32_t a = alpha ? p[3] : 255;
            if (key >= 0 && RGB(p[2], p[1], p[0]) == key) a = 0;
            uint64_t* sum = &sums[3 * static_cast<size_t>(column[static_cast<size_t>(x)])];
            for (int c = 0; c < 3; ++c) sum[c] += (p[c] * a + under[c] * (255 - a) + 127) / 255;
        }
        ++rows;
        const int32_t ty = row[static_cast<size_t>(y)];
        if (y + 1 < sh && row[static_cast<size_t>(y) + 1] == ty) continue;
        uint8_t* out = dest.ScanLine(target.Top + ty) + 4 * static_cast<size_t>(target.Left);
        for (int32_t x = 0; x < tw; ++x, out += 4) {
            const uint64_t count = uint64_t{columnCount[static_cast<size_t>(x)]} * rows;
            for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((sums[3 * size_t(x) + c] + count / 2) / count);
            out[3] = 0;
        }
        std::fill(sums.begin(), sums.end(), 0);
        rows = 0;
    }
}

// Draws g into the whole of pane over backdrop; own is scratch for
// pictures that draw themselves at their own size first.
void DrawPreview(TGraphic* g, TColor backdrop, TBitmap& pane, TBitmap& own) {
    const int32_t width = pane.Width(), height = pane.Height();
    pane.Canvas().Brush.Color = backdrop;
    pane.Canvas().FillRect(Rect(0, 0, width, height));
    if (g == nullptr || g->Empty() || pane.Empty()) return;
    // Fitted by width, or by height when that is the tighter side.
    int64_t w = width, h = int64_t(g->Height()) * width / std::max(g->Width(), 1);
    if (h > height) {
        h = height;
        w = int64_t(g->Width()) * height / std::max(g->Height(), 1);
    }
    w = std::max<int64_t>(w, 1);
    h = std::max<int64_t>(h, 1);
    const TRect target = Bounds(static_cast<int32_t>((width - w) / 2), static_cast<int32_t>((height - h) / 2),
                                static_cast<int32_t>(w), static_cast<int32_t>(h));
    const bool shrink = g->Width() > target.Width() || g->Height() > target.Height();
    const auto* bitmap = dynamic_cast<const TBitmap*>(g);
    const bool alpha = bitmap != nullptr && CarriesAlpha(*bitmap);
    if (!shrink && !alpha) {
        pane.Canvas().StretchDraw(target, *g);
        return;
    }
    if (bitmap == nullptr) {
        // Pictures that draw themselves (animations, metafiles, icons) are
        // drawn at their own size over the backdrop, then shrunk.
        own.SetPixelFormat(TPixelFormat::pf32bit);
        own.SetSize(g->Width(), g->Height());
        own.Canvas().Brush.Color = backdrop;
        own.Canvas().FillRect(Rect(0, 0, own.Width(), own.Height()));
        own.Canvas().Draw(0, 0, *g);
        bitmap = &own;
    }
    if (shrink) {
        AverageInto(*bitmap, alpha, backdrop, pane, target);
        return;
    }
    // A small picture with alpha: laid over the backdrop, then stretched.
    own.SetPixelFormat(TPixelFormat::pf32bit);
    own.SetSize(g->Width(), g->Height());
    AverageInto(*bitmap, true, backdrop, own, Rect(0, 0, own.Width(), own.Height()));
    pane.Canvas().StretchDraw(target, own);
}

// Only regular files are read: opening a FIFO waits for a writer, and
// reading a device may wait for good, where no charge can stop the read.
void RefuseAllButFiles(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0)
        throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName.c_str(), std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        throw EFOpenError(Format("Cannot open file \"%s\". It is not a regular file", fileName.c_str()));
}

// The reader's scratch came from its thread's heap arena, which keeps what
// is freed for the next allocation there: given back now, it does not stay
// with the program once the dialog has closed.
void GiveBackFreeHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace

// What a read hands to the window thread: a still picture drawn into the
// pane, or an animation to play, or why there is neither; and the read's
// warnings, told only if it is shown.
struct TPreviewOutcome {
    std::unique_ptr<TBitmap> pane;
    std::unique_ptr<TPicture> animation;
    TPoint size;
    std::exception_ptr error;
    uint64_t load = 0;
    std::vector<std::string> warnings;
};

// One preview's reader: the slot for the latest request and the read under
// way, shared by the preview (window thread) and its thread.
struct TPreviewReader {
    TPreviewReader(int32_t width, int32_t height, TColor backdrop, TPicturePreview* owner)
        : width(width), height(height), backdrop(backdrop), owner(owner) {}

    // The latest request takes the slot, and the read under way stops.
    void Request(const std::string& fileName, uint64_t number) {
        {
            std::lock_guard lock(mutex);
            slot = {fileName, number};
            if (running != nullptr) running->Cancel();
        }
        wake.notify_one();
    }
    void Cancel() {
        std::lock_guard lock(mutex);
        slot.reset();
        if (running != nullptr) running->Cancel();
    }
    // The thread ends once the read under way has stopped.
    void Close() {
        {
            std::lock_guard lock(mutex);
            closing = true;
            slot.reset();
            if (running != nullptr) running->Cancel();
        }
        wake.notify_one();
    }
    bool Closing() {
        std::lock_guard lock(mutex);
        return closing;
    }

    // The thread's run: one request at a time, each outcome handed to the
    // window thread, where the preview takes it if it is still the latest.
    void Serve(TThread& thread) {
        for (;;) {
            std::string fileName;
            uint64_t number = 0;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || slot.has_value(); });
                if (closing) return;
                fileName = std::move(slot->fileName);
                number = slot->number;
                slot.reset();
            }
            TPreviewOutcome outcome = Read(fileName);
            thread.Synchronize([&] { Deliver(number, outcome); });
            // What the window thread did not take goes here, at once.
            outcome = {};
            GiveBackFreeHeap();
        }
    }

    TPreviewOutcome Read(const std::string& fileName) {
        TPreviewOutcome out;
        TLoadContext load;
        out.load = load.Number();
        std::mutex warned;  // a load's row workers may warn too
        load.OnWarning = [&](const std::string& text) {
            std::lock_guard lock(warned);
            out.warnings.push_back(text);
        };
        {
            std::lock_guard lock(mutex);
            running = &load;
            if (closing || slot) load.Cancel();  // superseded before it began
        }
        try {
            TLoadScope scope(&load);
            RefuseAllButFiles(fileName);
            auto picture = std::make_unique<TPicture>();
            // Progress reports are stop points too, for readers that make them.
            picture->OnProgress = [&load](TObject*, TProgressStage stage, uint8_t, bool, const TRect&,
                                          const std::string&) {
                if (stage == TProgressStage::psRunning) load.CheckCancel();
            };
            picture->LoadFromFile(fileName);
            picture->OnProgress = nullptr;
            TGraphic* g = picture->Graphic();
            out.size = {g->Width(), g->Height()};
            if (g->Animated()) {
                out.animation = std::move(picture);
            } else {
                // Drawing into the pane is the preview's work, not the
                // file's: past the file's budget, stopped by a cancel alone.
                load.SetBudget({UINT64_MAX, UINT64_MAX});
                auto pane = std::make_unique<TBitmap>();
                pane->SetPixelFormat(TPixelFormat::pf32bit);
                pane->SetSize(width, height);
                TBitmap own;
                DrawPreview(g, backdrop, *pane, own);
                out.pane = std::move(pane);
            }
        } catch (...) {
            out.error = std::current_exception();
        }
        std::lock_guard lock(mutex);
        running = nullptr;
        return out;
    }

    // On the window thread; nothing once the preview or the application
    // (WaitForPreviewReads) has let the reader go.
    void Deliver(uint64_t number, TPreviewOutcome& outcome) {
        if (owner == nullptr || Closing()) return;
        try {
            owner->Take(number, outcome);
        } catch (...) {
            HandleApplicationException(std::current_exception());
        }
    }

    const int32_t width, height;
    const TColor backdrop;
    TPicturePreview* owner;  // window thread only; nullptr once the preview has gone

    struct TSlot {
        std::string fileName;
        uint64_t number;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<TSlot> slot;
    TLoadContext* running = nullptr;
    bool closing = false;
};

namespace {

class TPreviewThread final : public TThread {
public:
    explicit TPreviewThread(std::shared_ptr<TPreviewReader> reader) : reader_(std::move(reader)) {}
    // Waits here, while the reader the run uses is still there (the base's
    // destructor would wait after it had gone).
    ~TPreviewThread() override {
        reader_->Close();
        WaitFor();
    }
    TPreviewReader& Reader() { return *reader_; }

protected:
    void Execute() override { reader_->Serve(*this); }

private:
    std::shared_ptr<TPreviewReader> reader_;
};

// Every reader's thread, kept until it is joined: once it has ended (looked
// for whenever another starts) or at the application's end. A preview that
// goes does not wait for its thread, which ends once its read has stopped.
class TReaderThreads {
public:
    void Start(const std::shared_ptr<TPreviewReader>& reader) {
        std::vector<std::unique_ptr<TPreviewThread>> ended;
        {
            std::lock_guard lock(mutex_);
            const auto over =
                std::stable_partition(threads_.begin(), threads_.end(), [](const auto& t) { return !t->Finished(); });
            std::move(over, threads_.end(), std::back_inserter(ended));
            threads_.erase(over, threads_.end());
        }
        ended.clear();  // they have only to return
        auto thread = std::make_unique<TPreviewThread>(reader);
        thread->Resume();
        std::lock_guard lock(mutex_);
        threads_.push_back(std::move(thread));
    }

    void WaitForAll() {
        std::vector<std::unique_ptr<TPreviewThread>> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(threads_);
        }
        for (auto& t : all) t->Reader().Close();
        all.clear();  // each waits for its thread, running queued steps meanwhile
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<TPreviewThread>> threads_;
};

TReaderThreads& ReaderThreads() {
    static TReaderThreads* threads = new TReaderThreads;  // used until the last preview goes
    return *threads;
}

}  // namespace

void WaitForPreviewReads() { ReaderThreads().WaitForAll(); }

TPicturePreview::TPicturePreview(int32_t width, int32_t height, TColor backdrop) : backdrop_(backdrop) {
    bitmap_.SetPixelFormat(TPixelFormat::pf32bit);
    bitmap_.SetSize(std::max(width, 0), std::max(height, 0));
}

TPicturePreview::~TPicturePreview() {
    if (!reader_) return;
    reader_->owner = nullptr;
    reader_->Close();
}

void TPicturePreview::Clear() {
    ++request_;
    reading_ = false;
    if (reader_) reader_->Cancel();
    picture_.reset();
    own_.ReleaseImage();
    still_ = false;
    size_ = {};
}

void TPicturePreview::Show(std::unique_ptr<TPicture> picture) {
    picture->OnChange = [this](TObject*) {
        if (OnChange) OnChange();
    };
    picture_ = std::move(picture);
}

void TPicturePreview::Select(const std::string& fileName) {
    Clear();
    if (fileName.empty()) return;
    auto picture = std::make_unique<TPicture>();
    picture->LoadFromFile(fileName);
    size_ = {picture->Width(), picture->Height()};
    Show(std::move(picture));
}

void TPicturePreview::SelectInBackground(const std::string& fileName) {
    Clear();
    if (fileName.empty()) return;
    if (!reader_ || reader_->Closing()) {
        auto reader = std::make_shared<TPreviewReader>(bitmap_.Width(), bitmap_.Height(), backdrop_, this);
        ReaderThreads().Start(reader);
        reader_ = std::move(reader);
    }
    reader_->Request(fileName, request_);
    reading_ = true;
}

void TPicturePreview::Take(uint64_t request, TPreviewOutcome& outcome) {
    if (request != request_ || !reading_) return;
    reading_ = false;
    if (!outcome.error) {
        size_ = outcome.size;
        if (outcome.animation) {
            Show(std::move(outcome.animation));
        } else {
            bitmap_.Assign(outcome.pane.get());
            still_ = true;
        }
    }
    const uint64_t load = outcome.load;
    const std::vector<std::string> warnings = std::move(outcome.warnings);
    if (OnLoaded) OnLoaded(outcome.error);  // may end this preview
    // Told once the picture stands in the pane, as a load on this thread
    // would have told them.
    for (const std::string& text : warnings) PictureWarning(load, text);
}

const TBitmap& TPicturePreview::Render() {
    if (!still_) DrawPreview(picture_ ? picture_->Graphic() : nullptr, backdrop_, bitmap_, own_);
    return bitmap_;
}

std::unique_ptr<TBitmap> PreviewBitmap(const std::string& fileName, int32_t width, int32_t height, TColor backdrop,
                                       TPoint* pictureSize) {
    TPicturePreview preview(width, height, backdrop);
    preview.Select(fileName);
    if (pictureSize != nullptr) *pictureSize = preview.PictureSize();
    auto bmp = std::make_unique<TBitmap>();
    bmp->Assign(&preview.Render());
    return bmp;
}

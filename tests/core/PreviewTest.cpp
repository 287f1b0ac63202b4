// The preview's reader without a window system: one read at a time, the
// latest selection taking the slot and stopping the read under way, what a
// read leaves behind, and files that must never be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Dialogs.h"
#include "platform/core/LoadContext.h"
#include "platform/core/Preview.h"
#include "platform/core/Threads.h"
#include "tests/TestRegistry.h"

namespace {

// ".gatepic" files hold a byte n. A load of one warns "warning n", then
// waits until gate n opens or its load is cancelled, charges a row (where a
// cancelled load stops) and gives a (10 + n) x 5 picture.
struct TGates {
    std::mutex mutex;
    std::condition_variable changed;
    bool started[3] = {}, opened[3] = {}, cancelled[3] = {};
    int reading = 0, mostReading = 0;
};
TGates* gates = nullptr;

std::string Scratch(const std::string& name) {
    return ::testing::TempDir() + "/preview-" + std::to_string(::getpid()) + "-" + name;
}

class TGateGraphic : public TBitmap {
    QUILLARC_DECLARE_GRAPHIC(TGateGraphic)
public:
    void LoadFromStream(TStream& stream) override {
        uint8_t n = 0;
        stream.ReadBuffer(&n, 1);
        CurrentLoad()->Warn("warning " + std::to_string(n));
        {
            std::unique_lock lock(gates->mutex);
            gates->started[n] = true;
            gates->mostReading = std::max(gates->mostReading, ++gates->reading);
            gates->changed.notify_all();
            // A cancel comes as a flag, not a notice: looked at now and then.
            while (!gates->opened[n] && !CurrentLoad()->Cancelled())
                gates->changed.wait_for(lock, std::chrono::milliseconds(1));
            gates->cancelled[n] = CurrentLoad()->Cancelled();
            --gates->reading;
        }
        ChargeWork(TWork::wkRowBytes, 1);
        SetSize(10 + n, 5);
    }
};
QUILLARC_DEFINE_GRAPHIC(TGateGraphic, TBitmap)

class PreviewReader : public ::testing::Test {
protected:
    void SetUp() override {
        gates = &gates_;
        TPicture::RegisterFileFormat("gatepic", "Gate", TGateGraphic::StaticClass());
        for (uint8_t n = 0; n < 3; ++n) TFileStream(File(n), fmCreate).WriteBuffer(&n, 1);
        previousWarnings_ = SetPictureWarningHandler([this](uint64_t, const std::string& text) {
            std::lock_guard lock(warningsMutex_);
            warnings_.push_back({text, IsMainThread()});
        });
    }
    void TearDown() override {
        Open(0), Open(1), Open(2);
        WaitForPreviewReads();
        while (CheckSynchronize()) {
        }
        SetPictureWarningHandler(previousWarnings_);
        gates = nullptr;
        for (int n = 0; n < 3; ++n) ::unlink(File(n).c_str());
    }

    // Named for this process: ctest runs tests side by side.
    static std::string File(int n) { return Scratch("gate" + std::to_string(n) + ".gatepic"); }
    void Open(int n) {
        std::lock_guard lock(gates_.mutex);
        gates_.opened[n] = true;
        gates_.changed.notify_all();
    }
    void WaitStarted(int n) {
        std::unique_lock lock(gates_.mutex);
        gates_.changed.wait(lock, [&] { return gates_.started[n]; });
    }
    // Runs the window thread's queued steps until done holds; false after
    // 20 s without, which only a stuck reader takes.
    static bool PumpUntil(const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) return false;
            CheckSynchronize(5);
        }
        return true;
    }

    struct TWarning {
        std::string text;
        bool onWindowThread;
    };
    std::vector<TWarning> Warnings() {
        std::lock_guard lock(warningsMutex_);
        return warnings_;
    }

    testpics::RegistryGuard registry_;
    TGates gates_;

private:
    TPictureWarningHandler previousWarnings_;
    std::mutex warningsMutex_;
    std::vector<TWarning> warnings_;
};

TEST_F(PreviewReader, TheLatestSelectionStopsTheReadUnderWayAndTakesTheSlot) {
    TPicturePreview preview(40, 40, clLime);
    std::vector<bool> loaded;
    preview.OnLoaded = [&](std::exception_ptr error) { loaded.push_back(error == nullptr); };
    preview.SelectInBackground(File(0));
    WaitStarted(0);
    preview.SelectInBackground(File(1));  // replaced in the slot before it begins
    preview.SelectInBackground(File(2));
    Open(2);
    ASSERT_TRUE(PumpUntil([&] { return !preview.Reading(); }));
    EXPECT_EQ(loaded, std::vector<bool>{true});
    EXPECT_EQ(preview.PictureSize().X, 12);
    std::lock_guard lock(gates_.mutex);
    EXPECT_TRUE(gates_.cancelled[0]);  // gate 0 never opened
    EXPECT_FALSE(gates_.started[1]);
    EXPECT_EQ(gates_.mostReading, 1);
}

// The abandoned read warns before it stops: its warning is never told; the
// shown read's is, on the window thread, after its picture is in.
TEST_F(PreviewReader, OnlyTheShownReadsWarningsAreToldOnTheWindowThread) {
    TPicturePreview preview(40, 40, clLime);
    bool inBeforeWarning = false;
    preview.OnLoaded = [&](std::exception_ptr) { inBeforeWarning = Warnings().empty(); };
    preview.SelectInBackground(File(0));
    WaitStarted(0);
    preview.SelectInBackground(File(1));
    Open(1);
    ASSERT_TRUE(PumpUntil([&] { return !preview.Reading(); }));
    WaitForPreviewReads();  // the abandoned read is over too
    while (CheckSynchronize()) {
    }
    const std::vector<TWarning> told = Warnings();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text, "warning 1");
    EXPECT_TRUE(told[0].onWindowThread);
    EXPECT_TRUE(inBeforeWarning);
}

TEST_F(PreviewReader, AnEmptySelectionStopsTheReadAndClearsThePane) {
    TPicturePreview preview(40, 40, clLime);
    int loads = 0;
    preview.OnLoaded = [&](std::exception_ptr) { ++loads; };
    preview.SelectInBackground(File(0));
    WaitStarted(0);
    preview.SelectInBackground("");
    EXPECT_FALSE(preview.Reading());
    WaitForPreviewReads();
    while (CheckSynchronize()) {
    }
    EXPECT_EQ(loads, 0);
    EXPECT_FALSE(preview.HasPicture());
    EXPECT_TRUE(gates_.cancelled[0]);
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(PreviewReader, AThreadThatCannotStartIsAFailedPreviewNotAReadingOne) {
    TPicturePreview preview(40, 40, clLime);
    RefuseThreadStarts(true);
    EXPECT_THROW(preview.SelectInBackground(File(0)), EThread);
    RefuseThreadStarts(false);
    EXPECT_FALSE(preview.Reading());
    Open(0);
    preview.SelectInBackground(File(0));  // tried again with the next selection
    ASSERT_TRUE(PumpUntil([&] { return !preview.Reading(); }));
    EXPECT_EQ(preview.PictureSize().X, 10);
}

// Opening a FIFO for reading waits for a writer: the reader must not.
// A helper opens it for writing whenever someone reads, so that a reader
// that did is seen and let go instead of hanging the test.
TEST_F(PreviewReader, AFifoIsNeverOpened) {
    const std::string fifo = Scratch("fifo.gatepic");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false}, opened{false};
    std::thread writer([&] {
        while (!done.load()) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                opened.store(true);
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    TPicturePreview preview(40, 40, clLime);
    std::string reason;
    preview.OnLoaded = [&](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const Exception& e) {
            reason = e.Message();
        }
    };
    preview.SelectInBackground(fifo);
    EXPECT_TRUE(PumpUntil([&] { return !preview.Reading(); }));
    done.store(true);
    writer.join();
    ::unlink(fifo.c_str());
    EXPECT_FALSE(opened.load());
    EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
}

// A still picture is drawn into the pane on the reader's thread; once the
// read is over, the pane is all that is held of it.
TEST(PreviewMemory, AStillPictureLeavesOnlyItsPane) {
    testpics::RegistryGuard registry;
    const std::string file = Scratch("large.bmp");
    {
        TBitmap large;
        large.SetPixelFormat(TPixelFormat::pf24bit);
        large.SetSize(3000, 2000);
        large.SaveToFile(file);
    }
    WaitForPreviewReads();
    pixmem::ResetPeakBytes();
    const size_t before = pixmem::PeakBytes();
    TPicturePreview preview(100, 100, clLime);
    preview.SelectInBackground(file);
    const auto start = std::chrono::steady_clock::now();
    while (preview.Reading() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        CheckSynchronize(5);
    ASSERT_TRUE(preview.HasPicture());
    EXPECT_EQ(preview.PictureSize().X, 3000);
    WaitForPreviewReads();
    pixmem::ResetPeakBytes();
    EXPECT_LE(pixmem::PeakBytes(), before + 100 * 100 * 4);
    ::unlink(file.c_str());
    EXPECT_EQ(preview.Render().Pixel(50, 1), clLime);  // fitted by width: 67 rows high, centred
    EXPECT_EQ(preview.Render().Pixel(50, 50), clBlack);
}

}  // namespace

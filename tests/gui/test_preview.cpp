// The open dialog's preview: a picture file read through the picture
// registry and drawn into the preview's own area over a fixed backdrop; an
// animated GIF plays there until another file is chosen or the dialog
// closes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <mutex>

#include "gif/GIFPicture.h"
#include "platform/core/LoadContext.h"
#include "platform/core/Threads.h"
#include "platform/forms/Desktop.h"
#include "tests/TestRegistry.h"
#include "tests/rasterformats/RasterFiles.h"
#include "tests/gui/test_mainform_support.h"

namespace {
const std::string kGenerated = std::string(QUILLARC_GENERATED_DATA) + "/gif";
}

TEST(OpenPreview, TransparentGifShowsTheBackdropThroughItsTransparentColour) {
    testpics::CodecsRegistered codecs;
    const std::string file = kGenerated + "/im_transparent.gif";
    TGIFPicture gif;
    gif.LoadFromFile(file);
    TGIFSubImage* frame = gif.Images()[0];
    ASSERT_EQ(frame->FrameRect(), Rect(0, 0, 73, 77));
    ASSERT_TRUE(frame->Transparent());
    const uint8_t transparent = frame->GraphicControlExtension()->TransparentIndex();
    const TGIFColorMap& map = frame->EffectiveColorMap();

    TPoint size;
    const auto preview = PreviewBitmap(file, 200, 200, clLime, &size);
    EXPECT_EQ(size.X, 73);
    EXPECT_EQ(size.Y, 77);
    ASSERT_EQ(preview->Width(), 200);
    // Fitted by height: 189 x 200, centred at x = 5; the sides show the
    // backdrop, and so does every pixel whose source pixel is transparent.
    int seen = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            TColor want = clLime;
            if (x >= 5 && x < 194) {
                // The platform's nearest-neighbour stretch: a pixel's centre mapped back.
                const int sx = ((2 * (x - 5) + 1) * 73) / (2 * 189), sy = ((2 * y + 1) * 77) / (2 * 200);
                const uint8_t index = frame->PixelAt(sx, sy);
                if (index != transparent) want = map.ColorOrFirst(index);
                seen += index == transparent;
            }
            ASSERT_EQ(preview->Pixel(x, y), want) << x << ", " << y;
        }
    }
    EXPECT_GT(seen, 100);
}

TEST(OpenPreview, UnreadableFilesRaiseTheReadersException) {
    testpics::CodecsRegistered codecs;
    EXPECT_THROW(PreviewBitmap(std::string(QUILLARC_TEST_DATA) + "/gif/hostile/bad_signature.gif", 50, 50, clWhite),
                 GIFException);
}

namespace {

const std::string kAnimations = std::string(QUILLARC_GENERATED_DATA) + "/gifanim/";

// Runs the window loop for ms milliseconds.
void RunLoop(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the window loop until done() holds; false after 20 s without it,
// which only a stuck painter takes on a loaded machine.
bool RunLoopUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QImage Shown(QLabel* label) { return label->pixmap().toImage(); }

// A click on file in the dialog's list, after going to its folder.
void Click(QFileDialog& dialog, const std::string& file) {
    const QFileInfo info(QString::fromStdString(file));
    if (dialog.directory() != info.absoluteDir()) dialog.setDirectory(info.absoluteDir());
    auto* list = dialog.findChild<QAbstractItemView*>("listView");
    auto* model = dialog.findChild<QFileSystemModel*>();
    list->selectionModel()->setCurrentIndex(model->index(info.absoluteFilePath()),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

}  // namespace

TEST(OpenPreview, AnimatedGifPlaysUntilAnotherFileIsSelected) {
    windows_test::EnsureApplication();
    testpics::CodecsRegistered codecs;
    TPicturePreview preview(120, 90, clLime);
    int changes = 0;
    preview.OnChange = [&changes] { ++changes; };
    preview.Select(kAnimations + "disposal2.gif");
    const std::vector<uint8_t> first(preview.Render().ScanLine(0), preview.Render().ScanLine(0) + 120 * 90 * 4);
    // The painter's steps reach the window loop by themselves.
    EXPECT_TRUE(RunLoopUntil([&] {
        return changes > 1 && std::memcmp(first.data(), preview.Render().ScanLine(0), first.size()) != 0;
    }));
    preview.Select("");
    changes = 0;
    RunLoop(200);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(CheckSynchronize());
}

TEST(OpenPreview, TheOpenDialogPlaysAnimationsAndSurvivesSwitchingAndClosing) {
    windows_test::EnsureApplication();
    testpics::CodecsRegistered codecs;
    auto desktop = CreateQtDesktop();
    const std::vector<std::string> files = {kAnimations + "mixed.gif", kAnimations + "disposal3.gif",
                                            kGenerated + "/im_transparent.gif", kAnimations + "delays.gif"};
    bool changed = false;
    int rounds = 0;
    for (int round = 0; round < 50; ++round) {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* preview = dialog->findChild<QLabel*>("preview");
            ASSERT_NE(preview, nullptr);
            if (round == 0) {
                Click(*dialog, files[0]);
                RunLoopUntil([&] { return !Shown(preview).isNull(); });
                const QImage before = Shown(preview);
                changed = RunLoopUntil([&] { return Shown(preview) != before; });
            }
            for (int i = 0; i < 4; ++i) {
                Click(*dialog, files[(round + i) % files.size()]);
                RunLoop(round % 5);
            }
            ++rounds;
            dialog->reject();
        });
        std::string name;
        EXPECT_FALSE(desktop->OpenPictureDialog("GIF|*.gif", name));
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(rounds, 50);
    RunLoop(50);
    EXPECT_FALSE(CheckSynchronize());
}

TEST(OpenPreview, PicturesWithAlphaAreLaidOverTheBackdrop) {
    testpics::CodecsRegistered codecs;
    const uint8_t under[3] = {0x20, 0x90, 0xF0};
    for (const char* file : {"png/im-rgba.png", "sgi/im-rgba-RLE.sgi", "psd/im-rgba-rle-8.psd",
                             "tiff/im-rgba-packbits-mm.tif", "rla/matte.rla"}) {
        const std::string path = std::string(QUILLARC_GENERATED_DATA) + "/" + file;
        const rastertest::Rgba ref = rastertest::ReadPam(path.substr(0, path.rfind('.')) + ".pam");
        const auto preview = PreviewBitmap(path, ref.width, ref.height, RGB(under[0], under[1], under[2]));
        int seeThrough = 0, wrong = 0;
        for (int32_t i = 0; i < ref.width * ref.height; ++i) {
            const uint8_t* p = &ref.pixels[4 * size_t(i)];
            uint8_t want[3];
            for (int c = 0; c < 3; ++c) want[c] = static_cast<uint8_t>((p[c] * p[3] + under[c] * (255 - p[3]) + 127) / 255);
            seeThrough += p[3] < 255;
            wrong += preview->Pixel(i % ref.width, i / ref.width) != RGB(want[0], want[1], want[2]);
        }
        EXPECT_GT(seeThrough, 0) << file;
        EXPECT_EQ(wrong, 0) << file;
    }
}

TEST(OpenPreview, ShrinkingAveragesThePixelsEachPreviewPixelCovers) {
    testpics::CodecsRegistered codecs;
    // A one-bit checkerboard, as fax pages are made of (point sampling shows
    // specks), and white columns between transparent ones, in 32 bits.
    TBitmap board, half;
    board.SetPixelFormat(TPixelFormat::pf1bit);
    board.SetSize(400, 300);
    half.SetPixelFormat(TPixelFormat::pf32bit);
    half.SetSize(64, 64);
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 400; ++x) board.SetPixel(x, y, (x + y) % 2 ? clWhite : clBlack);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) std::memset(half.ScanLine(y) + 4 * x, x % 2 ? 0 : 255, 4);
    const std::string dir = ::testing::TempDir();
    board.SaveToFile(dir + "/board.bmp");
    half.SaveToFile(dir + "/half.bmp");
    const struct {
        const char* file;
        int32_t pane;
        TRect area;  // the picture's place in the pane
        TColor inside;
    } cases[] = {
        {"board.bmp", 100, Rect(0, 12, 100, 87), RGB(128, 128, 128)},
        {"half.bmp", 32, Rect(0, 0, 32, 32), RGB(128, 192, 255)},  // white and the backdrop, halves rounded up
    };
    for (const auto& c : cases) {
        const auto preview = PreviewBitmap(dir + "/" + c.file, c.pane, c.pane, RGB(0, 128, 255));
        for (int32_t y = 0; y < c.pane; ++y)
            for (int32_t x = 0; x < c.pane; ++x) {
                const bool in = x >= c.area.Left && x < c.area.Right && y >= c.area.Top && y < c.area.Bottom;
                ASSERT_EQ(preview->Pixel(x, y), in ? c.inside : RGB(0, 128, 255)) << c.file << " " << x << ", " << y;
            }
    }
}

// The dialog previews the file it opens on before anything is clicked, and
// says in the pane why a file cannot be shown.
TEST(OpenPreview, TheDialogShowsItsFirstFileAtOnceAndWhyAnotherCannotBeShown) {
    windows_test::EnsureApplication();
    testpics::CodecsRegistered codecs;
    const std::string damaged = std::string(QUILLARC_GENERATED_DATA) + "/png/d-crc-ihdr.png";
    std::string reason;
    try {
        TPicture().LoadFromFile(damaged);
    } catch (const Exception& e) {
        reason = e.Message();
    }
    ASSERT_FALSE(reason.empty());
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* preview = dialog->findChild<QLabel*>("preview");
        EXPECT_TRUE(RunLoopUntil([&] { return preview->toolTip() == "364 x 384"; }));
        EXPECT_FALSE(Shown(preview).isNull());
        Click(*dialog, damaged);
        EXPECT_TRUE(RunLoopUntil([&] { return !preview->text().isEmpty(); }));
        EXPECT_EQ(preview->text().toStdString(), "(no preview)\n\n" + reason);
        dialog->reject();
    });
    std::string name = QUILLARC_SAMPLE;
    EXPECT_FALSE(CreateQtDesktop()->OpenPictureDialog("All files|*.*", name));
}

namespace {

// ".slowpic" files hold a byte n: a load warns "slow n", then waits until
// gate n opens or the load is cancelled (one on the window thread would
// hang, so it is counted instead), then charges a row, where a cancelled
// read stops, and gives a (10 + n) x 5 picture.
std::mutex slowMutex;
std::condition_variable slowChanged;
bool started[3], opened[3], stopped[3];
int windowThreadLoads = 0;

class TSlowGraphic : public TBitmap {
    QUILLARC_DECLARE_GRAPHIC(TSlowGraphic)
public:
    void LoadFromStream(TStream& stream) override {
        uint8_t n = 0;
        stream.ReadBuffer(&n, 1);
        CurrentLoad()->Warn("slow " + std::to_string(n));
        std::unique_lock lock(slowMutex);
        started[n] = stopped[n] = true;
        slowChanged.notify_all();
        windowThreadLoads += IsMainThread();
        while (!opened[n] && !IsMainThread() && !CurrentLoad()->Cancelled())
            slowChanged.wait_for(lock, std::chrono::milliseconds(1));
        lock.unlock();
        ChargeWork(TWork::wkRowBytes, 1);
        stopped[n] = false;
        SetSize(10 + n, 5);
    }
};
QUILLARC_DEFINE_GRAPHIC(TSlowGraphic, TBitmap)

// Named for this process: ctest runs tests side by side.
std::string SlowFile(int n) {
    return ::testing::TempDir() + "/gate" + std::to_string(n) + "-" + std::to_string(::getpid()) + ".slowpic";
}
void Open(int n) {
    std::lock_guard lock(slowMutex);
    opened[n] = true;
    slowChanged.notify_all();
}
void WaitStarted(int n) {
    std::unique_lock lock(slowMutex);
    slowChanged.wait(lock, [&] { return started[n]; });
}

// Records the thread each message box comes on.
class TThreadNotingDesktop : public TScriptedDesktop {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        onWindowThread.push_back(IsMainThread());
        return TScriptedDesktop::MessageBox(text, caption, flags);
    }
    std::vector<bool> onWindowThread;
};

// The format and its files for one test, with message boxes answered by
// a script; at the end no read is left.
struct TSlowFiles {
    TSlowFiles() {
        windows_test::EnsureApplication();
        desktop = new TThreadNotingDesktop;
        previous = SetDesktop(std::unique_ptr<IDesktop>(desktop));
        TPicture::RegisterFileFormat("slowpic", "Slow", TSlowGraphic::StaticClass());
        for (uint8_t n = 0; n < 3; ++n) {
            started[n] = opened[n] = stopped[n] = false;
            TFileStream(SlowFile(n), fmCreate).WriteBuffer(&n, 1);
        }
    }
    ~TSlowFiles() {
        for (int n = 0; n < 3; ++n) Open(n);
        WaitForPreviewReads();
        QCoreApplication::processEvents();
        EXPECT_EQ(windowThreadLoads, 0);
        SetDesktop(std::move(previous));
    }
    testpics::RegistryGuard registry;
    TThreadNotingDesktop* desktop;
    std::unique_ptr<IDesktop> previous;
};

}  // namespace

TEST(OpenPreview, ASlowReadLeavesTheWindowLoopFreeAndANewerSelectionStopsIt) {
    TSlowFiles files;
    TPicturePreview preview(40, 40, clLime);
    int loaded = 0;
    preview.OnLoaded = [&](std::exception_ptr error) { loaded += error ? 100 : 1; };
    preview.SelectInBackground(SlowFile(0));
    WaitStarted(0);
    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    EXPECT_TRUE(RunLoopUntil([&] { return ran && preview.Reading(); }));
    preview.SelectInBackground(SlowFile(1));
    Open(1);  // gate 0 stays shut: the older read stops at its charge
    EXPECT_TRUE(RunLoopUntil([&] { return loaded == 1; }));
    WaitForPreviewReads();
    QCoreApplication::processEvents();
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(preview.PictureSize().X, 11);
    EXPECT_TRUE(stopped[0]);
}

TEST(OpenPreview, TheDialogClosesWhileAReadRuns) {
    TSlowFiles files;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        WaitStarted(0);  // the file it opens on
        EXPECT_TRUE(Shown(dialog->findChild<QLabel*>("preview")).isNull());
        dialog->reject();
    });
    std::string name = SlowFile(0);
    EXPECT_FALSE(CreateQtDesktop()->OpenPictureDialog("All files|*.*", name));
    WaitForPreviewReads();  // gate 0 never opened: the closed dialog's read stopped
    QCoreApplication::processEvents();
    EXPECT_TRUE(stopped[0]);
}

// A read abandoned after its warning tells nothing; the shown read's
// warning box comes on the window thread, after its picture.
TEST(OpenPreview, AReadsWarningsAreToldWithItsPictureOnly) {
    TSlowFiles files;
    TThreadNotingDesktop* desktop = files.desktop;
    TPicturePreview preview(40, 40, clLime);
    bool boxBeforePicture = false;
    preview.OnLoaded = [&](std::exception_ptr) { boxBeforePicture = !desktop->messageBoxes.empty(); };
    preview.SelectInBackground(SlowFile(0));
    WaitStarted(0);
    preview.SelectInBackground(SlowFile(2));
    Open(2);
    EXPECT_TRUE(RunLoopUntil([&] { return !preview.Reading(); }));
    WaitForPreviewReads();
    QCoreApplication::processEvents();
    EXPECT_EQ(preview.PictureSize().X, 12);
    ASSERT_EQ(desktop->messageBoxes.size(), 1u);
    EXPECT_EQ(desktop->messageBoxes[0].caption, "Warning");
    EXPECT_EQ(desktop->messageBoxes[0].text, "slow 2");
    EXPECT_EQ(desktop->onWindowThread, std::vector<bool>{true});
    EXPECT_FALSE(boxBeforePicture);
}

namespace {

// A folder of pictures of distinct sizes, told apart in the pane by its
// tooltip: a.bmp 10 x 20, b.bmp 30 x 40, and sub/c.bmp 50 x 60.
struct TPictureFolder {
    TPictureFolder() {
        windows_test::EnsureApplication();
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/sub");
        const struct {
            const char* name;
            int32_t width, height;
        } pictures[] = {{"a.bmp", 10, 20}, {"b.bmp", 30, 40}, {"sub/c.bmp", 50, 60}};
        for (const auto& p : pictures) {
            TBitmap bmp;
            bmp.SetPixelFormat(TPixelFormat::pf24bit);
            bmp.SetSize(p.width, p.height);
            bmp.SaveToFile(root + "/" + p.name);
        }
    }
    ~TPictureFolder() { std::filesystem::remove_all(root); }
    const std::string root =
        (std::filesystem::path(::testing::TempDir()) / ("preview-folder-" + std::to_string(::getpid()))).string();
};

// The open dialog on folder/a.bmp; step runs once it is up, with the
// dialog, its list and its name box. The dialog is cancelled after it.
void WithOpenDialog(const std::string& file,
                    const std::function<void(QFileDialog&, QLabel&, QAbstractItemView&, QLineEdit&)>& step) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* preview = dialog->findChild<QLabel*>("preview");
        auto* list = dialog->findChild<QAbstractItemView*>("listView");
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(preview && list && name);
        step(*dialog, *preview, *list, *name);
        ran = true;
        dialog->reject();
    });
    std::string chosen = file;
    CreateQtDesktop()->OpenPictureDialog("All files|*.*", chosen);
    EXPECT_TRUE(ran);
}

// Waits until the pane shows a picture of the size given, or nothing ("").
::testing::AssertionResult PaneShows(QLabel& preview, const QString& size) {
    if (RunLoopUntil([&] { return preview.toolTip() == size && Shown(&preview).isNull() == size.isEmpty(); }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the pane shows \"" << preview.toolTip().toStdString() << "\", not \""
                                         << size.toStdString() << "\"";
}

void Type(QWidget& widget, const QString& text, int key = 0) {
    widget.setFocus();
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(&widget, &press);
    }
    if (key != 0) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&widget, &press);
    }
}

}  // namespace

// With no thread to be had the pane says why, and the dialog goes on.
TEST(OpenPreview, AReaderThatCannotStartIsAMessageInThePane) {
    testpics::CodecsRegistered codecs;
    TPictureFolder folder;
    RefuseThreadStarts(true);
    std::string text;
    WithOpenDialog(folder.root + "/a.bmp", [&](QFileDialog&, QLabel& preview, QAbstractItemView&, QLineEdit&) {
        text = preview.text().toStdString();
    });
    RefuseThreadStarts(false);
    EXPECT_EQ(text.rfind("(no preview)\n\nCannot start a thread", 0), 0u) << text;
}

TEST(OpenPreviewFollows, AClickAndTheArrowKeys) {
    testpics::CodecsRegistered codecs;
    TPictureFolder folder;
    WithOpenDialog(folder.root + "/a.bmp",
                   [&](QFileDialog& dialog, QLabel& preview, QAbstractItemView& list, QLineEdit&) {
                       EXPECT_TRUE(PaneShows(preview, "10 x 20"));
                       Click(dialog, folder.root + "/b.bmp");
                       EXPECT_TRUE(PaneShows(preview, "30 x 40"));
                       list.setFocus();
                       QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
                       QApplication::sendEvent(&list, &up);
                       EXPECT_TRUE(PaneShows(preview, "10 x 20"));
                   });
}

// From a.bmp to b.bmp by typing its name, or by typing "b" and taking
// b.bmp from the completion list.
TEST(OpenPreviewFollows, ATypedNameAndTheCompletionList) {
    testpics::CodecsRegistered codecs;
    TPictureFolder folder;
    for (const bool completed : {false, true}) {
        WithOpenDialog(folder.root + "/a.bmp", [&](QFileDialog&, QLabel& preview, QAbstractItemView&, QLineEdit& name) {
            EXPECT_TRUE(PaneShows(preview, "10 x 20"));
            name.selectAll();
            Type(name, completed ? "b" : "b.bmp");
            if (completed) {
                QCompleter* completer = name.completer();
                ASSERT_NE(completer, nullptr);
                ASSERT_TRUE(RunLoopUntil([&] { return completer->completionCount() > 0; }));
                emit completer->activated(completer->currentCompletion());
                EXPECT_EQ(name.text().toStdString(), "b.bmp");
            }
            EXPECT_TRUE(PaneShows(preview, "30 x 40")) << (completed ? "completed" : "typed");
        });
    }
}

TEST(OpenPreviewFollows, AFolderChangeAndAnEmptySelection) {
    testpics::CodecsRegistered codecs;
    TPictureFolder folder;
    WithOpenDialog(folder.root + "/a.bmp",
                   [&](QFileDialog& dialog, QLabel& preview, QAbstractItemView& list, QLineEdit& name) {
                       EXPECT_TRUE(PaneShows(preview, "10 x 20"));
                       // A path typed and Return: the dialog goes into the folder, where
                       // nothing is selected.
                       name.selectAll();
                       Type(name, QString::fromStdString(folder.root + "/sub"), Qt::Key_Return);
                       EXPECT_EQ(dialog.directory().absolutePath().toStdString(), folder.root + "/sub");
                       EXPECT_TRUE(PaneShows(preview, ""));
                       Click(dialog, folder.root + "/sub/c.bmp");
                       EXPECT_TRUE(PaneShows(preview, "50 x 60"));
                       list.selectionModel()->clearSelection();
                       name.clear();
                       EXPECT_TRUE(PaneShows(preview, ""));
                   });
}

// The file dialogs: where they start, and that nothing a person can browse
// to holds the window thread. (That they leave the user's configuration
// alone is checked from outside, by tests/gui/no-settings.sh.)
TEST(FileDialogs, WithoutANameTheOpenDialogStartsInTheCurrentFolderNotWhereTheLastWasLeft) {
    windows_test::EnsureApplication();
    const std::string elsewhere =
        (std::filesystem::path(::testing::TempDir()) / ("dialog-elsewhere-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(elsewhere);
    std::string shown;
    WithOpenDialog(elsewhere + "/x.bmp", [&](QFileDialog& d, QLabel&, QAbstractItemView&, QLineEdit&) {
        shown = d.directory().absolutePath().toStdString();
    });
    EXPECT_EQ(shown, elsewhere);
    WithOpenDialog("", [&](QFileDialog& d, QLabel&, QAbstractItemView&, QLineEdit&) {
        shown = d.directory().absolutePath().toStdString();
    });
    EXPECT_EQ(shown, QDir::currentPath().toStdString());
    std::filesystem::remove_all(elsewhere);
}

// FIFOs named like a picture and like /proc/kmsg, and a file whose content
// is a PNG but whose name says nothing. A helper opens each FIFO for
// writing whenever someone reads it, so that a reader is seen and let go
// instead of hanging the test.
TEST(FileDialogs, TypesComeFromNamesAloneAndNoFifoIsOpened) {
    windows_test::EnsureApplication();
    testpics::CodecsRegistered codecs;
    const std::string dir =
        (std::filesystem::path(::testing::TempDir()) / ("dialog-fifos-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::vector<std::string> fifos = {dir + "/kmsg", dir + "/fifo.bmp"};
    for (const std::string& f : fifos) ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
    std::ofstream(dir + "/notes.qqq", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    {
        TBitmap bmp;
        bmp.SetSize(4, 4);
        bmp.SaveToFile(dir + "/pic.bmp");
    }
    std::atomic<bool> done{false}, opened{false};
    std::thread writer([&] {
        while (!done.load()) {
            for (const std::string& f : fifos) {
                const int fd = ::open(f.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened.store(true);
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QString unnamedType;
    WithOpenDialog(dir + "/pic.bmp", [&](QFileDialog& dialog, QLabel& pane, QAbstractItemView&, QLineEdit& box) {
        auto* model = dialog.findChild<QFileSystemModel*>();
        ASSERT_NE(model, nullptr);
        QLabel* preview = &pane;
        QLineEdit* name = &box;
        EXPECT_TRUE(RunLoopUntil([&] { return preview->toolTip() == "4 x 4"; }));
        // Each name typed: the dialog looks it up, and the pane follows.
        for (const char* typed : {"kmsg", "fifo.bmp", "notes.qqq"}) {
            name->setText(typed);
            EXPECT_TRUE(RunLoopUntil([&] { return preview->toolTip().isEmpty(); })) << typed;
        }
        // Every column of every entry, as the detail view shows them.
        const QModelIndex root = model->index(QString::fromStdString(dir));
        EXPECT_TRUE(RunLoopUntil(
            [&] { return !model->type(model->index(QString::fromStdString(dir + "/notes.qqq"))).isEmpty(); }));
        for (int row = 0; row < model->rowCount(root); ++row)
            for (int column = 0; column < model->columnCount(root); ++column)
                for (const int role : {Qt::DisplayRole, Qt::DecorationRole, Qt::ToolTipRole})
                    (void)model->data(model->index(row, column, root), role);
        unnamedType = model->type(model->index(QString::fromStdString(dir + "/notes.qqq")));
    });
    done.store(true);
    writer.join();
    EXPECT_FALSE(opened.load());
    EXPECT_FALSE(unnamedType.isEmpty());
    EXPECT_FALSE(unnamedType.contains("PNG")) << unnamedType.toStdString();
    std::filesystem::remove_all(dir);
}

// quillarc-open: the main window's "Open" as a person meets it, under any Qt
// platform (offscreen in scripts): the time from the chosen file name to
// both panes drawn, and the resident memory with the picture loaded; or the
// resident memory of a fresh start, after a batch run and with a small
// picture loaded after it.
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/Codecs.h"
#include "app/MainForm_s.h"
#include "app/About_Us_s.h"
#include "app/ViewForm_s.h"
#include "bench/bench_support.h"
#include "platform/core/PixelBuffer.h"
#include "platform/forms/Desktop.h"
#include "platform/forms/Forms.h"
#include "print/Print_Setup_s.h"
#include "professional/Setup_s.h"
#include "standard/Standard_s.h"

namespace {

// Printed on standard error after the message of any usage error that reaches main, so every wrong
// invocation ends with the full list of modes.
const char kUsage[] =
    "usage:\n"
    "  quillarc-open [--repeat N] PICTURE\n"
    "  quillarc-open --batch INPUT_FOLDER OUTPUT_FOLDER SMALL_PICTURE\n"
    "  quillarc-open --paints PICTURE\n"
    "  quillarc-open --preview PASSES PICTURE...\n"
    "\n"
    "The first opens PICTURE through the main window N times (default 1) and prints\n"
    "the time from the file name to both panes drawn and the resident memory with the\n"
    "picture loaded. The second prints the resident memory of a fresh start, after\n"
    "the Professional dialog's batch of INPUT_FOLDER and with SMALL_PICTURE opened\n"
    "after it (once the pixel pool has had time to give back what nobody uses). The\n"
    "third opens PICTURE and converts it with every effect of the Professional dialog\n"
    "and with each style of the Standard dialog, the source pane asking to be painted\n"
    "again after every paint, and prints the longest time between two of its paints.\n"
    "The fourth runs the open dialog over the pictures (several copies of one large\n"
    "picture): one selection, then one every 30 ms as a held arrow key makes them,\n"
    "with the time until the last one shows and the peak resident memory of each;\n"
    "then PASSES times a browse through all of them, the dialog closed, and the\n"
    "resident memory 5 s later against the level before.\n";

// Bytes to mebibytes for printing; 3145728 bytes gives 3.0.
double MiB(double bytes) { return bytes / (1024.0 * 1024.0); }

// Counts the paints of the two panes; while `gaps` is on, the source pane
// asks for another paint after each one, and the longest time between two
// of its paints is kept.
class TPaintCounter : public QObject {
public:
    // Paint events seen so far, index 0 for the source pane and 1 for the other; callers copy
    // these and wait until both have moved.
    int panes[2] = {0, 0};
    // Filled by TProgram with the two panes' widgets; each filtered object is matched against them
    // by pointer.
    QWidget* widgets[2] = {nullptr, nullptr};
    bool gaps = false;
    // Restarted at every source-pane paint while gaps is on, so elapsed() is always the time since
    // the latest one.
    QElapsedTimer sinceLast;
    // In milliseconds; LongestGap turns it into seconds.
    qint64 longestGap = 0;

    // Always returns false, so counting never stops a paint from reaching the pane.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        for (int i = 0; i < 2; ++i)
            if (object == widgets[i]) ++panes[i];
        if (gaps && object == widgets[0]) {
            if (sinceLast.isValid()) longestGap = std::max(longestGap, sinceLast.elapsed());
            sinceLast.restart();
            // Asking for a new paint from inside each paint keeps paints coming whenever the event
            // loop runs, so a long gap marks a stretch in which the loop could not paint.
            widgets[0]->update();
        }
        return false;
    }
};

// Processes events until both panes have painted since `before`; false
// after ten seconds without.
bool WaitForPanes(const TPaintCounter& counter, const int (&before)[2]) {
    QElapsedTimer clock;
    clock.start();
    // The loop goes on while either count is unchanged, so it ends only when both panes have
    // painted at least once since the copy.
    while (counter.panes[0] == before[0] || counter.panes[1] == before[1]) {
        if (clock.elapsed() > 10000) return false;
        // Each round handles events for at most 5 ms, so the ten-second limit is checked often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Lets time pass with the event loop running, as a person's pause would.
void Idle(double seconds) {
    QElapsedTimer clock;
    clock.start();
    // Each round handles events for up to 20 ms and then sleeps 20 ms, so timers and queued work
    // still run during the pause while the process mostly sleeps.
    while (clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Builds the program's forms as the application does at start, with a scripted desktop that
// answers dialogs, and waits until the main window has drawn both panes.
struct TProgram {
    TScriptedDesktop* desktop = nullptr;
    TPaintCounter counter;

    TProgram() {
        // Ownership passes to SetDesktop; the raw pointer is kept so the benchmark can queue
        // answers and read messages later.
        auto scripted = std::make_unique<TScriptedDesktop>();
        desktop = scripted.get();
        SetDesktop(std::move(scripted));
        Application->CreateForm(MainForm, "MainForm");
        Application->CreateForm(Setup_For_Color_Sketch, "Setup_For_Color_Sketch");
        Application->CreateForm(ViewForm, "ViewForm");
        Application->CreateForm(About_Us, "About_Us");
        Application->CreateForm(Standard, "Standard");
        Application->CreateForm(Print_Setup, "Print_Setup");
        // The filter is installed before Show, so the first paints of the panes are counted too.
        counter.widgets[0] = MainForm->Image1->Widget();
        counter.widgets[1] = MainForm->Image2->Widget();
        for (QWidget* w : counter.widgets) w->installEventFilter(&counter);
        const int before[2] = {counter.panes[0], counter.panes[1]};
        MainForm->Show();
        if (!WaitForPanes(counter, before)) bench::Fail("the main window never painted its panes");
    }

    // Seconds from the open dialog's answer to both panes drawn.
    double Open(const std::string& fileName) {
        // The answer is queued before the click, because the click asks the desktop for a file
        // name at once.
        desktop->openAnswers.push_back({true, fileName, 1});
        const int before[2] = {counter.panes[0], counter.panes[1]};
        // The clock starts before the click, so the time covers everything the click sets off
        // until both panes have painted again.
        const auto start = std::chrono::steady_clock::now();
        MainForm->SpeedButton1->Click();
        if (!WaitForPanes(counter, before)) bench::Fail("the panes were not drawn after opening " + fileName);
        const double seconds = bench::Since(start);
        // Any message box shown during the open is taken as a failure, and its text becomes the
        // error.
        if (!desktop->messageBoxes.empty()) bench::Fail(desktop->messageBoxes.back().text);
        return seconds;
    }
};

int OpenTimes(const std::string& fileName, int repeat) {
    TProgram program;
    // Taken after the main window has painted, so it is the level of a started program with no
    // picture.
    const double fresh = bench::ResidentBytes();
    std::vector<double> seconds;
    double loaded = 0;
    for (int i = 0; i < repeat; ++i) {
        seconds.push_back(program.Open(fileName));
        // Overwritten on every run; the summary reports the level after the last open.
        loaded = bench::ResidentBytes();
        std::printf("open %d: %.3f s, resident memory %.1f MiB\n", i + 1, seconds.back(), MiB(loaded));
    }
    // Computed in double so that width times height cannot overflow an int; bytes per pixel then
    // divides the whole resident size by it, e.g. 120 MiB with a 4000 x 3000 picture gives about
    // 10.5.
    const double pixels = double(MainForm->SourceBitmap().Width()) * MainForm->SourceBitmap().Height();
    std::printf("picture: %s (%d x %d)\n", fileName.c_str(), MainForm->SourceBitmap().Width(),
                MainForm->SourceBitmap().Height());
    std::printf("from the file name to both panes drawn: median %.3f s over %d run%s\n", bench::Median(seconds),
                repeat, repeat == 1 ? "" : "s");
    std::printf("resident memory: %.1f MiB at start, %.1f MiB with the picture loaded (%.1f bytes per pixel)\n",
                MiB(fresh), MiB(loaded), loaded / pixels);
    // A pause of three seconds with the loop running, so memory given back after the open shows in
    // the second figure.
    Idle(3);
    const double settled = bench::ResidentBytes();
    std::printf("resident memory 3 s later: %.1f MiB (%.1f bytes per pixel)\n", MiB(settled), settled / pixels);
    return 0;
}

int BatchMemory(const std::string& input, const std::string& output, const std::string& small) {
    TProgram program;
    const double fresh = bench::ResidentBytes();
    // OpenDir asks the desktop for a folder, so the answer must be queued before the call.
    program.desktop->folderAnswers.push_back({true, input});
    MainForm->OpenDir();
    Setup_For_Color_Sketch->Edit1->SetText(input);
    Setup_For_Color_Sketch->Edit2->SetText(output);
    const auto start = std::chrono::steady_clock::now();
    // The batch time is taken around the click alone, so it counts only the work the click does
    // before it returns.
    Setup_For_Color_Sketch->SpeedButton4->Click();
    const double batchSeconds = bench::Since(start);
    // A message from the desktop is the sign that the batch reached its end; none means it did
    // not.
    if (program.desktop->messages.empty()) bench::Fail("the batch did not complete");
    const double afterBatch = bench::ResidentBytes();
    program.Open(small);
    const double justOpened = bench::ResidentBytes();
    Idle(3);
    const double settled = bench::ResidentBytes();
    // The number of pictures printed is the count of items in the main window's list after
    // OpenDir.
    std::printf("batch of %d pictures: %.3f s\n", MainForm->ListView1->Items().Count(), batchSeconds);
    std::printf("resident memory: %.1f MiB at start, %.1f MiB after the batch, %.1f MiB with %s opened,\n"
                "%.1f MiB 3 s later (%+.1f MiB against the start)\n",
                MiB(fresh), MiB(afterBatch), MiB(justOpened), small.c_str(), MiB(settled), MiB(settled - fresh));
    return 0;
}

// The longest time between two paints of the source pane while `run` runs.
template <class Run>
double LongestGap(TPaintCounter& counter, const Run& run, double& seconds) {
    // Starting the clock and asking for a paint before run means the first gap is measured from
    // here, even if run blocks at once.
    counter.gaps = true;
    counter.longestGap = 0;
    counter.sinceLast.start();
    counter.widgets[0]->update();
    const auto start = std::chrono::steady_clock::now();
    run();
    seconds = bench::Since(start);
    // The time since the last paint is counted as well; if the pane never painted during run, the
    // gap is the whole run.
    counter.longestGap = std::max(counter.longestGap, counter.sinceLast.elapsed());
    counter.gaps = false;
    // Milliseconds to seconds; 1500 gives 1.5.
    return double(counter.longestGap) / 1000;
}

int PaintGaps(const std::string& fileName) {
    TProgram program;
    program.Open(fileName);
    Setup_For_Color_Sketch->Show();
    // The pause also lets the first paints of the dialog pass before the gap measurement begins.
    Idle(0.2);  // the dialog drawn, as a person sees it before pressing "Done"
    // Five effect boxes are checked before pressing the button, so the conversion runs with all of
    // them.
    for (const char* box : {"CheckBox2", "CheckBox3", "CheckBox4", "CheckBox5", "CheckBox7"})
        Setup_For_Color_Sketch->FindControl<TCheckBox>(box)->SetChecked(true);
    double seconds = 0;
    const double gap = LongestGap(program.counter, [] { Setup_For_Color_Sketch->SpeedButton1->Click(); }, seconds);
    std::printf("Professional, every effect: %.3f s, longest time between paints %.3f s\n", seconds, gap);
    Standard->Show();
    Idle(0.2);
    // Styles 1 to 7 map to RadioButton1 to RadioButton7; seconds is reused and holds only the
    // latest run.
    for (int style = 1; style <= 7; ++style) {
        Standard->FindControl<TRadioButton>("RadioButton" + std::to_string(style))->SetChecked(true);
        Idle(0.1);  // the last result drawn
        const double g = LongestGap(program.counter, [] { Standard->SpeedButton1->Click(); }, seconds);
        std::printf("Standard, RadioButton%d: %.3f s, longest time between paints %.3f s\n", style, seconds, g);
    }
    return 0;
}


// The open dialog's preview pane and list, found in the dialog.
struct TDialogParts {
    QFileDialog* dialog = nullptr;
    QLabel* pane = nullptr;
    QAbstractItemView* list = nullptr;
    QFileSystemModel* model = nullptr;
};

// Selects file in the dialog's list as a click or an arrow key does.
void Select(const TDialogParts& parts, const std::string& file) {
    // ClearAndSelect with Rows replaces the selection and moves the current index, as a click or
    // an arrow key would.
    parts.list->selectionModel()->setCurrentIndex(parts.model->index(QString::fromStdString(file)),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Runs the window loop until the pane shows a picture; seconds taken.
double UntilShown(const TDialogParts& parts, std::chrono::steady_clock::time_point since) {
    QElapsedTimer clock;
    clock.start();
    // One full pass of the event queue first, so the selection's signals are delivered before the
    // tool tip is tested.
    QCoreApplication::processEvents();
    while (parts.pane->toolTip().isEmpty()) {
        // Sixty seconds without a picture ends the run with a failure.
        if (clock.elapsed() > 60000) bench::Fail("the preview never showed the picture");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return bench::Since(since);
}

// Clears the selection and waits for the pane to empty; the pool's idle
// blocks go back, so that the next peak counts what the next read takes.
void Deselect(const TDialogParts& parts) {
    parts.list->selectionModel()->clearSelection();
    // The file name box is cleared as well, since it can still name the last file after the
    // selection is gone.
    if (auto* name = parts.dialog->findChild<QLineEdit*>("fileNameEdit")) name->clear();
    QCoreApplication::processEvents();
    // The pause lets the pane react to the empty selection before idle blocks are returned.
    Idle(0.3);
    pixmem::ReturnIdle(std::chrono::milliseconds(0));
}

int PreviewFigures(int passes, const std::vector<std::string>& files) {
    // The real Qt desktop is used here, so the dialog is Qt's own file dialog with its preview
    // pane.
    auto desktop = CreateQtDesktop();
    const double before = bench::ResidentBytes();
    const double mib = 1024.0 * 1024.0;
    bool ok = false;
    // OpenPictureDialog blocks in the dialog's own event loop, so the measurement is queued as a
    // zero-delay timer that fires inside that loop and finds the dialog as the active modal
    // widget.
    QTimer::singleShot(0, [&] {
        TDialogParts parts;
        parts.dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (parts.dialog == nullptr) return;
        parts.pane = parts.dialog->findChild<QLabel*>("preview");
        parts.list = parts.dialog->findChild<QAbstractItemView*>("listView");
        parts.model = parts.dialog->findChild<QFileSystemModel*>();
        if (!parts.pane || !parts.list || !parts.model) return;
        // The dialog opens on files[0], so its preview is waited for and then cleared before any
        // measurement.
        UntilShown(parts, std::chrono::steady_clock::now());  // the file it opens on
        Deselect(parts);
        // One selection.
        double base = bench::ResidentBytes();
        bench::ResetPeak();
        const auto selected = std::chrono::steady_clock::now();
        // With three files the single selection takes files[1], and the eight take files[2],
        // files[0], files[1] and so on, as (2 + i) % 3 cycles.
        Select(parts, files[1 % files.size()]);
        const double one = UntilShown(parts, selected);
        const double onePeak = bench::PeakResidentBytes() - base;
        Deselect(parts);
        // Eight, 30 ms apart.
        base = bench::ResidentBytes();
        bench::ResetPeak();
        auto last = std::chrono::steady_clock::now();
        for (int i = 0; i < 8; ++i) {
            last = std::chrono::steady_clock::now();
            Select(parts, files[(2 + i) % files.size()]);
            // There is no pause after the eighth selection, so its time starts at the moment it
            // was made.
            if (i < 7) Idle(0.03);
        }
        const double eight = UntilShown(parts, last);
        const double eightPeak = bench::PeakResidentBytes() - base;
        std::printf("one selection: shown after %.3f s, peak %.1f MiB above the level before\n", one, onePeak / mib);
        std::printf("eight selections 30 ms apart: the last shown %.3f s after it was selected, peak %.1f MiB above "
                    "the level before (%.2f x one selection)\n",
                    eight, eightPeak / mib, eightPeak / std::max(onePeak, 1.0));
        // Rejecting the dialog ends its event loop, so OpenPictureDialog returns and ok is read
        // after it.
        parts.dialog->reject();
        ok = true;
    });
    // name is passed by reference to the dialog call and is reset to files[0] before each call.
    std::string name = files[0];
    desktop->OpenPictureDialog("All files|*.*", name);
    if (!ok) bench::Fail("the open dialog or its preview was not found");
    std::printf("resident memory before the dialog: %.1f MiB\n", before / mib);
    for (int pass = 1; pass <= passes; ++pass) {
        QTimer::singleShot(0, [&] {
            TDialogParts parts;
            parts.dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            parts.pane = parts.dialog->findChild<QLabel*>("preview");
            parts.list = parts.dialog->findChild<QAbstractItemView*>("listView");
            parts.model = parts.dialog->findChild<QFileSystemModel*>();
            // Every picture in turn is selected, shown and cleared, so each read happens with the
            // pool emptied of idle blocks.
            for (const std::string& f : files) {
                Select(parts, f);
                UntilShown(parts, std::chrono::steady_clock::now());
                Deselect(parts);
            }
            parts.dialog->reject();
        });
        name = files[0];
        desktop->OpenPictureDialog("All files|*.*", name);
        // Read as soon as the dialog call returns; the second reading after five seconds shows
        // what was given back later.
        const double closed = bench::ResidentBytes();
        Idle(5);
        const double later = bench::ResidentBytes();
        std::printf("browse %d through %zu pictures: %.1f MiB as the dialog closed, %.1f MiB 5 s later (%+.1f MiB "
                    "against the level before the dialog)\n",
                    pass, files.size(), closed / mib, later / mib, (later - before) / mib);
    }
    return 0;
}

int Run(int argc, char** argv) {
    // argv[0] is dropped, so args holds only the user's words.
    std::vector<std::string> args(argv + 1, argv + argc);
    int repeat = 1;
    size_t i = 0;
    // --repeat is recognized only as the first word, before the mode.
    if (i + 1 < args.size() && args[i] == "--repeat") {
        // The count must lie between 1 and 1000.
        repeat = bench::ParseInt(args[i + 1], "--repeat", 1, 1000);
        i += 2;
    }
    // The codecs and the application are set up once, before any mode runs.
    TPictureCodecs codecs;
    TApplication application(argc, argv);
    Application->Initialize();
    if (i < args.size() && args[i] == "--batch") {
        // Exactly four words, the flag included, for the flag, two folders and a picture.
        if (args.size() - i != 4) bench::Fail("--batch takes an input folder, an output folder and a picture");
        return BatchMemory(args[i + 1], args[i + 2], args[i + 3]);
    }
    if (i < args.size() && args[i] == "--paints") {
        if (args.size() - i != 2) bench::Fail("--paints takes a picture");
        return PaintGaps(args[i + 1]);
    }
    if (i < args.size() && args[i] == "--preview") {
        if (args.size() - i < 3) bench::Fail("--preview takes a count of passes and pictures");
        const int passes = bench::ParseInt(args[i + 1], "--preview", 1, 100);
        // The pictures are every word after the pass count; the check above ensures at least one.
        const auto first = args.begin() + static_cast<std::ptrdiff_t>(i) + 2;
        return PreviewFigures(passes, std::vector<std::string>(first, args.end()));
    }
    // Without a mode flag exactly one word must remain, the picture, with or without a leading
    // --repeat.
    if (args.size() - i != 1) bench::Fail("one picture to open");
    return OpenTimes(args[i], repeat);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const bench::UsageError& e) {
        std::fprintf(stderr, "quillarc-open: %s\n\n%s", e.message.c_str(), kUsage);
        return bench::kBadArguments;
    }
}

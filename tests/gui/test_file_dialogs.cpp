// The file dialogs: where they start, and that nothing a person can browse
// to holds the window thread. (That they leave the user's configuration
// alone is checked from outside, by tests/CMakeLists.txt.)
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/forms/Desktop.h"
#include "tests/TestRegistry.h"
#include "tests/gui/test_mainform_support.h"

namespace {

bool RunLoopUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs step on the open dialog once it is up, then cancels it.
void WithOpenDialog(std::string fileName, const std::function<void(QFileDialog&)>& step) {
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        step(*dialog);
        dialog->reject();
    });
    CreateQtDesktop()->OpenPictureDialog("All files|*.*", fileName);
}

TEST(FileDialogs, WithoutANameTheOpenDialogStartsInTheCurrentFolderNotWhereTheLastWasLeft) {
    windows_test::EnsureApplication();
    const std::string elsewhere = (std::filesystem::path(::testing::TempDir()) / ("dialog-elsewhere-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(elsewhere);
    std::string shown;
    WithOpenDialog(elsewhere + "/x.bmp", [&](QFileDialog& d) { shown = d.directory().absolutePath().toStdString(); });
    EXPECT_EQ(shown, elsewhere);
    WithOpenDialog("", [&](QFileDialog& d) { shown = d.directory().absolutePath().toStdString(); });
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
    const std::string dir = (std::filesystem::path(::testing::TempDir()) / ("dialog-fifos-" + std::to_string(::getpid()))).string();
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
    WithOpenDialog(dir + "/pic.bmp", [&](QFileDialog& dialog) {
        auto* model = dialog.findChild<QFileSystemModel*>();
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        auto* preview = dialog.findChild<QLabel*>("preview");
        ASSERT_TRUE(model && name && preview);
        EXPECT_TRUE(RunLoopUntil([&] { return preview->toolTip() == "4 x 4"; }));
        // Each name typed: the dialog looks it up, and the pane follows.
        for (const char* typed : {"kmsg", "fifo.bmp", "notes.qqq"}) {
            name->setText(typed);
            EXPECT_TRUE(RunLoopUntil([&] { return preview->toolTip().isEmpty(); })) << typed;
        }
        // Every column of every entry, as the detail view shows them.
        const QModelIndex root = model->index(QString::fromStdString(dir));
        EXPECT_TRUE(RunLoopUntil([&] { return !model->type(model->index(QString::fromStdString(dir + "/notes.qqq"))).isEmpty(); }));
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

}  // namespace

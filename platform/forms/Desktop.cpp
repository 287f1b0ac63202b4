#include "platform/forms/Desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/forms/Forms.h"
#include "platform/forms/FormsInternal.h"
#include "platform/forms/Printer.h"

namespace forms_internal {

void KeepNoToolkitSettings() {
    // A file dialog reads where it was last left from the toolkit's
    // settings file in the user's configuration folder, and writes its
    // history there when it closes: a run that left it in /proc would
    // start every later run's dialog there. Those settings go to a folder
    // that cannot exist (a path under a device), so nothing is read or
    // written, whoever runs the program.
    static const bool kept = [] {
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope})
                QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
        return true;
    }();
    (void)kept;
}

}  // namespace forms_internal

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

std::string ApplicationTitle() {
    if (Application) {
        std::string t = Application->Title();
        if (!t.empty()) return t;
    }
    return "Quillarc";
}

// "desc|pattern|desc|pattern" as Qt name filters "desc (p1 p2)".
QStringList NameFilters(const std::string& filter) {
    QStringList parts = Q(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // The platform's file search ignores case: "A.JPG" is listed under
        // "*.jpg", so each pattern is offered in upper case as well.
        QStringList each = patterns.simplified().split(' ', Qt::SkipEmptyParts);
        for (const QString& p : QStringList(each))
            if (p.toUpper() != p) each << p.toUpper();
        out << parts[i] + " (" + each.join(' ') + ")";
    }
    if (out.isEmpty()) out << "All files (*)";
    return out;
}

// The window a dialog or message box belongs to: the program's window the
// person is working in, else the main window. Owned by it, the box is
// placed over it and kept in front of it.
QWidget* ModalParent() {
    QWidget* active = QApplication::activeWindow();
    if (active != nullptr && active->isVisible() && active->windowType() != Qt::Popup &&
        active->windowType() != Qt::ToolTip)
        return active;
    TForm* main = Application ? Application->MainForm() : nullptr;
    return main != nullptr && main->Visible() ? main->Window() : nullptr;
}

// Starts program and waits for it to hand its work over, painting the
// windows meanwhile: its exit code, or -1 when it could not start. One
// still running after waitMs (a mail client or browser kept in the
// foreground) has taken the work and finishes on its own.
int HandOver(const QString& program, const QStringList& arguments, int waitMs) {
    auto* process = new QProcess(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start(program, arguments);
    if (!process->waitForStarted(5000)) {
        process->deleteLater();
        return -1;
    }
    if (process->state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (process->state() != QProcess::NotRunning) return 0;
    }
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
}

// The open dialog's preview: the selected picture file drawn into the
// label's own area over the dialog's background, drawn again whenever an
// animation moves on. A file the picture registry cannot read shows
// "(no preview)" with the reader's message under it. Files are read off
// the window thread: the pane stays empty until the picture is in.
class TPreviewLabel final : public QLabel {
public:
    explicit TPreviewLabel(QWidget* parent) : QLabel(parent) {
        setObjectName("preview");
        setFixedSize(200, 200);
        setAlignment(Qt::AlignCenter);
        setWordWrap(true);
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        const QRect area = contentsRect();
        const QColor back = palette().color(QPalette::Window);
        preview_ = std::make_unique<TPicturePreview>(area.width(), area.height(),
                                                     RGB(back.red(), back.green(), back.blue()));
        // Many changes to one animation frame make one redraw, once the
        // painter's step is over.
        preview_->OnChange = [this] {
            if (refreshPending_) return;
            refreshPending_ = true;
            QTimer::singleShot(0, this, [this] {
                refreshPending_ = false;
                Refresh();
            });
        };
        preview_->OnLoaded = [this](std::exception_ptr error) {
            if (error) {
                Try([&] { std::rethrow_exception(error); });
                return;
            }
            const TPoint size = preview_->PictureSize();
            setToolTip(QString("%1 x %2").arg(size.X).arg(size.Y));
            Refresh();
        };
    }

    // Shows path when it names a file, else nothing.
    void Select(const QString& path) {
        const QString file = !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
        // The same file named again (the dialog names it on every change
        // of the name box and the selection) is read once.
        if (file == selected_) return;
        selected_ = file;
        clear();
        setToolTip(QString());
        // A reader that cannot start leaves its reason in the pane, and the
        // next selection tries again.
        if (!Try([&] { preview_->SelectInBackground(S(file)); })) selected_.clear();
    }

    // Keeps the pane on the file Open would open, however it was chosen:
    // looked at again after every change of the list's selection, the name
    // box, the folder or the filter, once the dialog's own handlers have
    // run (they select what the name box names).
    void Follow(QFileDialog& dialog) {
        const auto now = [this, &dialog] {
            const QStringList files = dialog.selectedFiles();
            Select(files.isEmpty() ? QString() : files.first());
        };
        const auto later = [this, now] {
            if (followPending_) return;
            followPending_ = true;
            QTimer::singleShot(0, this, [this, now] {
                followPending_ = false;
                now();
            });
        };
        QObject::connect(&dialog, &QFileDialog::currentChanged, this, later);
        QObject::connect(&dialog, &QFileDialog::directoryEntered, this, later);
        QObject::connect(&dialog, &QFileDialog::filterSelected, this, later);
        if (auto* name = dialog.findChild<QLineEdit*>("fileNameEdit"))
            QObject::connect(name, &QLineEdit::textChanged, this, later);
        if (auto* list = dialog.findChild<QAbstractItemView*>("listView"); list && list->selectionModel())
            QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, later);
        if (auto* model = dialog.findChild<QFileSystemModel*>())
            QObject::connect(model, &QFileSystemModel::directoryLoaded, this, later);
        now();
    }

private:
    void Refresh() {
        if (!preview_->HasPicture()) return;
        Try([&] {
            const TBitmap& bmp = preview_->Render();
            QImage img(bmp.Width(), bmp.Height(), QImage::Format_RGB32);
            for (int32_t y = 0; y < bmp.Height(); ++y) {
                const uint8_t* src = bmp.ScanLine(y);
                QRgb* dst = reinterpret_cast<QRgb*>(img.scanLine(y));
                for (int32_t x = 0; x < bmp.Width(); ++x) dst[x] = qRgb(src[4 * x + 2], src[4 * x + 1], src[4 * x]);
            }
            setPixmap(QPixmap::fromImage(img));
        });
    }

    // Runs step; when it raises, the pane says why instead (no message
    // box: the person is only looking through files).
    bool Try(const std::function<void()>& step) {
        QString reason;
        try {
            step();
            return true;
        } catch (const Exception& e) {
            reason = Q(e.Message());
        } catch (const std::exception& e) {
            reason = QString::fromLocal8Bit(e.what());
        } catch (...) {
        }
        setText(reason.isEmpty() ? QString("(no preview)") : "(no preview)\n\n" + reason);
        return false;
    }

    std::unique_ptr<TPicturePreview> preview_;
    QString selected_;
    bool refreshPending_ = false;
    bool followPending_ = false;
};

// File types and icons from names alone. The toolkit's own provider looks
// a file's type up by its content where the name does not tell it, on the
// window thread as well (for a name typed or selected): reading a FIFO, a
// device or a file such as /proc/kmsg may wait for good.
class TNameOnlyIconProvider final : public QFileIconProvider {
public:
    TNameOnlyIconProvider() { setOptions(DontUseCustomDirectoryIcons); }
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override {
        if (info.isDir()) return icon(Folder);
        const QMimeType type = ByName(info);
        QIcon found = QIcon::fromTheme(type.iconName());
        if (found.isNull()) found = QIcon::fromTheme(type.genericIconName());
        return found.isNull() ? icon(File) : found;
    }
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QStringLiteral("Folder");
        return ByName(info).comment();
    }

private:
    QMimeType ByName(const QFileInfo& info) const {
        return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    }
};

// Where a file dialog starts: where the program's own name puts it (the
// folder of the file it names, or the folder it names), else the current
// folder; never where a dialog of an earlier run was left.
QString StartFolder(const std::string& fileName) {
    if (!fileName.empty()) {
        const QFileInfo info(Q(fileName));
        if (info.isDir()) return info.absoluteFilePath();
        if (info.absoluteDir().exists()) return info.absolutePath();
    }
    return QDir::currentPath();
}

// The options every file dialog of the program takes: its own widgets,
// names that are not followed through links, the name-only provider.
void SetUp(QFileDialog& dialog, TNameOnlyIconProvider& icons, const std::string& fileName) {
    forms_internal::KeepNoToolkitSettings();
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::DontResolveSymlinks, true);
    dialog.setOption(QFileDialog::DontUseCustomDirectoryIcons, true);
    dialog.setIconProvider(&icons);
    dialog.setDirectory(StartFolder(fileName));
}

class TQtDesktop final : public IDesktop {
public:
    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
        QMessageBox box(ModalParent());
        box.setWindowTitle(Q(caption));
        box.setText(Q(text));
        switch (flags & 0xF0) {
            case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
            case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
            case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
            case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
            default: break;
        }
        switch (flags & 0x0F) {
            case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
            case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
            default: box.setStandardButtons(QMessageBox::Ok); break;
        }
        switch (box.exec()) {
            case QMessageBox::Cancel: return IDCANCEL;
            case QMessageBox::Yes: return IDYES;
            case QMessageBox::No: return IDNO;
            default: return IDOK;
        }
    }

    void ShowMessage(const std::string& text) override { MessageBox(text, ApplicationTitle(), MB_OK); }

    bool OpenPictureDialog(const std::string& filter, std::string& fileName) override {
        TNameOnlyIconProvider icons;  // outlives the dialog, whose threads ask it
        QFileDialog dialog(ModalParent(), "Open");
        SetUp(dialog, icons, fileName);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(NameFilters(filter));
        if (!fileName.empty() && !QFileInfo(Q(fileName)).isDir()) dialog.selectFile(Q(fileName));
        auto* preview = new TPreviewLabel(&dialog);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
        // The file the dialog opens on is shown before anything is clicked.
        preview->Follow(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        fileName = S(dialog.selectedFiles().first());
        return true;
    }

    bool SavePictureDialog(const std::string& filter, std::string& fileName, int& filterIndex) override {
        TNameOnlyIconProvider icons;
        QFileDialog dialog(ModalParent(), "Save As");
        SetUp(dialog, icons, fileName);
        // The program replaces the extension and overwrites without asking.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        QStringList filters = NameFilters(filter);
        dialog.setNameFilters(filters);
        if (filterIndex >= 1 && filterIndex <= filters.size()) dialog.selectNameFilter(filters[filterIndex - 1]);
        if (!fileName.empty() && !QFileInfo(Q(fileName)).isDir()) dialog.selectFile(Q(fileName));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        fileName = S(dialog.selectedFiles().first());
        qsizetype index = filters.indexOf(dialog.selectedNameFilter());
        filterIndex = index < 0 ? 1 : static_cast<int>(index) + 1;
        return true;
    }

    bool BrowseForFolder(const std::string& title, const std::string& initialDir, std::string& path) override {
        QString start = Q(initialDir);
        if (start.isEmpty() || !QFileInfo(start).isDir()) start = QDir::homePath();
        TNameOnlyIconProvider icons;
        QFileDialog dialog(ModalParent(), Q(title));
        SetUp(dialog, icons, S(start));
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setFileMode(QFileDialog::Directory);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        path = S(QDir::toNativeSeparators(dialog.selectedFiles().first()));
        return true;
    }

    bool PrintDialog(TPrinter& printer) override {
        QPrintDialog dialog(printer.Device(), ModalParent());
        return dialog.exec() == QDialog::Accepted;
    }

    int SendMail(const TMailMessage& message) override {
        QStringList arguments;
        for (const auto& a : MailCommandArguments(message)) arguments << Q(a);
        // xdg-email hands over to the mail client and returns; a client that
        // keeps it waiting counts as started.
        return HandOver("xdg-email", arguments, 30000) == 0 ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
    }

    bool OpenURL(const std::string& url) override {
        // xdg-open says by its exit code that no browser took the address;
        // Qt's own call only knows whether it could start it.
        const QString tool = QStandardPaths::findExecutable("xdg-open");
        if (tool.isEmpty()) return QDesktopServices::openUrl(QUrl(Q(url)));
        return HandOver(tool, {Q(url)}, 10000) == 0;
    }

    int ScreenWidth() const override {
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->geometry().width() : 1024;
    }
    int ScreenHeight() const override {
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->geometry().height() : 768;
    }
    TRect WorkArea() const override {
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? Available(*s) : IDesktop::WorkArea();
    }
    TRect WorkAreaAt(const TPoint& point) const override {
        QScreen* s = QGuiApplication::screenAt(QPoint(point.X, point.Y));
        return s ? Available(*s) : WorkArea();
    }
    TRect ScreenAt(const TPoint& point) const override {
        QScreen* s = QGuiApplication::screenAt(QPoint(point.X, point.Y));
        if (s == nullptr) s = QGuiApplication::primaryScreen();
        if (s == nullptr) return IDesktop::ScreenAt(point);
        const QRect r = s->geometry();
        return Bounds(r.x(), r.y(), r.width(), r.height());
    }

private:
    static TRect Available(const QScreen& screen) {
        const QRect r = screen.availableGeometry();
        return Bounds(r.x(), r.y(), r.width(), r.height());
    }
};

std::unique_ptr<IDesktop>& DesktopSlot() {
    static std::unique_ptr<IDesktop> desktop;
    return desktop;
}

}  // namespace

TRect IDesktop::WorkArea() const { return Rect(0, 0, ScreenWidth(), ScreenHeight()); }
TRect IDesktop::WorkAreaAt(const TPoint&) const { return WorkArea(); }
TRect IDesktop::ScreenAt(const TPoint&) const { return Rect(0, 0, ScreenWidth(), ScreenHeight()); }

std::unique_ptr<IDesktop> CreateQtDesktop() { return std::make_unique<TQtDesktop>(); }

IDesktop& Desktop() {
    auto& slot = DesktopSlot();
    if (!slot) slot = CreateQtDesktop();
    return *slot;
}

std::unique_ptr<IDesktop> SetDesktop(std::unique_ptr<IDesktop> desktop) {
    auto& slot = DesktopSlot();
    std::unique_ptr<IDesktop> previous = std::move(slot);
    slot = desktop ? std::move(desktop) : CreateQtDesktop();
    return previous;
}

void ShowMessage(const std::string& text) { Desktop().ShowMessage(text); }

std::vector<std::string> MailCommandArguments(const TMailMessage& message) {
    std::vector<std::string> args{"--utf8"};
    if (!message.Subject.empty()) {
        args.push_back("--subject");
        args.push_back(message.Subject);
    }
    if (!message.NoteText.empty()) {
        args.push_back("--body");
        args.push_back(message.NoteText);
    }
    for (const auto& a : message.Attachments) {
        if (a.PathName.empty()) continue;
        args.push_back("--attach");
        args.push_back(a.PathName);
    }
    // The recipient last, as xdg-email expects; the address without its
    // transport prefix.
    for (const auto& r : message.Recipients) {
        std::string address = r.Address.empty() ? r.Name : r.Address;
        if (address.size() >= 5 && (address.compare(0, 5, "SMTP:") == 0 || address.compare(0, 5, "smtp:") == 0))
            address.erase(0, 5);
        if (address.empty()) continue;
        // A leading "-" would be taken for an option.
        if (address[0] == '-') continue;
        args.push_back(address);
    }
    return args;
}

// ------------------------------------------------------------ scripted desktop

int TScriptedDesktop::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    messageBoxes.push_back({text, caption, flags});
    if (messageBoxAnswers.empty()) return IDOK;
    int answer = messageBoxAnswers.front();
    messageBoxAnswers.pop_front();
    return answer;
}

void TScriptedDesktop::ShowMessage(const std::string& text) { messages.push_back(text); }

bool TScriptedDesktop::OpenPictureDialog(const std::string& filter, std::string& fileName) {
    openCalls.push_back({filter, fileName, 1});
    if (openAnswers.empty()) return false;
    TFileAnswer a = openAnswers.front();
    openAnswers.pop_front();
    if (a.ok) fileName = a.fileName;
    return a.ok;
}

bool TScriptedDesktop::SavePictureDialog(const std::string& filter, std::string& fileName, int& filterIndex) {
    saveCalls.push_back({filter, fileName, filterIndex});
    if (saveAnswers.empty()) return false;
    TFileAnswer a = saveAnswers.front();
    saveAnswers.pop_front();
    if (a.ok) {
        fileName = a.fileName;
        filterIndex = a.filterIndex;
    }
    return a.ok;
}

bool TScriptedDesktop::BrowseForFolder(const std::string& title, const std::string& initialDir, std::string& path) {
    folderCalls.push_back({title, initialDir});
    if (folderAnswers.empty()) return false;
    TFolderAnswer a = folderAnswers.front();
    folderAnswers.pop_front();
    if (a.ok) path = a.path;
    return a.ok;
}

bool TScriptedDesktop::PrintDialog(TPrinter& printer) {
    ++printCalls;
    if (printAnswers.empty()) return false;
    TPrintAnswer a = printAnswers.front();
    printAnswers.pop_front();
    if (a.ok) printer.SetOutputFileName(a.pdfPath);
    return a.ok;
}

int TScriptedDesktop::SendMail(const TMailMessage& message) {
    mails.push_back(message);
    if (mailResults.empty()) return SUCCESS_SUCCESS;
    int r = mailResults.front();
    mailResults.pop_front();
    return r;
}

bool TScriptedDesktop::OpenURL(const std::string& url) {
    urls.push_back(url);
    return openURLResult;
}

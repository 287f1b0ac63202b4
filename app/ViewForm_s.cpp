/*
 * Shows one picture in a scrollable window. FormShow sizes the window to the picture, within the
 * screen under the main window. FormResize re-centres the picture, and the mouse and keyboard
 * handlers move the form's scroll bars. The constructor binds the handlers by name. Loaded must
 * have found Image1 before any handler runs. The drag state lives in file-level globals, so every
 * view form shares it.
 */
#include "app/ViewForm_s.h"

#include <algorithm>

#include "platform/forms/Desktop.h"

// The current view form; the destructor clears it only while it points at the instance being
// destroyed, so destroying another form leaves it alone.
TViewForm* ViewForm = nullptr;

// Set by a left-button press on the picture and cleared on release; a move with the left button
// down scrolls only while it is set.
bool Dragging = false;
int32_t DragStartX = 0;
int32_t DragStartY = 0;

// The window is the picture plus margins of 10 and 35 pixels, capped 50 and 100 pixels short of
// the screen: 800 x 600 on a 1920 x 1080 screen gives min(810, 1870) by min(635, 980), so 810 x
// 635.
TViewerSize ViewerWindowSize(int32_t pictureWidth, int32_t pictureHeight, int32_t screenWidth,
                             int32_t screenHeight) {
    // 64-bit sums: a picture of the largest side cannot wrap them.
    const int64_t width = std::min<int64_t>(int64_t{pictureWidth} + 10, int64_t{screenWidth} - 50);
    const int64_t height = std::min<int64_t>(int64_t{pictureHeight} + 35, int64_t{screenHeight} - 100);
    return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

// Centres the picture on each axis where it fits inside the margins ViewerWindowSize adds, else
// puts it at 0, the scroll origin: an 800 x 600 picture in a 1000 x 700 form gets X = 500 - 400 =
// 100 and Y = 350 - 300 = 50.
TPoint ViewerPicturePosition(int32_t PW, int32_t PH, int32_t FW, int32_t FH) {
    TPoint p;
    p.Y = PH < FH - 35 ? FH / 2 - PH / 2 : 0;
    p.X = PW < FW - 10 ? FW / 2 - PW / 2 : 0;
    return p;
}

TViewForm::TViewForm() {
    RegisterHandler("FormCreate", &TViewForm::FormCreate);
    RegisterHandler("FormShow", &TViewForm::FormShow);
    RegisterHandler("FormResize", &TViewForm::FormResize);
    RegisterHandler("Image1MouseDown", &TViewForm::Image1MouseDown);
    RegisterHandler("Image1MouseMove", &TViewForm::Image1MouseMove);
    RegisterHandler("Image1MouseUp", &TViewForm::Image1MouseUp);
    RegisterHandler("FormKeyDown", &TViewForm::FormKeyDown);
}

TViewForm::~TViewForm() {
    if (ViewForm == this) ViewForm = nullptr;
}

// Every handler below uses Image1, so it must be bound here first.
void TViewForm::Loaded() { Image1 = FindControl<TImage>("Image1"); }

void TViewForm::FormCreate(TObject*) { SetDoubleBuffered(true); }

void TViewForm::FormShow(TObject*) {
    // The program's place and sizes, on the screen the main window stands
    // on (the only one on a single screen).
    const TForm* main = Application ? Application->MainForm() : nullptr;
    const TRect screen = main != nullptr
                             ? Desktop().ScreenAt({main->Left() + main->Width() / 2, main->Top() + main->Height() / 2})
                             : Rect(0, 0, Screen()->Width(), Screen()->Height());
    const TViewerSize size =
        ViewerWindowSize(Image1->Picture().Width(), Image1->Picture().Height(), screen.Width(), screen.Height());
    SetBounds(screen.Left + 30, screen.Top + 30, size.Width, size.Height);
}

void TViewForm::FormResize(TObject*) { ResetView(); }

void TViewForm::ResetView() {
    // The scroll positions are zeroed before the new place is set, so Top and Left are taken in
    // unscrolled coordinates.
    Image1->SetTop(0);
    Image1->SetLeft(0);
    VertScrollBar().SetPosition(0);
    HorzScrollBar().SetPosition(0);
    const TPoint p = ViewerPicturePosition(Image1->Width(), Image1->Height(), Width(), Height());
    Image1->SetTop(p.Y);
    Image1->SetLeft(p.X);
}

void TViewForm::Image1MouseDown(TObject*, TMouseButton, TShiftState shift, int X, int Y) {
    if ((shift & ssLeft) == 0) return;
    Dragging = true;
    DragStartX = X;
    DragStartY = Y;
}

// X and Y are in the picture's coordinates. Each bar moves by the distance from the press point,
// against the pointer: dragging 20 pixels right lowers the horizontal position by 20, so the
// picture follows the pointer.
void TViewForm::Image1MouseMove(TObject*, TShiftState shift, int X, int Y) {
    if ((shift & ssLeft) == 0 || !Dragging) return;
    // The bars clamp the positions to their ranges.
    HorzScrollBar().SetPosition(HorzScrollBar().Position() + DragStartX - X);
    VertScrollBar().SetPosition(VertScrollBar().Position() + DragStartY - Y);
}

void TViewForm::Image1MouseUp(TObject*, TMouseButton, TShiftState, int, int) { Dragging = false; }

void TViewForm::FormKeyDown(TObject*, uint16_t& Key, TShiftState) {
    // Left and Right pick the horizontal bar and every other key the vertical one, so Page Up and
    // Page Down always scroll vertically by the client height.
    TControlScrollBar& bar = Key == VK_LEFT || Key == VK_RIGHT ? HorzScrollBar() : VertScrollBar();
    const int line = bar.Increment(), page = ClientHeight();
    switch (Key) {
        case VK_ESCAPE: Close(); break;
        case VK_LEFT:
        case VK_UP: bar.SetPosition(bar.Position() - line); break;
        case VK_RIGHT:
        case VK_DOWN: bar.SetPosition(bar.Position() + line); break;
        case VK_PRIOR: bar.SetPosition(bar.Position() - page); break;
        case VK_NEXT: bar.SetPosition(bar.Position() + page); break;
        default: return;
    }
    // Only handled keys reach this line and are zeroed; any other key returns above with its value
    // kept.
    Key = 0;
}

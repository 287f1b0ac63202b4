// The full-size viewer: its window size on the screen, the centring of
// small pictures, and drag scrolling.
#include <QGuiApplication>

#include "tests/gui/test_mainform_support.h"

namespace windows_test {
namespace {

// The frame adds 10 to the width and 35 to the height (200 x 150 gives 210 x 185), and the result
// is capped at the screen less 50 by 100 (1024 x 768 gives 974 x 668).
TEST(ViewerGeometry, WindowIsThePicturePlusFrameWithinTheScreen) {
    EXPECT_EQ(ViewerWindowSize(200, 150, 1024, 768), (TViewerSize{210, 185}));
    EXPECT_EQ(ViewerWindowSize(3000, 2000, 1024, 768), (TViewerSize{974, 668}));
    // Just at the limits.
    EXPECT_EQ(ViewerWindowSize(964, 633, 1024, 768), (TViewerSize{974, 668}));
}

TEST(ViewerGeometry, PictureIsCentredOnlyWhenSmallerThanTheClientArea) {
    // 150 is not less than 185 - 35, nor 200 less than 210 - 10.
    EXPECT_EQ(ViewerPicturePosition(200, 150, 210, 185).X, 0);
    EXPECT_EQ(ViewerPicturePosition(200, 150, 210, 185).Y, 0);
    // The window's half sizes are truncated before subtracting the picture's halves: 285 div 2 =
    // 142, and 142 - 75 = 67.
    const TPoint enlarged = ViewerPicturePosition(200, 150, 410, 285);
    EXPECT_EQ(enlarged.Y, 67);   // 142 - 75
    EXPECT_EQ(enlarged.X, 105);  // 205 - 100
    // Each half is truncated on its own: 411 div 2 - 201 div 2 = 205 - 100.
    EXPECT_EQ(ViewerPicturePosition(201, 150, 411, 285).X, 105);
}

class ViewerTest : public WindowsTest {
protected:
    // Fills a patterned bitmap of the given size, makes it the main form's result and
    // double-clicks Image2, which opens ViewForm on that picture.
    void ShowResult(int32_t width, int32_t height) {
        TBitmap picture;
        Pattern(picture, width, height);
        MainForm->ResultBitmap().Assign(&picture);
        MainForm->Image2->DblClick();
    }
};

TEST_F(ViewerTest, DoubleClickShowsTheResultSizedToIt) {
    ShowResult(200, 150);
    EXPECT_TRUE(ViewForm->Visible());
    EXPECT_EQ(ViewForm->Caption(), "FullSize");
    // The viewer opens 30 from the screen's top-left corner, sized by ViewerWindowSize.
    EXPECT_EQ(ViewForm->BoundsRect(), Bounds(30, 30, 210, 185));
    EXPECT_EQ(ViewForm->Image1->Width(), 200);
    EXPECT_EQ(ViewForm->Image1->Height(), 150);
    EXPECT_EQ(ViewForm->Image1->Left(), 0);
    EXPECT_EQ(ViewForm->Image1->Top(), 0);
    EXPECT_TRUE(SameColours(ViewForm->Image1->Picture().Bitmap(), MainForm->ResultBitmap()));
}

TEST_F(ViewerTest, EnlargingCentresTheSmallPicture) {
    ShowResult(200, 150);
    // Resizing the window re-centres the picture with the same arithmetic as
    // ViewerPicturePosition(200, 150, 410, 285).
    ViewForm->SetBounds(30, 30, 410, 285);
    EXPECT_EQ(ViewForm->Image1->Top(), 67);
    EXPECT_EQ(ViewForm->Image1->Left(), 105);
}

TEST_F(ViewerTest, LargePictureFillsTheScreenAndDragScrolls) {
    ShowResult(3000, 2000);
    // The picture is larger than the screen, so the window takes the capped size, 1024 - 50 by 768
    // - 100.
    EXPECT_EQ(ViewForm->Width(), 974);
    EXPECT_EQ(ViewForm->Height(), 668);
    EXPECT_EQ(ViewForm->Image1->Left(), 0);
    EXPECT_EQ(ViewForm->HorzScrollBar().Position(), 0);

    ViewForm->Image1->MouseDown(mbLeft, ssLeft, 50, 40);
    EXPECT_TRUE(Dragging);
    // The scroll moves by the press point minus the current point: 50 - 40 = 10 horizontally, and
    // 40 - 40 = 0 vertically.
    ViewForm->Image1->MouseMove(ssLeft, 40, 40);  // dragged 10 to the left
    EXPECT_EQ(ViewForm->HorzScrollBar().Position(), 10);
    EXPECT_EQ(ViewForm->VertScrollBar().Position(), 0);
    ViewForm->Image1->MouseUp(mbLeft, 0, 40, 40);
    EXPECT_FALSE(Dragging);
    // Without a drag nothing scrolls.
    ViewForm->Image1->MouseMove(ssLeft, 0, 0);
    EXPECT_EQ(ViewForm->HorzScrollBar().Position(), 10);
}

TEST_F(ViewerTest, DraggingPastTheEdgeStopsAtTheRange) {
    ShowResult(3000, 2000);
    ViewForm->Image1->MouseDown(mbLeft, ssLeft, 0, 0);
    // The difference 0 - 10 is negative on both axes, so both positions are clamped at the bottom
    // of their range.
    ViewForm->Image1->MouseMove(ssLeft, 10, 10);  // right and down: below 0
    EXPECT_EQ(ViewForm->HorzScrollBar().Position(), 0);
    EXPECT_EQ(ViewForm->VertScrollBar().Position(), 0);
    ViewForm->Image1->MouseUp(mbLeft, 0, 10, 10);
}

TEST_F(ViewerTest, ResizingReturnsToTheTopLeftCorner) {
    ShowResult(3000, 2000);
    ViewForm->HorzScrollBar().SetPosition(300);
    ViewForm->VertScrollBar().SetPosition(200);
    // Any resize puts both scroll bars and the picture back at the top-left corner.
    ViewForm->SetBounds(30, 30, 800, 600);
    EXPECT_EQ(ViewForm->HorzScrollBar().Position(), 0);
    EXPECT_EQ(ViewForm->VertScrollBar().Position(), 0);
    EXPECT_EQ(ViewForm->Image1->Left(), 0);
    EXPECT_EQ(ViewForm->Image1->Top(), 0);
}

TEST_F(ViewerTest, ScreenSizeComesFromTheDesktop) {
    desktop->screenWidth = 640;
    desktop->screenHeight = 480;
    ShowResult(3000, 2000);
    // 640 - 50 and 480 - 100, so the cap follows the desktop's size rather than a fixed 1024 x
    // 768.
    EXPECT_EQ(ViewForm->Width(), 590);
    EXPECT_EQ(ViewForm->Height(), 380);
}

// Under the offscreen platform made to show two screens (two-screens.json):
// the primary one of 1024 x 768 and, to its right and 100 lower, one of
// 1280 x 800.
class TwoScreensViewer : public ViewerTest {};

TEST_F(TwoScreensViewer, OpensOnTheScreenTheMainWindowStandsOn) {
    if (QGuiApplication::screens().size() < 2) GTEST_SKIP() << "needs the offscreen platform's two screens";
    // Uses the real Qt screens instead of the test desktop.
    SetDesktop(CreateQtDesktop());
    // x = 1200 lies past the primary screen's 1024, so the main window stands on the second
    // screen.
    MainForm->SetBounds(1200, 300, 600, 400);
    ShowResult(3000, 2000);
    // The window is placed 30 from the second screen's origin (1024, 100) and capped by that
    // screen's own size.
    EXPECT_EQ(ViewForm->BoundsRect(), Bounds(1024 + 30, 100 + 30, 1280 - 50, 800 - 100));
    MainForm->SetBounds(100, 100, 600, 400);
    ShowResult(200, 150);
    EXPECT_EQ(ViewForm->BoundsRect(), Bounds(30, 30, 210, 185));
}

}  // namespace
}  // namespace windows_test

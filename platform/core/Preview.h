// The open dialog's preview: the selected picture file read through the
// picture registry and drawn into a pane of a fixed size, fitted keeping its
// proportions and centred over a backdrop, which shows wherever the picture
// draws nothing (transparent pixels included) and through the picture's
// alpha. A picture larger than the pane is shrunk by averaging the pixels
// each pane pixel covers; a smaller one is stretched pixel for pixel. An
// animated GIF plays: whenever its picture changes, OnChange asks for the
// pane to be drawn again.
//
// Reads in the background run on one reader thread per preview, with a slot
// for the latest request: a newer selection cancels the read under way
// (its load stops at its next charge) and takes the place of a request not
// begun, so that a person flicking through a folder leaves at most one read
// behind, and that one stopping. Results reach the window thread through the
// core's queue (CheckSynchronize), so the reader needs no window system.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Graphics.h"

struct TPreviewReader;
struct TPreviewOutcome;

class TPicturePreview {
public:
    TPicturePreview(int32_t width, int32_t height, TColor backdrop);
    // Cancels the read under way and lets its thread go without waiting.
    ~TPicturePreview();
    TPicturePreview(const TPicturePreview&) = delete;
    TPicturePreview& operator=(const TPicturePreview&) = delete;

    // Lets the picture shown before go (stopping its animation, cancelling
    // a read) and reads fileName ("" for none) on the calling thread. Raises
    // the reader's exception when the file cannot be read, leaving the
    // preview empty.
    void Select(const std::string& fileName);
    // As Select, with the file read on the preview's reader thread: the
    // picture shown before goes at once, and once the read is over OnLoaded
    // runs on the window thread with the picture in place (nullptr) or the
    // reader's exception; the read's warnings are told after it. A still
    // picture is drawn into the pane on the reader thread and only the pane
    // is kept; an animation's picture is kept to play. Another selection,
    // or the preview's end, abandons the read: nothing of it is shown or
    // told, its warnings included. Raises EThread when the reader thread
    // cannot start (the preview is then empty and not reading).
    void SelectInBackground(const std::string& fileName);
    bool Reading() const { return reading_; }
    bool HasPicture() const { return picture_ != nullptr || still_; }
    // The picture's own size.
    TPoint PictureSize() const { return size_; }
    // The pane drawn anew; an empty picture gives the backdrop alone.
    const TBitmap& Render();

    std::function<void()> OnChange;
    std::function<void(std::exception_ptr error)> OnLoaded;

private:
    friend struct TPreviewReader;
    void Clear();
    void Show(std::unique_ptr<TPicture> picture);
    void Take(uint64_t request, TPreviewOutcome& outcome);

    TBitmap bitmap_;
    TBitmap own_;  // an animation at its own size over the backdrop
    TColor backdrop_;
    std::unique_ptr<TPicture> picture_;
    bool still_ = false;  // bitmap_ holds a still picture the reader drew
    TPoint size_;
    bool reading_ = false;
    uint64_t request_ = 0;  // the latest selection's number
    std::shared_ptr<TPreviewReader> reader_;
};

// Cancels every preview's read and waits for their threads (running the
// window thread's queued steps meanwhile), so that none outlives the
// application, which calls it at its end.
void WaitForPreviewReads();

// The preview of one file at once, as a bitmap of its own.
std::unique_ptr<TBitmap> PreviewBitmap(const std::string& fileName, int32_t width, int32_t height, TColor backdrop,
                                       TPoint* pictureSize = nullptr);

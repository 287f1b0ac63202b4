// What JPEG-coded data may cost a load, for the platform's JPEG class
// (whole files) and the TIFF reader (its JPEG strips): the checks of a
// frame's claim against its bytes once libjpeg has read its header, and
// the meter that holds libjpeg's memory and work to the load installed on
// the decoding thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// libjpeg's headers expect <cstdio> first.
#include <jpeglib.h>

class TLoadContext;
class TLoadMeter;

namespace jpeglimits {

// The fewest bits the frame's Huffman-coded data can take: a complete file
// codes at least the DC coefficient of every 8 x 8 block of every component
// (a progressive one in its first DC scan), and every code is a bit or more.
uint64_t FewestBits(const jpeg_decompress_struct& cinfo);

// The bytes of libjpeg's whole-image coefficient arrays for the frame: a
// progressive file, or one whose components come in several scans, keeps
// 64 coefficients of 2 bytes for every block (its components' blocks
// rounded up to their sampling factors) until its last scan is read. 0 for
// a file of one scan, which is decoded as it is read.
uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo);

// Whether `bytes` of a file or strip can stand for the frame decoded at
// `pixelBytes` a pixel: Huffman-coded data takes at least FewestBits, and
// the picture with its coefficients must fit in the memory the load policy
// gives that many bytes of JPEG data. The second is what holds
// arithmetic-coded data, which has no floor of bits a block (a flat picture
// of any size takes a few hundred bytes).
bool Backed(const jpeg_decompress_struct& cinfo, uint64_t bytes, uint64_t pixelBytes);

// The most bytes of picture and coefficients `bytes` of JPEG data may
// stand for: what the load policy lets a load of that many bytes hold.
uint64_t MostHeld(uint64_t bytes);

// libjpeg's codes for data whose scans take more than its bytes pay for
// (see TJpegMeter::Watch), and for a load the meter stopped; the texts they
// format to.
constexpr int kTooManyScans = 1000;
constexpr int kLoadStopped = 1001;
constexpr const char* kTooManyScansText = "More scans than the data can pay for";
constexpr const char* kLoadStoppedText = "The load was refused or cancelled";

// Holds one decompressor to the load installed on the thread that drives
// it. Every block libjpeg's memory methods hand out (rows, whole-image
// coefficient arrays, tables) is charged to the load when libjpeg asks for
// it and given back when libjpeg frees its pool; the progress monitor
// charges the coefficient positions each scan visits (blocks times its
// band, as rows of blocks are read) and the rows each output pass makes. A
// charge the load refuses, or any call once the load is cancelled, leaves
// through libjpeg's error exit with kLoadStopped: the caller then calls
// RaiseIfStopped, which raises the load's refusal or EAbort.
//
// The meter also watches the scans of each image it is told of (Watch):
// every scan goes over all the blocks of its components however few bytes
// it takes (an end-of-band run passes over 32,767 blocks in a few bits, and
// an AC refinement scan still steps through the band of each), so a small
// file repeating its scans would take as long as their count. The scans of
// n bytes may do the share of the work the load policy gives n bytes of
// JPEG data that loadpolicy::kJpegScanShare says; the scan that would pass
// it is either refused, as the load refuses a charge (kTooManyScans where
// no load is installed), or, for a cut image, not read: the data ends
// there, and the picture is what the scans before made (later scans only
// refine it).
//
// The meter lives as long as the decompressor uses it.
class TJpegMeter {
public:
    TJpegMeter() = default;
    ~TJpegMeter();
    TJpegMeter(const TJpegMeter&) = delete;
    TJpegMeter& operator=(const TJpegMeter&) = delete;

    // After jpeg_create_decompress and after the caller's own memory
    // methods, if any: the meter's wrap them.
    void Attach(jpeg_decompress_struct& cinfo);
    // Each image, once its header is read: its scans are held to what
    // `bytes` pay for, and cut there or refused.
    void Watch(const jpeg_decompress_struct& cinfo, uint64_t bytes, bool cut);
    // Whether the watch of the decompressor (a meter attached, or none)
    // has ended its data.
    static bool Cut(const jpeg_decompress_struct& cinfo);
    // After libjpeg's error exit: EAbort when the meter stopped a cancelled
    // load, the load's refusal when it refused a charge or the watch a
    // scan; else nothing.
    void RaiseIfStopped() const;

private:
    static TJpegMeter& Of(j_common_ptr cinfo);
    void Charge(j_common_ptr cinfo, int pool, uint64_t bytes);
    [[noreturn]] void Stop(j_common_ptr cinfo, TLoadContext* load);
    static void* AllocSmall(j_common_ptr cinfo, int pool, size_t bytes);
    static void* AllocLarge(j_common_ptr cinfo, int pool, size_t bytes);
    static JSAMPARRAY AllocSamples(j_common_ptr cinfo, int pool, JDIMENSION samples, JDIMENSION rows);
    static JBLOCKARRAY AllocBlocks(j_common_ptr cinfo, int pool, JDIMENSION blocks, JDIMENSION rows);
    static jvirt_sarray_ptr RequestSamples(j_common_ptr cinfo, int pool, boolean zero, JDIMENSION samples,
                                           JDIMENSION rows, JDIMENSION access);
    static jvirt_barray_ptr RequestBlocks(j_common_ptr cinfo, int pool, boolean zero, JDIMENSION blocks,
                                          JDIMENSION rows, JDIMENSION access);
    static void FreePool(j_common_ptr cinfo, int pool);
    static void SelfDestruct(j_common_ptr cinfo);
    static void Monitor(j_common_ptr cinfo);
    void ReleasePool(int pool);

    jpeg_progress_mgr progress_{};
    jpeg_memory_mgr inner_{};  // the methods under the meter's
    std::shared_ptr<TLoadMeter> meter_;  // what the pools' bytes were charged to
    uint64_t held_[JPOOL_NUMPOOLS] = {};
    TLoadContext* stoppedBy_ = nullptr;
    bool stopped_ = false;
    // The image's scans: the one the rows last seen belong to, the
    // coefficient positions of a row of its blocks, the rows of blocks and
    // of output already charged.
    int scan_ = 0;
    uint64_t rowPositions_ = 0;
    JDIMENSION blockRows_ = 0, outputRows_ = 0;
    // The watch: positions allowed and counted, whole scans at a time.
    uint64_t allowed_ = UINT64_MAX, visited_ = 0;
    int watchedScan_ = 0;
    bool cut_ = false, ended_ = false;
};

}  // namespace jpeglimits

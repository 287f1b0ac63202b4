// What the raster readers charge their load, over the hostile files
// (tests/data/hostile) and a few made here: the records, chunks and blocks
// they walk, the packed bytes they put through their decoders, the scratch
// they size from a file, and the refusal of a picture past the budget.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/core/LoadContext.h"
#include "rasterformats/PortableMap.h"
#include "tests/rasterformats/RasterFiles.h"

namespace {

const std::string kHostile = rastertest::GeneratedDir("hostile");

uint64_t FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? uint64_t(info.st_size) : 0;
}

// A hostile file loaded through the picture registry, as the preview loads
// it; the message of its refusal, or "" when it loaded.
std::string LoadHostile(const std::string& name, TLoadContext& load) {
    testpics::CodecsRegistered codecs;
    TLoadScope scope(&load);
    try {
        TPicture picture;
        picture.LoadFromFile(kHostile + "/" + name);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

}  // namespace

// Packed data goes through its decoder once: the packed bytes charged are
// most of the file (tables and headers aside) and no more than it, but for
// what a window of Alias/Wavefront records reads again where it ends.
TEST(RasterMeter, PackedBytesAreChargedAsTheyAreDecoded) {
    for (const char* name : {"rle8-dense.tga", "rle32-wide-rows.tga", "dense.bw", "rle24-dense.pcx", "dense.cut",
                             "dense.rla", "rgba16-wide-rows.png"}) {
        SCOPED_TRACE(name);
        TLoadContext load;
        ASSERT_EQ(LoadHostile(name, load), "");
        const uint64_t size = FileSize(kHostile + "/" + name);
        EXPECT_GT(load.Done(TWork::wkPackedBytes), size * 9 / 10);
        EXPECT_LE(load.Done(TWork::wkPackedBytes), size + 65536);
    }
}

// A record that claims more than the file holds after it, for every row:
// the file is read once, not once a row.
TEST(RasterMeter, RecordsPastTheEndAreReadOnce) {
    TLoadContext load;
    ASSERT_EQ(LoadHostile("records-past-the-end.rla", load), "");
    EXPECT_LE(load.Done(TWork::wkPackedBytes), FileSize(kHostile + "/records-past-the-end.rla"));
}

// Each chunk, table entry and block a reader walks is a record: the header
// walk and the load both walk the 5,000 empty chunks of the PNG file; the
// SGI table has 5,860 entries; a Paintshop Pro file's blocks are its
// attributes (read by the header and the load), its layer banks, their
// layers and their channels.
TEST(RasterMeter, RecordsWalkedAreCharged) {
    struct Case {
        const char* file;
        uint64_t records;
    } cases[] = {
        {"many-chunks.png", 2 * 5000 + 6},
        {"long-table.sgi", 5860},
        {"channels-grey-empty.psp", 2 + 2 + 2507},
        {"channels-grey-banks.psp", 2 + 294 * 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TLoadContext load;
        ASSERT_EQ(LoadHostile(c.file, load), "");
        EXPECT_EQ(load.Done(TWork::wkRecords), c.records);
    }
}

// A 2-bit picture is kept at 4 bits: twice the bytes of its rows. The
// densest 65 KB file's is more than the 72 MiB the budget gives it: it is
// refused with the format's message when the picture is charged, before it
// is allocated, with no more than the rows decoded ahead held.
TEST(RasterMeter, TwoBitPngsPastTheBudgetAreRefusedBeforeThePicture) {
    for (const char* name : {"grey2-dense.png", "palette2-dense.png"}) {
        SCOPED_TRACE(name);
        TLoadContext load;
        EXPECT_EQ(LoadHostile(name, load), "Cannot load image. Invalid or unexpected PNG image format.");
        EXPECT_LT(load.Budget().memory, (uint64_t(65535) + 1) / 2 * 3100);
        EXPECT_LT(load.MemoryPeak(), uint64_t(1) << 20);
    }
}

// A band of 16-bit rows is read at once, 256 KiB of them: scratch of the
// load, charged.
TEST(RasterMeter, SixteenBitPortableMapRowsAreMetered) {
    const std::string header = "P5\n32768 5\n65535\n";
    TMemoryStream stream;
    stream.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
    const std::vector<uint8_t> rows(size_t(32768) * 2 * 5, 0x80);
    stream.WriteBuffer(rows.data(), static_cast<int64_t>(rows.size()));
    stream.SetPosition(0);
    TLoadContext load;
    TLoadScope scope(&load);
    TPPMGraphic graphic;
    graphic.LoadFromStream(stream);
    EXPECT_EQ(graphic.Height(), 5);
    EXPECT_EQ(load.Unmetered(), 0u);
    EXPECT_GE(load.MemoryPeak(), uint64_t(32768) * 5 + 4 * 65536);
}

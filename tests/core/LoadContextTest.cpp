// The load context: its budget from the policy, memory and work charged
// where they are spent, refusals before anything is allocated, the cancel,
// and the warnings of one load.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Dialogs.h"
#include "platform/core/LoadBuffer.h"
#include "platform/core/LoadContext.h"
#include "platform/core/Parallel.h"
#include "platform/core/PixelBuffer.h"

TEST(LoadPolicy, BudgetIsTheLargerOfFloorAndBytesTimesTheKindsFigure) {
    using loadpolicy::kMiB;
    const TLoadBudget small = loadpolicy::Budget(TLoadKind::lkRaster, 100);
    EXPECT_EQ(small.memory, 72 * kMiB);
    EXPECT_EQ(small.work, 8 * 72 * kMiB);
    EXPECT_EQ(loadpolicy::Budget(TLoadKind::lkRaster, 1000000).memory, 1100000000u);
    // The floor and the product meet: one byte more and the product wins.
    const uint64_t edge = 72 * kMiB / 2100;
    EXPECT_EQ(loadpolicy::Budget(TLoadKind::lkJPEG, edge).memory, 72 * kMiB);
    EXPECT_EQ(loadpolicy::Budget(TLoadKind::lkJPEG, edge + 1).memory, 2100 * (edge + 1));
    // A file too large to multiply saturates instead of wrapping.
    EXPECT_EQ(loadpolicy::Budget(TLoadKind::lkMetafile, UINT64_MAX / 2).memory, UINT64_MAX);
}

namespace {

// A context with a budget of its own, installed for the test's scope.
struct Installed {
    explicit Installed(TLoadBudget budget) { load.SetBudget(budget); }
    TLoadContext load;
    // Declared after load, scope is built once load exists and is destroyed before it, so the
    // installed context never outlives its object.
    TLoadScope scope{&load};
};

}  // namespace

TEST(LoadContext, PixelBlocksAreChargedAndGivenBackAlsoAfterTheLoad) {
    TPixelBuffer kept;
    std::shared_ptr<TLoadMeter> meter;
    {
        Installed in({3u << 20, UINT64_MAX});
        kept = TPixelBuffer::Allocate(2u << 20, false);
        {
            TLoadBuffer<uint16_t> scratch(1000);
            // The 1,000 uint16_t scratch values are charged at 2 bytes each and handed back when
            // scratch leaves its block. The peak keeps the high mark.
            EXPECT_EQ(in.load.MemoryHeld(), (2u << 20) + 2000);
        }
        EXPECT_EQ(in.load.MemoryHeld(), 2u << 20);
        EXPECT_EQ(in.load.MemoryPeak(), (2u << 20) + 2000);
        // The meter is shared, so it outlives the context; the later Clear still finds it.
        meter = in.load.Meter();
    }
    // The picture outlives its load; its bytes still go back to the meter.
    kept.Clear();
    EXPECT_EQ(meter->Held(), 0u);
}

TEST(LoadContext, AChargePastTheBudgetRaisesTheReadersRefusalBeforeAnythingIsTaken) {
    Installed in({1u << 20, UINT64_MAX});
    in.load.SetRefusal([] { throw EReadError("refused by the reader"); });
    TPixelBuffer first = TPixelBuffer::Allocate(600000, false);
    pixmem::ResetPeakBytes();
    const size_t live = pixmem::PeakBytes();
    try {
        // 600,000 + 600,000 exceeds 1 MiB (1,048,576). The refusal fires before any memory is
        // taken: held stays 600,000 and the allocator's peak does not move.
        TPixelBuffer second = TPixelBuffer::Allocate(600000, false);
        FAIL() << "the second block fits no budget";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "refused by the reader");
    }
    EXPECT_EQ(in.load.MemoryHeld(), 600000u);
    EXPECT_EQ(pixmem::PeakBytes(), live);
    // Without a refusal of its own the load says what happened.
    in.load.SetRefusal(nullptr);
    EXPECT_THROW(in.load.ChargeMemory(1u << 20), EInvalidGraphic);
}

TEST(LoadContext, WorkIsWeighedByKindAndStopsAtTheBudget) {
    Installed in({1, 1000});
    ChargeWork(TWork::wkRowBytes, 500);
    ChargeWork(TWork::wkDrawnPixels, 100);
    // Row bytes count one unit each here, and drawn pixels are weighed by kWorkCost[2]. Done keeps
    // the raw count of 100, not the weighted units.
    EXPECT_EQ(in.load.WorkDone(), 500u + 100 * loadpolicy::kWorkCost[2]);
    EXPECT_EQ(in.load.Done(TWork::wkDrawnPixels), 100u);
    // A charge that reaches the budget exactly succeeds. One more unit fails: TryChargeWork
    // returns false and ChargeWork throws.
    EXPECT_TRUE(in.load.TryChargeWork(TWork::wkRowBytes, 1000 - in.load.WorkDone()));
    EXPECT_FALSE(in.load.TryChargeWork(TWork::wkRowBytes, 1));
    EXPECT_THROW(ChargeWork(TWork::wkRowBytes, 1), EInvalidGraphic);
}

TEST(LoadContext, ACancelledLoadEndsWithAnAbortAtItsNextCharge) {
    Installed in({UINT64_MAX, UINT64_MAX});
    ChargeWork(TWork::wkPackedBytes, 10);
    in.load.Cancel();
    EXPECT_THROW(ChargeWork(TWork::wkPackedBytes, 10), EAbort);
    // After Cancel, memory charges fail too, and the refused allocation leaves nothing held.
    EXPECT_THROW(TPixelBuffer::Allocate(100, false), EAbort);
    EXPECT_FALSE(in.load.TryChargeMemory(100));
    EXPECT_EQ(in.load.MemoryHeld(), 0u);
}

TEST(LoadContext, RowWorkersChargeTheLoadOfTheirCaller) {
    const int saved = par::ThreadCount();
    par::SetThreadCount(4);
    Installed in({UINT64_MAX, UINT64_MAX});
    // Each worker charges the load current on the calling thread, so the row counts add up to 64
    // however the rows are split.
    par::ForRows(64, [](int32_t begin, int32_t end) { ChargeWork(TWork::wkRowBytes, uint64_t(end - begin)); });
    EXPECT_EQ(in.load.Done(TWork::wkRowBytes), 64u);
    // A refusal on a worker reaches the caller.
    in.load.SetBudget({UINT64_MAX, 80});
    EXPECT_THROW(par::ForRows(64, [](int32_t begin, int32_t end) { ChargeWork(TWork::wkRowBytes, uint64_t(end - begin)); }),
                 EInvalidGraphic);
    // The thread count is restored at the end; EXPECT_THROW catches the exception, so this line is
    // reached.
    par::SetThreadCount(saved);
}

TEST(LoadContext, TheOutermostFrameSetsTheBudgetAndFramesInsideShareIt) {
    TMemoryStream outerFile, innerFile;
    outerFile.SetSize(1000000);
    innerFile.SetSize(10);
    TLoadContext* seen = nullptr;
    {
        TLoadFrame outer(outerFile, TLoadKind::lkJPEG);
        EXPECT_TRUE(outer.Outermost());
        EXPECT_EQ(CurrentLoad(), &outer.Load());
        {
            TLoadFrame inner(innerFile, TLoadKind::lkRaster);
            EXPECT_FALSE(inner.Outermost());
            EXPECT_EQ(&inner.Load(), &outer.Load());
        }
        // The budget is 2,100 x 1,000,000 from the outer JPEG frame. The inner 10-byte raster
        // frame, whose floor is 72 MiB, did not replace it.
        EXPECT_EQ(outer.Load().Budget().memory, 2100000000u);
        seen = &outer.Load();
    }
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(CurrentLoad(), nullptr);  // a context of the frame's own went with it
}

TEST(LoadContext, WarningsGoToTheLoadsSinkOrUnderItsNumber) {
    std::vector<std::pair<uint64_t, std::string>> told;
    TPictureWarningHandler previous =
        SetPictureWarningHandler([&](uint64_t load, const std::string& text) { told.emplace_back(load, text); });
    TLoadContext a, b;
    a.Warn("cut short");
    b.Warn("damaged");
    std::vector<std::string> sunk;
    b.OnWarning = [&](const std::string& text) { sunk.push_back(text); };
    // Once b has its own sink, its warning goes only there; told keeps just the two earlier
    // warnings, each tagged with its load's number.
    b.Warn("kept");
    SetPictureWarningHandler(previous);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], std::make_pair(a.Number(), std::string("cut short")));
    EXPECT_EQ(told[1], std::make_pair(b.Number(), std::string("damaged")));
    EXPECT_NE(a.Number(), b.Number());
    EXPECT_EQ(sunk, std::vector<std::string>{"kept"});
}

namespace {

// The rows of the Markdown table whose header line is `header`, as cells
// without their thousands separators and units.
std::vector<std::vector<std::string>> DocTable(const std::string& header) {
    // If the document cannot be opened, getline fails at once and no rows are returned.
    std::ifstream doc(std::string(QUILLARC_TEST_DATA) + "/../../docs/hostile-input.md");
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool inside = false;
    while (std::getline(doc, line)) {
        if (!inside) {
            inside = line == header;
            // Only a line equal to the whole header starts the table, and the separator line under
            // it is skipped.
            if (inside) std::getline(doc, line);  // the rule under the header
            continue;
        }
        // The table ends at the first empty line or the first line not starting with a pipe.
        if (line.empty() || line[0] != '|') break;
        std::vector<std::string> cells;
        // Dropping the leading pipe makes the first cell the first column. After the final pipe
        // getline finds nothing and stops, so no empty trailing cell is added.
        std::stringstream cellsOf(line.substr(1));
        for (std::string cell; std::getline(cellsOf, cell, '|');) {
            // Commas between digits are removed first (72,000 becomes 72000) and spaces are
            // trimmed next, so the unit pattern anchored at the end can strip " MiB" or " bytes".
            cell = std::regex_replace(cell, std::regex("(\\d),(\\d)"), "$1$2");
            cell = std::regex_replace(cell, std::regex("^ +| +$"), "");
            cells.push_back(std::regex_replace(cell, std::regex(" (MiB|bytes)$"), ""));
        }
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace

TEST(LoadPolicy, TheDocumentedTablesAreThePolicys) {
    const auto kinds = DocTable("| kind | any file may hold | each byte of the file may hold |");
    // Rows are matched by position, so the documented table must list the kinds in the order of
    // kTable.
    ASSERT_EQ(kinds.size(), std::size(loadpolicy::kTable));
    for (size_t i = 0; i < kinds.size(); ++i) {
        const loadpolicy::TRow& row = loadpolicy::kTable[i];
        EXPECT_EQ(kinds[i][0], row.name);
        EXPECT_EQ(kinds[i][1], std::to_string(row.floorBytes / loadpolicy::kMiB)) << row.name;
        EXPECT_EQ(kinds[i][2], std::to_string(row.bytesPerFileByte)) << row.name;
    }
    const auto work = DocTable("| work | units |");
    ASSERT_EQ(work.size(), std::size(loadpolicy::kWorkCost));
    for (size_t i = 0; i < work.size(); ++i) EXPECT_EQ(work[i][1], std::to_string(loadpolicy::kWorkCost[i])) << work[i][0];
    const auto most = DocTable("| data | the most a byte makes |");
    ASSERT_EQ(most.size(), 3u);
    EXPECT_EQ(most[0][1], std::to_string(loadpolicy::kDeflateMostPerByte));
    EXPECT_EQ(most[1][1], std::to_string(loadpolicy::kRunLengthMostPerByte));
    EXPECT_EQ(most[2][1], std::to_string(loadpolicy::kThunderMostPerByte));
}

// Inputs that once broke a reader (tests/data/regressions/<kind>, each with
// expected.txt: file | outcome | how it was made): each loads through the
// picture registry as its line says, or is refused with its exception.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/Graphics.h"
#include "tests/TestRegistry.h"

namespace {

std::string Trimmed(const std::string& s) {
    const size_t from = s.find_first_not_of(' '), to = s.find_last_not_of(' ');
    return from == std::string::npos ? std::string() : s.substr(from, to - from + 1);
}

std::string LoadOutcome(const std::string& file) {
    try {
        TPicture picture;
        picture.LoadFromFile(file);
        return std::to_string(picture.Width()) + " x " + std::to_string(picture.Height());
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
}

}  // namespace

TEST(Regressions, EveryFindingEndsAsItsLineSays) {
    testpics::CodecsRegistered codecs;
    const std::filesystem::path root = std::filesystem::path(QUILLARC_TEST_DATA) / "regressions";
    size_t checked = 0;
    for (const auto& kind : std::filesystem::directory_iterator(root)) {
        std::ifstream expected(kind.path() / "expected.txt");
        ASSERT_TRUE(expected) << kind.path() << " has no expected.txt";
        size_t listed = 0;
        for (std::string line; std::getline(expected, line);) {
            if (line.empty() || line[0] == '#') continue;
            const size_t bar = line.find('|'), next = line.find('|', bar + 1);
            ASSERT_NE(next, std::string::npos) << line;
            const std::string file = Trimmed(line.substr(0, bar)), outcome = Trimmed(line.substr(bar + 1, next - bar - 1));
            EXPECT_EQ(LoadOutcome((kind.path() / file).string()), outcome) << kind.path().filename() << "/" << file;
            ++listed;
        }
        // Every file of the folder has its line.
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(kind.path()))
            files += entry.path().filename() != "expected.txt";
        EXPECT_EQ(files, listed) << kind.path();
        checked += listed;
    }
    EXPECT_GE(checked, 13u);
}

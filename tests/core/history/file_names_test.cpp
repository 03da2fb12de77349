#include "data/history.h"

#include "data/workspace.h"
#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;

// n Chinese characters: two bytes each in GBK, three in the UTF-8 name on disk.
std::string Chinese(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += G("球");
    return s;
}

TEST(HistoryNamesFit, TheLongestNameOnDiskDecides) {
    // "S_" + site + ".dat" takes six bytes besides the site; "K_" + site + "_" + keyword +
    // ".dat" seven besides both.
    struct Case {
        const char* name;
        std::string site;
        std::vector<std::string> keywords;
        bool fits;
    } cases[] = {
        {"ordinary", "example.com", {"seo tools", G("足球")}, true},
        {"site of 249", std::string(249, 'a'), {}, true},
        {"site of 250", std::string(250, 'a'), {}, false},
        {"keyword to 255", "a.com", {std::string(243, 'k')}, true},
        {"keyword to 256", "a.com", {std::string(244, 'k')}, false},
        {"one keyword of several too long", "a.com", {"k1", std::string(244, 'k'), "k3"}, false},
        // 81 Chinese characters of 2 bytes are 162 bytes of GBK but 243 on disk.
        {"81 Chinese characters", "a.com", {Chinese(81)}, true},
        {"82 Chinese characters", "a.com", {Chinese(82)}, false},
        {"Chinese site", Chinese(82) + ".co", {}, true},
        {"Chinese site too long", Chinese(82) + ".com", {}, false},
        // A byte that is no GBK takes five bytes on disk.
        {"escaped bytes", "a.com", {std::string(48, '\xFF') + "kkk"}, true},
        {"escaped bytes too long", "a.com", {std::string(48, '\xFF') + "kkkk"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryNamesFit(c.site, c.keywords), c.fits);
    }
}

TEST(HistoryNamesFit, AgreesWithTheFileSystem) {
    test::TempDir dir;
    const fs::path data = DataDir(dir.path());
    for (size_t n : {80, 81, 82}) {
        SCOPED_TRACE(n);
        const std::string keyword = Chinese(n);
        const bool fits = HistoryNamesFit("a.com", {keyword});
        bool made = true;
        try {
            EnsureDataFile(data, KeywordHistoryName("a.com", keyword));
        } catch (const EInOutError& e) {
            made = false;
            EXPECT_EQ(e.Code(), ENAMETOOLONG);
        }
        EXPECT_EQ(made, fits);
    }
}

TEST(HistoryNamesFit, TheMessageNamesTheTextAndTheLimit) {
    EXPECT_EQ(NameTooLongText("a.com"), G("[a.com]太长：历史文件名不能超过255字节！"));
}

} // namespace
} // namespace morvane

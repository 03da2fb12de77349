// The converters need no descriptor once the program runs: a thread that starts
// converting when none is left (the message about that very shortage among the texts)
// gets the same text as with descriptors to spare.
#include "text/codepage.h"

#include "support/sanitized.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace morvane {
namespace {

// iconv's own CP936 of the text, for comparison.
std::string IconvGbk(const std::string& utf8) {
    iconv_t cd = iconv_open("CP936", "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(utf8.size() * 2, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &dst, &dstLeft), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

TEST(ConverterDescriptors, ConvertsOnANewThreadWhenNoDescriptorIsLeft) {
    if (test::kSanitized)
        GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
    // Each test runs in a process of its own: nothing has converted a non-ASCII text yet.
    const std::string texts[] = {
        "无法打开文件“/工作区/data/.history.lock”: Too many open files",
        "查询线程[足球|b.com|二号]执行完毕！",
        "plain ASCII stays as it is",
    };
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 3; // below the descriptors already open: every open fails with EMFILE
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    std::string gbk[3], back[3];
    bool threw = false;
    std::thread t([&] {
        try {
            for (int i = 0; i < 3; ++i) {
                gbk[i] = Utf8ToGbk(texts[i]);
                back[i] = GbkToUtf8(gbk[i]);
            }
        } catch (...) {
            threw = true;
        }
    });
    t.join();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(threw);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(gbk[i], IconvGbk(texts[i]));
        EXPECT_EQ(back[i], texts[i]);
    }
}

} // namespace
} // namespace morvane

// A result page declared UTF-8 is converted to GBK once per fetch: a 40 KB page of
// mostly ASCII markup with runs of Chinese titles and snippets, as an engine serves it.
#include "text/codepage.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace morvane;

// Titles and snippets of one result each; the page repeats them with changing numbers.
const char* const kTitles[] = {
    "足球比赛直播_今日赛程与比分 - 体育频道",
    "2024年最新手机排行榜，性价比最高的十款推荐",
    "北京天气预报 一周天气 空气质量指数",
    "如何学习编程？初学者入门指南（附资源下载）",
    "中国移动网上营业厅 · 话费查询 · 流量办理",
};
// Both tables hold five entries, and the loops below index them modulo 5: an entry added here
// stays unused until those change, and one removed would be read past the end.
const char* const kSnippets[] = {
    "本站提供最新的足球比赛直播、比分和赛程信息，涵盖英超、西甲、意甲、德甲、中超等联赛……",
    "我们综合了价格、性能、拍照和续航四个方面，为您挑选出今年最值得购买的手机。",
    "今天白天晴转多云，最高气温28℃，最低气温16℃，北风3～4级，空气质量良。",
    "从选择第一门语言开始，一步一步带你了解变量、循环、函数和面向对象的基本概念。",
    "足不出户即可办理话费充值、套餐变更、宽带报装等业务，7×24小时在线服务。",
};

// Builds the page from its index alone, with nothing random in it, so the checked and the lenient
// conversion below are timed on identical bytes.
std::string ResultPage(size_t bytes) {
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>足球_搜索结果</title>\n"
        "<link rel=\"stylesheet\" href=\"/static/css/result.min.css?v=20240312\">\n"
        "<script src=\"/static/js/common.min.js?v=20240312\"></script></head>\n"
        "<body><div id=\"wrapper\"><div id=\"head\"><form action=\"/s\" name=\"f\">"
        "<input type=\"text\" name=\"q\" value=\"足球\" maxlength=\"255\" autocomplete=\"off\">"
        "<input type=\"submit\" value=\"搜索一下\"></form></div>\n"
        "<div class=\"nums\">找到相关结果约 1,230,000 个</div>\n<div id=\"results\">\n";
    // The size is tested before a result is added, not after, so the last result and the footer
    // carry the page somewhat past the bytes asked for.
    for (int k = 0; page.size() < bytes; ++k) {
        const std::string n = std::to_string(k + 1);
        page += "<div class=\"result\" id=\"" + n + "\" data-rank=\"" + n + "\">";
        page += "<h3 class=\"t\"><a data-click=\"{'pos':'1','src':'web','t':'1718000000'}\" ";
        // The month stays one digit behind its literal 0: k = 8 gives 09, and k = 9 starts again
        // at 01.
        page += "href=\"http://www.site" + n + ".com/news/2024/0" + std::to_string(k % 9 + 1) +
                "/article_" + n + ".html\" target=\"_blank\">";
        page += kTitles[k % 5];
        page += "</a></h3><div class=\"abstract\"><span class=\"date\">2024年3月" +
                std::to_string(k % 28 + 1) + "日&nbsp;-&nbsp;</span>";
        // Stepping by 3 still reaches each snippet, as 3 and 5 share no factor: k = 0 to 4 takes
        // 0, 3, 1, 4, 2 while the titles go 0, 1, 2, 3, 4.
        page += kSnippets[(k * 3) % 5];
        page += "</div><div class=\"source\"><a target=\"_blank\" href=\"http://www.site" + n +
                ".com/\" class=\"showurl\" style=\"text-decoration:none;\">www.site" + n +
                ".com/&nbsp;</a><div class=\"tools\" id=\"tools_" + n + "_1\" data-tools=\"{'title':'";
        page += kTitles[k % 5];
        page += "','url':'http://www.site" + n + ".com/'}\"><a class=\"tip-icon\"><i class=\"icon "
                "icon-down\"></i></a></div> - <a data-click=\"{'snapshot':'1'}\" href=\"/cache?"
                "id=" + n + "&amp;p=1\" target=\"_blank\" class=\"m\">网页快照</a></div></div>\n";
    }
    page += "</div><div id=\"page\"><strong><span class=\"pc\">1</span></strong>"
            "<a href=\"/s?q=%E8%B6%B3%E7%90%83&amp;pn=10\"><span class=\"pc\">2</span></a>"
            "<a href=\"/s?q=%E8%B6%B3%E7%90%83&amp;pn=10\" class=\"n\">下一页&gt;</a></div>"
            "<div id=\"foot\">©2024 使用前必读 意见反馈 联系我们</div></body></html>\n";
    return page;
}

void BM_ConvertUtf8Page40KB(benchmark::State& state) {
    const std::string page = ResultPage(40 * 1024);
    // Checked once, ahead of the loop, so the check adds nothing to the measured time; an error
    // set here also keeps the loop from running.
    if (!IsValidUtf8(page))
        state.SkipWithError("the page is not well-formed UTF-8");
    for (auto _ : state) {
        std::string gbk = ConvertUtf8Page(page);
        // The page is never empty, so an empty result can only mean that the conversion failed.
        if (gbk.empty())
            state.SkipWithError("the page did not convert");
        benchmark::DoNotOptimize(gbk.data());
    }
    // The rate counts the UTF-8 bytes read, not the GBK bytes written, so it compares directly
    // with the other benchmarks here.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ConvertUtf8Page40KB);

// The same page through the lenient conversion (no validity check first).
void BM_Utf8ToGbk40KB(benchmark::State& state) {
    const std::string page = ResultPage(40 * 1024);
    for (auto _ : state) {
        std::string gbk = Utf8ToGbk(page);
        benchmark::DoNotOptimize(gbk.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_Utf8ToGbk40KB);

// Chinese text with little markup (an article page), where the ASCII runs are short.
void BM_Utf8ToGbkChineseText40KB(benchmark::State& state) {
    // Built in place with no header or footer: each paragraph closes itself, so the text can stop
    // after whichever one reaches 40 KB.
    std::string page;
    for (int k = 0; page.size() < 40 * 1024; ++k) {
        page += "<p>";
        page += kSnippets[k % 5];
        // The step of 2 takes titles 0, 2, 4, 1, 3 against snippets 0 to 4, so the text repeats
        // only after five paragraphs.
        page += kTitles[(k * 2) % 5];
        page += "</p>\n";
    }
    for (auto _ : state) {
        std::string gbk = Utf8ToGbk(page);
        benchmark::DoNotOptimize(gbk.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_Utf8ToGbkChineseText40KB);

} // namespace

BENCHMARK_MAIN();

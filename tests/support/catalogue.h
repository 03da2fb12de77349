#pragma once
// Catalogue entries for tests: engines listed but never reached, and engines whose counts
// a test server answers.
#include "support/tempdir.h"

#include <string>

namespace morvane::test {

// A GB2312 engine element (a "Serach" of se.xml) whose pages all lie on 127.0.0.1:1,
// where nothing listens; name is GBK.
inline std::string EngineXml(const std::string& name, const std::string& target = "http://e/") {
    return "<Serach Target=\"" + target + "\"><name>" + name +
           "</name><charset>GB2312</charset><site><url>http://127.0.0.1:1/s?{$SITE}</url><regexpr>x</regexpr></site>"
           "<link><url>http://127.0.0.1:1/l?{$SITE}</url><regexpr>x</regexpr></link><keyword><url>http://127.0.0.1:1/"
           "k?{$KEYWORD}</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
}

// A GB2312 engine element whose site and link counts are asked at siteUrl and linkUrl
// (a test server's /gbk/count pages) and read with the usual count expression; its
// keyword query is never asked. name is GBK.
inline std::string CountEngineXml(const std::string& target, const std::string& name, const std::string& siteUrl,
                                  const std::string& linkUrl) {
    const std::string expr = G("找到相关网页约+[\\d\\,\\.]+篇");
    return "<Serach Target=\"" + target + "\"><name>" + name + "</name><charset>GB2312</charset><site><url>" + siteUrl +
           "</url><regexpr>" + expr + "</regexpr></site><link><url>" + linkUrl + "</url><regexpr>" + expr +
           "</regexpr></link><keyword><url>x</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
}

} // namespace morvane::test

#pragma once
// Catalogue entries for tests that need engines listed but never reached.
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

} // namespace morvane::test

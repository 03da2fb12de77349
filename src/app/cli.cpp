#include "app/cli.h"

#include "data/catalogue.h"
#include "data/sitelist.h"
#include "data/workspace.h"
#include "errors.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace morvane::cli {
namespace {

constexpr int kExitUsage = 1;
constexpr int kExitError = 2;

void Usage() {
    std::cerr << "usage: morvane-cli [--workspace DIR] COMMAND\n"
                 "commands:\n"
                 "  engines   list the search engines of se.xml\n"
                 "  sites     list the sites and keywords of site.xml\n";
}

// Terminal output is UTF-8; the program's text is GBK.
std::string Out(const std::string& gbk) { return GbkToUtf8(gbk); }

int Engines(XmlDocument& doc) {
    std::vector<TSEO> list;
    ReadCatalogue(doc, AppDir() / "se.xml", list);
    for (size_t i = 0; i < list.size(); ++i) {
        const TSEO& e = list[i];
        std::cout << i << '\t' << Out(e.Name) << '\t' << Out(e.Target) << '\t' << Out(e.Charset) << '\t'
                  << e.Pages << '\n';
    }
    return 0;
}

int Sites(XmlDocument& doc) {
    SiteList sites(doc, AppDir());
    std::vector<SiteEntry> entries = sites.Read();
    std::cout << "全部站点\n";
    for (const SiteEntry& s : entries) {
        std::cout << "  " << Out(s.Name) << '\n';
        for (const std::string& k : s.Keywords)
            std::cout << "    " << Out(k) << '\n';
    }
    return 0;
}

} // namespace

int Run(int argc, char** argv) {
    std::string error;
    if (!InitAppDir(argc, argv, error)) {
        std::cerr << "morvane-cli: " << error << '\n';
        return kExitUsage;
    }
    if (argc < 2) {
        Usage();
        return kExitUsage;
    }
    const std::string cmd = argv[1];
    XmlDocument doc;
    try {
        if (cmd == "engines")
            return Engines(doc);
        if (cmd == "sites")
            return Sites(doc);
    } catch (const EXMLError& e) {
        std::cout.flush();
        std::cerr << Out(FormatXmlError(doc.ParseError(), e.what())) << '\n';
        return kExitError;
    } catch (const EMorvane& e) {
        std::cout.flush();
        std::cerr << Out(WithFullStop(e.what())) << '\n';
        return kExitError;
    }
    std::cerr << "morvane-cli: unknown command: " << cmd << '\n';
    Usage();
    return kExitUsage;
}

} // namespace morvane::cli

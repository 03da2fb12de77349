// site.xml as the tree reads it, and the tree's own changes to it.
#include "data/sitelist.h"
#include "errors.h"
#include "fuzz_support.h"
#include "text/codepage.h"
#include "xml/xmldocument.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteScratch("site.xml", fuzz::AsText(data, size));
    XmlDocument doc;
    SiteList sites(doc, fuzz::Scratch());
    std::vector<SiteEntry> read;
    try {
        read = sites.Read();
    } catch (const EXMLError& e) {
        (void)FormatXmlError(doc.ParseError(), e.what());
        return 0;
    } catch (const EMorvane&) {
        return 0;
    }
    if (read.empty())
        return 0;
    try {
        // Edits that only touch site.xml, so the scratch data directory never grows.
        static const std::string keyword = Gbk("北京租房");
        sites.AddKeyword(read.front().Name, keyword);
        sites.DeleteKeyword(read.front().Name, keyword);
        sites.AddSite("fuzz.example.com");
        sites.DeleteSite(read.back().Name);
        (void)sites.Read();
    } catch (const EXMLError& e) {
        (void)FormatXmlError(doc.ParseError(), e.what());
    } catch (const EMorvane&) {
    }
    return 0;
}

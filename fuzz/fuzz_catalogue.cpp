// se.xml as the window and morvane-cli read it, and the wizard's save into it.
#include "data/catalogue.h"
#include "errors.h"
#include "fuzz_support.h"
#include "xml/xmldocument.h"

using namespace morvane;

namespace {

bool Same(const TSEO& a, const TSEO& b) {
    return a.Name == b.Name && a.Target == b.Target && a.Charset == b.Charset && a.SiteURL == b.SiteURL &&
           a.SiteExpr == b.SiteExpr && a.LinkURL == b.LinkURL && a.LinkExpr == b.LinkExpr && a.KeyURL == b.KeyURL &&
           a.KeyExpr == b.KeyExpr && a.Pages == b.Pages;
}

bool Holds(const std::vector<TSEO>& list, const TSEO& engine) {
    for (const TSEO& e : list)
        if (Same(e, engine))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteScratch("se.xml", fuzz::AsText(data, size));
    XmlDocument doc;
    std::vector<TSEO> list;
    try {
        ReadCatalogue(doc, file, list);
    } catch (const EXMLError& e) {
        // The error display reads the offending line back from the file.
        (void)FormatXmlError(doc.ParseError(), e.what());
        return 0;
    } catch (const EMorvane&) {
        return 0;
    }
    if (list.empty())
        return 0;
    // The wizard replaces the engine of the same Target, or appends one; what it saved
    // must read back as it was saved, whatever else the file holds: the same number of
    // engines (one more after an append), every other engine as it was and where it was.
    TSEO engine = list.front();
    engine.Name += "x";
    for (int round = 0; round < 2; ++round) {
        std::vector<TSEO> expected = list;
        bool replaced = false;
        for (TSEO& e : expected)
            if (e.Target == engine.Target) {
                e = engine;
                replaced = true;
                break;
            }
        if (!replaced)
            expected.push_back(engine);
        try {
            SaveEngine(file, engine);
        } catch (const EMorvane&) {
            return 0;
        }
        std::vector<TSEO> again;
        try {
            ReadCatalogue(doc, file, again);
        } catch (const EMorvane&) {
            fuzz::Fail("a catalogue that loaded does not load after the wizard's save");
        }
        if (!Holds(again, engine))
            fuzz::Fail("the engine the wizard saved reads back otherwise");
        if (again.size() != expected.size())
            fuzz::Fail(replaced ? "the wizard's save of a known engine changes the number of engines"
                                : "the wizard's save of a new engine does not add exactly one");
        for (size_t i = 0; i < expected.size(); ++i)
            if (!Same(again[i], expected[i]))
                fuzz::Fail("the wizard's save changes or moves another engine");
        list = std::move(again);
        engine.Target += "y";
    }
    return 0;
}

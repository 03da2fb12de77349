// se.xml as the window and morvane-cli read it, and the wizard's save into it.
#include "data/catalogue.h"
#include "errors.h"
#include "fuzz_support.h"
#include "xml/xmldocument.h"

using namespace morvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto file = fuzz::WriteScratch("se.xml", fuzz::AsText(data, size));
    XmlDocument doc;
    std::vector<TSEO> list;
    try {
        ReadCatalogue(doc, file, list);
    } catch (const EXMLError& e) {
        // The error display reads the offending line back from the file.
        (void)FormatXmlError(doc.ParseError(), e.what());
    } catch (const EMorvane&) {
    }
    if (list.empty())
        return 0;
    try {
        // The wizard replaces the engine of the same Target, or appends one.
        TSEO engine = list.front();
        engine.Name += "x";
        SaveEngine(file, engine);
        engine.Target += "y";
        SaveEngine(file, engine);
        std::vector<TSEO> again;
        ReadCatalogue(doc, file, again);
    } catch (const EMorvane&) {
    }
    return 0;
}

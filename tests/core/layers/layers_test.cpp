// scripts/layers.sh over small source trees: each case adds one file to a tree whose
// includes all follow the layers, and the script must pass or name that file and line.
#include "support/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace morvane {
namespace {

namespace fs = std::filesystem;

// One header in each room, including nothing; the core's build without Qt.
void WriteTree(const test::TempDir& root) {
    for (const char* header :
         {"src/core/errors.h", "src/core/io/a.h", "src/core/text/t.h", "src/core/regex/r.h", "src/core/platform/p.h",
          "src/core/xml/x.h", "src/core/data/d.h", "src/core/query/q.h", "src/core/import/i.h", "src/core/wizard/w.h",
          "src/core/submit/s.h", "src/gui/common/g.h", "src/app/m.h"})
        root.Write(header, "#pragma once\n");
    root.Write("src/core/CMakeLists.txt", "target_link_libraries(morvane_core PUBLIC PkgConfig::RE2)\n");
}

test::ShellResult RunLayers(const fs::path& root) {
    // A watchdog: a script that hangs fails the case by its status.
    return test::RunShell("timeout 60 bash " + test::Quoted(fs::path(MORVANE_SOURCE_DIR) / "scripts" / "layers.sh") +
                          " " + test::Quoted(root));
}

TEST(Layers, IncludesAgainstTheLayersOrOfQtInTheCoreAreNamed) {
    struct Case {
        const char* name;
        const char* file;
        const char* text;
        const char* offence; // "" when the tree passes, else what the report must hold
    } cases[] = {
        {"a room uses lower ones and its own", "src/core/data/d.cpp",
         "#include \"data/d.h\"\n#include \"errors.h\"\n#include \"io/a.h\"\n#include \"platform/p.h\"\n"
         "#include \"xml/x.h\"\n#include <string>\n#include <libxml/tree.h>\n",
         ""},
        {"the window uses the core and Qt", "src/gui/common/g.cpp",
         "#include \"gui/common/g.h\"\n#include \"query/q.h\"\n#include <QString>\n", ""},
        {"file I/O speaks GBK", "src/core/io/a.cpp", "#include \"io/a.h\"\n#include \"text/t.h\"\n", ""},
        {"the import files what it found", "src/core/import/i.cpp", "#include \"submit/s.h\"\n", ""},
        {"a header beside the file", "src/core/data/e.cpp", "#include \"d.h\"\n", ""},
        {"xml below data", "src/core/xml/x.cpp", "#include \"xml/x.h\"\n#include \"data/d.h\"\n",
         "src/core/xml/x.cpp:2: #include \"data/d.h\""},
        {"platform below data", "src/core/platform/p.cpp", "  #  include \"data/d.h\"\n",
         "src/core/platform/p.cpp:1: #include \"data/d.h\""},
        {"io below platform", "src/core/io/b.h", "#pragma once\n#include \"platform/p.h\"\n",
         "src/core/io/b.h:2: #include \"platform/p.h\""},
        {"text beside io", "src/core/text/t.cpp", "#include \"io/a.h\"\n", "src/core/text/t.cpp:1: #include \"io/a.h\""},
        {"submit beside import, the other way", "src/core/submit/s.cpp", "#include \"import/i.h\"\n",
         "src/core/submit/s.cpp:1: #include \"import/i.h\""},
        {"query beside the wizard", "src/core/query/q.cpp", "#include \"wizard/w.h\"\n",
         "src/core/query/q.cpp:1: #include \"wizard/w.h\""},
        {"a path up and over", "src/core/data/f.cpp", "#include \"../query/q.h\"\n",
         "src/core/data/f.cpp:1: #include \"../query/q.h\""},
        {"the core of the window", "src/core/query/r.cpp", "#include \"gui/common/g.h\"\n",
         "src/core/query/r.cpp:1: #include \"gui/common/g.h\""},
        {"the window of the programs", "src/gui/common/h.cpp", "#include \"app/m.h\"\n",
         "src/gui/common/h.cpp:1: #include \"app/m.h\""},
        {"Qt in the core", "src/core/data/q.cpp", "#include <QString>\n", "src/core/data/q.cpp:1: the core includes Qt"},
        {"Qt by its module path", "src/core/text/q.h", "#include <QtCore/QString>\n",
         "src/core/text/q.h:1: the core includes Qt"},
        {"a room the layers do not know", "src/core/extra/n.cpp", "#include \"errors.h\"\n",
         "src/core/extra/n.cpp:1: #include \"errors.h\""},
        {"the core's build links Qt", "src/core/CMakeLists.txt", "target_link_libraries(morvane_core PUBLIC Qt6::Core)\n",
         "the core links Qt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        WriteTree(root);
        root.Write(c.file, c.text);
        const test::ShellResult r = RunLayers(root.path());
        if (*c.offence == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(c.offence), std::string::npos) << r.err;
            // Only the offending file is named.
            EXPECT_EQ(r.err.find("src/", r.err.find(c.file) + 1), std::string::npos) << r.err;
        }
    }
}

} // namespace
} // namespace morvane

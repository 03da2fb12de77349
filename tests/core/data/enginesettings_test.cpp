// Saving an engine's own settings into engines.ini: what is saved reads back the same,
// the rest of the file stays as it was, and a value that would read back otherwise is
// refused before the file changes.
#include "data/enginesettings.h"

#include "errors.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::ReadAll;
using test::TempDir;

EngineSettings Sample() {
    EngineSettings s;
    // "\x81|" is one double-byte character whose second byte is a bar.
    s.Markers = {G("请稍后再试"), "x\x81|y", G("人机识别")};
    s.NoResult = {G("抱歉，没有找到")};
    s.ProbeSite = "www.example.com";
    s.ProbeKeyword = G("足球");
    return s;
}

void ExpectSame(const EngineSettings& a, const EngineSettings& b) {
    EXPECT_EQ(a.Markers, b.Markers);
    EXPECT_EQ(a.NoResult, b.NoResult);
    EXPECT_EQ(a.ProbeSite, b.ProbeSite);
    EXPECT_EQ(a.ProbeKeyword, b.ProbeKeyword);
}

TEST(EngineSettingsSave, ANewFileReadsBackWhatWasSaved) {
    TempDir dir;
    const auto file = EngineSettingsFile(dir.path());
    SaveEngineSettings(file, "www.demo.cn", Sample());
    ExpectSame(EngineSettingsTable(file).For("WWW.Demo.CN"), Sample());
    EXPECT_EQ(ReadAll(file), "[www.demo.cn]\r\nMarkers=" + G("请稍后再试") + "|x\x81|y|" + G("人机识别") +
                                 "\r\nNoResult=" + G("抱歉，没有找到") +
                                 "\r\nProbeSite=www.example.com\r\nProbeKeyword=" + G("足球") + "\r\n");
}

TEST(EngineSettingsSave, TheEnginesSectionIsFoundIgnoringCaseAndTheRestStays) {
    TempDir dir;
    const std::string before = G("; 我们的引擎\r\n[first]\r\nMarkers=a|b\r\n\r\n");
    const std::string after = "[third]\r\nNoResult=nothing\r\n";
    const auto file = dir.Write("engines.ini", before + "[Demo]\r\nmarkers=old\r\n; kept\r\nOther=1\r\n" + after);
    EngineSettings s;
    s.Markers = {"new", " spaced "};
    s.ProbeKeyword = G("鲜花");
    SaveEngineSettings(file, "demo", s);
    // The key keeps its place and spelling, a new one goes after the section's last key;
    // an empty value adds no key; other sections, comments and keys are kept byte for byte.
    EXPECT_EQ(ReadAll(file), before + "[Demo]\r\nmarkers=new|spaced\r\n; kept\r\nOther=1\r\nProbeKeyword=" +
                                 G("鲜花") + "\r\n" + after);
    const EngineSettingsTable table(file);
    EXPECT_EQ(table.For("demo").Markers, (std::vector<std::string>{"new", "spaced"}));
    EXPECT_TRUE(table.For("demo").NoResult.empty());
    EXPECT_EQ(table.For("first").Markers, (std::vector<std::string>{"a", "b"}));

    // Emptied, a key that is there is kept empty: nothing of it reads back.
    SaveEngineSettings(file, "DEMO", EngineSettings());
    EXPECT_TRUE(EngineSettingsTable(file).For("demo").Markers.empty());
    EXPECT_TRUE(EngineSettingsTable(file).For("demo").ProbeKeyword.empty());
    EXPECT_NE(ReadAll(file).find("[Demo]\r\nmarkers=\r\n; kept\r\nOther=1\r\nProbeKeyword=\r\n"), std::string::npos);
}

TEST(EngineSettingsSave, ValuesThatWouldReadBackOtherwiseAreRefusedAndTheFileStays) {
    struct Case {
        const char* name;
        EngineSettings settings;
        std::string message; // what the refusal starts with (GBK)
    };
    const std::vector<Case> cases = {
        {"a bar inside a marker", {{"a|b"}, {}, "", ""}, "Markers" + G("的一项不能包含“|”")},
        {"a bar inside a no-results text", {{}, {G("没有|结果")}, "", ""}, "NoResult" + G("的一项不能包含“|”")},
        {"a line feed in a marker", {{"a\nb"}, {}, "", ""}, "Markers" + G("不能包含换行")},
        {"a carriage return in a no-results text", {{}, {"a\rb"}, "", ""}, "NoResult" + G("不能包含换行")},
        {"a line feed in the probe site", {{}, {}, "a.com\n[x]", ""}, "ProbeSite" + G("不能包含换行")},
        {"a carriage return in the probe keyword", {{}, {}, "", "k\r"}, "ProbeKeyword" + G("不能包含换行")},
    };
    TempDir dir;
    const std::string content = "[demo]\r\nMarkers=old\r\n";
    const auto file = dir.Write("engines.ini", content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            SaveEngineSettings(file, "demo", c.settings);
            ADD_FAILURE() << "saved";
        } catch (const EConvertError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        EXPECT_EQ(ReadAll(file), content);
    }
    EXPECT_THROW(SaveEngineSettings(file, "a]b", Sample()), EConvertError);
    EXPECT_THROW(SaveEngineSettings(file, "", Sample()), EConvertError);
    EXPECT_EQ(ReadAll(file), content);
}

TEST(EngineSettingsSave, AFileThatCannotBeSavedIsAnErrorAndStaysAsItWas) {
    TempDir dir;
    // A directory in the file's place can be neither read nor replaced.
    std::filesystem::create_directories(dir / "engines.ini");
    EXPECT_THROW(SaveEngineSettings(dir / "engines.ini", "demo", Sample()), EInOutError);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "engines.ini"));
    // A folder that does not exist takes no file.
    EXPECT_THROW(SaveEngineSettings(dir / "none" / "engines.ini", "demo", Sample()), EInOutError);
}

} // namespace
} // namespace morvane

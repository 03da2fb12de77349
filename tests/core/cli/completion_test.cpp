// The shipped bash completion offers what the parser takes: the commands of --help and
// the options of each command's --help, and the names of the workspace on the line.
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace morvane {
namespace {

using test::G;
using test::TempDir;
using Words = std::set<std::string>;

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Shell(const std::string& script) {
    TempDir dir;
    const auto file = dir.Write("script.sh", script);
    FILE* p = ::popen(("bash " + Quote(file.string()) + " 2>&1").c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        ::pclose(p);
    return out;
}

Words Lines(const std::string& text) {
    Words out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.insert(line);
    return out;
}

// What the completion offers for the line "morvane-cli words..." with the cursor on the
// last word. The two helpers of the bash-completion package it uses are stood in for, so
// that the script's own choices are what is seen.
Words Complete(const std::vector<std::string>& words) {
    std::string array = Quote(MORVANE_CLI);
    for (const std::string& w : words)
        array += " " + Quote(w);
    return Lines(Shell("_init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]};\n"
                       "  words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD; }\n"
                       "_filedir() { COMPREPLY=(FILES); }\n"
                       "source " +
                       Quote(std::string(MORVANE_SOURCE_DIR) + "/src/app/morvane-cli.bash-completion") +
                       "\n"
                       "COMP_WORDS=(" +
                       array + ")\nCOMP_CWORD=" + std::to_string(words.size()) +
                       "\n_morvane_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n"));
}

// The options a --help lists ("-h,--help" as "--help"), or its subcommands.
Words FromHelp(const std::string& args, bool subcommands) {
    const std::string help = Shell(Quote(MORVANE_CLI) + " " + args + " --help");
    Words out;
    std::istringstream in(help);
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "Options:" || line == "Subcommands:") {
            inSection = (line == "Subcommands:") == subcommands;
            continue;
        }
        if (line.empty() || line.rfind("  ", 0) != 0) {
            inSection = false;
            continue;
        }
        if (!inSection)
            continue;
        std::string word = line.substr(2, line.find(' ', 2) - 2);
        if (word.rfind("-h,", 0) == 0)
            word = word.substr(3);
        out.insert(word);
    }
    return out;
}

TEST(BashCompletion, OffersTheCommandsAndOptionsTheParserTakes) {
    const Words commands = FromHelp("", true);
    ASSERT_TRUE(commands.count("collect")) << "no commands read from --help";
    EXPECT_EQ(Complete({""}), commands);
    EXPECT_EQ(Complete({"co"}), (Words{"collect", "competitors", "cooldown"}));
    EXPECT_EQ(Complete({"cooldown", ""}), (Words{"clear"}));
    EXPECT_EQ(Complete({"cooldown", "clear", "--"}), (Words{"--engine", "--help", "--workspace"}));
    EXPECT_EQ(Complete({"--"}), FromHelp("", false));

    for (const std::string& command : commands) {
        // schedule's words are its own parser's: its options are those of add, list, remove.
        if (command == "schedule")
            continue;
        Words options = FromHelp(command, false);
        ASSERT_TRUE(options.count("--help")) << command;
        options.insert("--workspace"); // taken after the command as well
        EXPECT_EQ(Complete({command, "--"}), options) << command;
        EXPECT_EQ(Complete({"--workspace", "/tmp", command, "--"}), options) << command;
    }
    EXPECT_EQ(Complete({"import-history", ""}), (Words{"FILES"}));
    EXPECT_EQ(Complete({"--workspace", ""}), (Words{"FILES"}));
    EXPECT_EQ(Complete({"collect", "--interval", ""}), Words{});
}

TEST(BashCompletion, NamesComeFromTheWorkspaceOnTheLine) {
    TempDir ws;
    const std::string engine = "<charset>GB2312</charset><site><url>u</url><regexpr>x</regexpr></site><link><url>u"
                               "</url><regexpr>x</regexpr></link><keyword><url>u</url><regexpr>x</regexpr><page>1"
                               "</page></keyword></Serach>";
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"a\"><name>One"
                       "</name>" + engine + "<Serach Target=\"b\"><name>" + G("二号") + "</name>" + engine +
                           "</SearchEngines>");
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>k"
                         "</keyword><keyword>" + G("足球") + "</keyword></Site><Site Target=\"b.com\"><keyword>" +
                             G("新闻") + "</keyword></Site></WebSites>");
    const std::string dir = ws.path().string();
    EXPECT_EQ(Complete({"--workspace", dir, "collect", "--engine", ""}), (Words{"One", "二号"}));
    EXPECT_EQ(Complete({"collect", "--workspace=" + dir, "--engine", "O"}), (Words{"One"}));
    EXPECT_EQ(Complete({"--workspace", dir, "collect", "--site", ""}), (Words{"a.com", "b.com"}));
    EXPECT_EQ(Complete({"--workspace", dir, "export", "--keyword", ""}), (Words{"a.com", "b.com"}));
    EXPECT_EQ(Complete({"--workspace", dir, "collect", "--keyword", "a.com", ""}), (Words{"k", "足球"}));
    EXPECT_EQ(Complete({"--workspace", dir, "collect", "--keyword", "b.com", ""}), (Words{"新闻"}));
    // After the pair, options again.
    EXPECT_TRUE(Complete({"--workspace", dir, "collect", "--keyword", "b.com", "新闻", "--n"}).count("--notify"));
    // The commands that change the list: their actions, then a site, then one of its keywords.
    EXPECT_EQ(Complete({"--workspace", dir, "site", ""}), (Words{"add", "remove"}));
    EXPECT_EQ(Complete({"--workspace", dir, "tags", ""}), (Words{"add", "list", "remove"}));
    EXPECT_EQ(Complete({"--workspace", dir, "site", "remove", ""}), (Words{"a.com", "b.com"}));
    EXPECT_EQ(Complete({"--workspace", dir, "site", "add", ""}), Words{}) << "a new site is not among the old";
    EXPECT_EQ(Complete({"--workspace", dir, "keyword", "remove", "a.com", ""}), (Words{"k", "足球"}));
    EXPECT_EQ(Complete({"--workspace", dir, "keyword", "add", "a.com", ""}), Words{});
    EXPECT_EQ(Complete({"--workspace", dir, "tags", "add", "b.com", ""}), (Words{"新闻"}));
    EXPECT_EQ(Complete({"--workspace", dir, "tags", "list", ""}), Words{});
    EXPECT_EQ(Complete({"--workspace", dir, "import-keywords", ""}), (Words{"FILES"}));
}

// Names with blanks and the shell's own characters come back as one word each, escaped
// as the shell reads them; a word opened with a quote is completed inside it.
TEST(BashCompletion, NamesWithBlanksStayOneWord) {
    TempDir ws;
    const std::string engine = "<charset>GB2312</charset><site><url>u</url><regexpr>x</regexpr></site><link><url>u"
                               "</url><regexpr>x</regexpr></link><keyword><url>u</url><regexpr>x</regexpr><page>1"
                               "</page></keyword></Serach>";
    ws.Write("se.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><SearchEngines><Serach Target=\"a\"><name>My "
                       "Engine</name>" + engine + "<Serach Target=\"b\"><name>R&amp;D (" + G("二") + ")</name>" +
                           engine + "</SearchEngines>");
    ws.Write("site.xml", "<?xml version=\"1.0\" encoding=\"gb2312\"?><WebSites><Site Target=\"a.com\"><keyword>seo "
                         "tools</keyword><keyword>seo</keyword><keyword>it's</keyword></Site></WebSites>");
    const std::string dir = ws.path().string();
    struct Case {
        std::vector<std::string> line;
        Words offered;
    } cases[] = {
        {{"--workspace", dir, "collect", "--engine", ""}, {"My\\ Engine", "R\\&D\\ \\(" + std::string("二") + "\\)"}},
        {{"--workspace", dir, "collect", "--engine", "My\\ E"}, {"My\\ Engine"}},
        {{"--workspace", dir, "collect", "--engine", "'My E"}, {"My Engine"}},
        {{"--workspace", dir, "collect", "--keyword", "a.com", "seo"}, {"seo\\ tools", "seo"}},
        {{"--workspace", dir, "collect", "--keyword", "a.com", "it"}, {"it\\'s"}},
        {{"--workspace", dir, "check-engines", "--keyword", "seo\\ "}, {"seo\\ tools"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Complete(c.line), c.offered) << c.line.back();
}

// export takes one node: after --keyword neither --site nor --links, after --site or
// --links no --keyword.
TEST(BashCompletion, OffersNoOptionTheCommandWouldRefuse) {
    EXPECT_EQ(Complete({"export", "--keyword", "a.com", "k", "--"}),
              (Words{"--competitors", "--output", "--bom", "--help", "--workspace"}));
    EXPECT_EQ(Complete({"export", "--site", "a.com", "--"}),
              (Words{"--links", "--output", "--bom", "--help", "--workspace"}));
    EXPECT_EQ(Complete({"export", "--links", "--"}), (Words{"--links", "--output", "--bom", "--help", "--workspace"}));
}

} // namespace
} // namespace morvane

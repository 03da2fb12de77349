// The proxy settings dialog and the About box, on real settings files and against a real
// HTTP server and proxy on 127.0.0.1.
#include "data/collect.h"
#include "data/inifile.h"
#include "data/proxy.h"
#include "data/proxypool.h"
#include "data/proxystate.h"
#include "data/workspace.h"
#include "gui/common/appproxy.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/dialogs/taboutbox.h"
#include "gui/dialogs/tdlgset.h"
#include "gui/dialogs/urllabel.h"
#include "platform/browserproxy.h"
#include "platform/online.h"
#include "platform/secret.h"
#include "support/cli.h"
#include "support/scopedenv.h"
#include "support/tempdir.h"
#include "support/testproxy.h"
#include "support/testserver.h"

#include <QApplication>
#include <QDesktopServices>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

// Failures print texts as text.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace morvane::gui {
namespace {

using test::ReadAll;
using test::ScopedEnv;
using test::TempDir;
using test::TestProxy;
using test::TestServer;

// Compares field by field with EXPECT, so a failure names each field that differs. Tests that loop
// over cases pass the case in what, since the line number alone would not tell them apart.
void ExpectProxy(const ProxySettings& got, const ProxySettings& want, const std::string& what = "") {
    EXPECT_EQ(got.Active, want.Active) << what;
    EXPECT_EQ(got.Server, want.Server) << what;
    EXPECT_EQ(got.Port, want.Port) << what;
    EXPECT_EQ(got.User, want.User) << what;
    EXPECT_EQ(got.Password, want.Password) << what;
}

// ---- Proxy settings ----

class ProxyDialogTest : public ::testing::Test {
protected:
    // The box log, the application directory, AppProxy and the browser proxy source belong to the
    // whole process, so each test sets them anew instead of inheriting what the test before it
    // left.
    void SetUp() override {
        MessageBox::setAnswerAll(true);
        MessageBox::clearShown();
        SetAppDir(m_ws.path());
        AppProxy().Assign({});
        // The source reads the member at each call, so a test can change m_browserProxy at any
        // time, even with a dialog already open.
        SetBrowserProxySource([this] { return m_browserProxy; });
    }
    // The source captured this fixture, so it is taken out before the fixture is destroyed.
    void TearDown() override {
        SetBrowserProxySource({});
        AppProxy().Assign({});
    }
    std::filesystem::path Ini() const { return SettingsFile(m_ws.path()); }
    // Replaces the whole file and supplies the section header itself. A body may open further
    // sections, as the test of the collect page does with [Collect].
    void WriteIni(const std::string& body) { m_ws.Write(kSettingsFileName, "[Proxy]\r\n" + body); }
    std::string Key(const char* key) const { return IniFile(Ini()).ReadString(kProxySection, key, "<none>"); }
    // Server, port, user, password: the expected texts given to ExpectEdits follow this order.
    static std::vector<QLineEdit*> Edits(TdlgSet& d) { return {d.edtServer, d.edtPort, d.edtUser, d.edtPassword}; }
    // Checks that all four edits are enabled or disabled together. The texts are indexed by edit,
    // so the caller must pass four of them.
    static void ExpectEdits(TdlgSet& d, bool enabled, const std::vector<QString>& texts, const std::string& what) {
        auto edits = Edits(d);
        for (size_t i = 0; i < edits.size(); ++i) {
            EXPECT_EQ(edits[i]->isEnabled(), enabled) << what << " edit " << i;
            EXPECT_EQ(edits[i]->text(), texts[i]) << what << " edit " << i;
        }
    }
    // Call it after clicking rbUserProxy: switching to the own proxy empties the edits and would
    // wipe what was filled in before.
    static void Fill(TdlgSet& d, const QString& server, const QString& port, const QString& user = "",
                     const QString& password = "") {
        d.edtServer->setText(server);
        d.edtPort->setText(port);
        d.edtUser->setText(user);
        d.edtPassword->setText(password);
    }

    TempDir m_ws;
    // Moves the user's configuration directory into the temporary one, so the tests do not touch
    // the configuration of whoever runs them. Declared after m_ws because its value is built from
    // that path.
    ScopedEnv m_config{"XDG_CONFIG_HOME", (m_ws / "config").string()};
    std::string m_browserProxy;
};

TEST_F(ProxyDialogTest, WithoutASettingsFileNoProxyIsShownAndConfirmingWritesModeZero) {
    // AppProxy holds a working proxy although there is no settings file. The dialog must show what
    // the file says, so none of these values may appear in the edits.
    AppProxy().Assign({"old.lan", 3128, "keeper", "kept", true});
    TdlgSet d;
    EXPECT_EQ(d.windowTitle(), "设置");
    EXPECT_TRUE(d.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(d.btnOk->isDefault());
    EXPECT_EQ(d.ProxyMode, 0);
    EXPECT_TRUE(d.rbNoProxy->isChecked());
    EXPECT_FALSE(d.rbBrowProxy->isChecked());
    EXPECT_FALSE(d.rbUserProxy->isChecked());
    ExpectEdits(d, false, {"", "", "", ""}, "no file");
    EXPECT_EQ(d.edtPassword->echoMode(), QLineEdit::Password);

    d.btnOk->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(MessageBox::shown().empty());
    EXPECT_EQ(Key("Active"), "0");
    EXPECT_EQ(Key("Server"), "");
    EXPECT_EQ(Key("Port"), "0");
    EXPECT_EQ(Key("User"), "");
    EXPECT_EQ(Key("Password"), "");
    // Turning the proxy off forgets its server and port only.
    ExpectProxy(AppProxy().Snapshot(), {"", 0, "keeper", "kept", false});
}

TEST_F(ProxyDialogTest, TheStoredModeChoosesTheButtonAndWhatTheEditsShow) {
    // The same server, port, user and password are stored for every case, so differences between
    // the cases come from Active alone.
    const std::string values = "Server=proxy.lan\r\nPort=3128\r\nUser=" + G("张三") + "\r\nPassword=" +
                               ProtectSecret("s3cret") + "\r\n";
    struct Case {
        std::string active; // "" : no key
        int mode;
        bool enabled;
        std::vector<QString> texts;
    };
    // A missing key, 0 and text that is no number give mode 0, and 1 gives the browser's proxy.
    // Other numbers, such as 7 and -1, count as the own proxy. Mode 1 shows server and port but
    // leaves out the stored user and password; mode 2 shows all four.
    const std::vector<Case> cases = {
        {"", 0, false, {"", "", "", ""}},
        {"0", 0, false, {"", "", "", ""}},
        {"abc", 0, false, {"", "", "", ""}},
        {"1", 1, false, {"proxy.lan", "3128", "", ""}},
        {"2", 2, true, {"proxy.lan", "3128", "张三", "s3cret"}},
        {"7", 2, true, {"proxy.lan", "3128", "张三", "s3cret"}},
        {"-1", 2, true, {"proxy.lan", "3128", "张三", "s3cret"}},
    };
    for (const Case& c : cases) {
        // Written before the dialog is built, because the constructor is what reads the file.
        WriteIni((c.active.empty() ? "" : "Active=" + c.active + "\r\n") + values);
        TdlgSet d;
        const std::string what = "Active=" + c.active;
        EXPECT_EQ(d.ProxyMode, c.mode) << what;
        EXPECT_TRUE((c.mode == 0 ? d.rbNoProxy : c.mode == 1 ? d.rbBrowProxy : d.rbUserProxy)->isChecked()) << what;
        ExpectEdits(d, c.enabled, c.texts, what);
    }
}

TEST_F(ProxyDialogTest, AStoredSevenOpensModeTwoAndIsWrittenBackAsTwo) {
    // 7 is not one of the three modes but opens as mode 2, so confirming without a change must
    // normalise it while keeping the four values.
    WriteIni("Active=7\r\nServer=proxy.lan\r\nPort=3128\r\nUser=u\r\nPassword=" + ProtectSecret("pw") + "\r\n");
    TdlgSet d;
    d.btnOk->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(Key("Active"), "2");
    EXPECT_EQ(Key("Server"), "proxy.lan");
    EXPECT_EQ(Key("Port"), "3128");
    // Compared after decrypting: what has to survive the round trip is the password, not the
    // stored form of it.
    EXPECT_EQ(UnprotectSecret(Key("Password")), "pw");
    ExpectProxy(AppProxy().Snapshot(), {"proxy.lan", 3128, "u", "pw", true});
}

TEST_F(ProxyDialogTest, ChoosingOwnProxyEmptiesAndEnablesTheEditsAndReChoosingItChangesNothing) {
    // Starts in browser mode, where the edits show browser.lan and 8000. Choosing the own proxy
    // must not take these over as the user's own.
    WriteIni("Active=1\r\nServer=browser.lan\r\nPort=8000\r\n");
    TdlgSet d;
    d.rbUserProxy->click();
    EXPECT_EQ(d.ProxyMode, 2);
    ExpectEdits(d, true, {"", "", "", ""}, "switched to own");
    Fill(d, "mine.lan", "8080", "u", "p");
    // A radio button that is already checked still emits clicked, so the handler has to notice
    // that the mode has not changed; otherwise it would empty what the user has just typed.
    d.rbUserProxy->click(); // already selected
    ExpectEdits(d, true, {"mine.lan", "8080", "u", "p"}, "clicked again");
}

TEST_F(ProxyDialogTest, SwitchingFromOwnToBrowserProxyKeepsTheTextButWritesOnlyTheBrowsers) {
    WriteIni("Active=2\r\nServer=mine.lan\r\nPort=8080\r\nUser=u\r\nPassword=" + ProtectSecret("pw") + "\r\n");
    // One entry for each protocol, with the one for https first. The http entry is the one to use,
    // so 3128 is expected below and not 8443.
    m_browserProxy = "https=secure.lan:8443;http=browser.lan:3128";
    TdlgSet d;
    d.rbBrowProxy->click();
    EXPECT_EQ(d.ProxyMode, 1);
    // The edits are only disabled. Their text no longer counts: on confirming, the browser's proxy
    // is written in its place.
    ExpectEdits(d, false, {"mine.lan", "8080", "u", "pw"}, "switched to browser");
    d.btnOk->click();
    EXPECT_EQ(Key("Active"), "1");
    EXPECT_EQ(Key("Server"), "browser.lan");
    EXPECT_EQ(Key("Port"), "3128");
    // The user and password of the own proxy must not be kept for the browser's.
    EXPECT_EQ(Key("User"), "");
    EXPECT_EQ(Key("Password"), "");
    ExpectProxy(AppProxy().Snapshot(), {"browser.lan", 3128, "", "", true});
}

TEST_F(ProxyDialogTest, BrowserModeWithoutABrowserProxyIsActiveWithNoHost) {
    // The fixture's m_browserProxy is empty here, so the source reports no proxy.
    TdlgSet d;
    d.rbBrowProxy->click();
    d.btnOk->click();
    EXPECT_EQ(Key("Active"), "1");
    EXPECT_EQ(Key("Server"), "");
    EXPECT_EQ(Key("Port"), "0");
    // Choosing the browser's proxy stays an active setting even when the browser has none: Active
    // is true with an empty server and port 0, unlike mode 0, which is stored as 0 and is
    // inactive.
    ExpectProxy(AppProxy().Snapshot(), {"", 0, "", "", true});
}

TEST_F(ProxyDialogTest, OwnProxyReachesAppProxyAtOnceAndThePasswordIsNotStoredInPlain) {
    TdlgSet d;
    d.rbUserProxy->click();
    Fill(d, "proxy.lan", "8080", "李四", "pa55-word");
    d.btnOk->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    // Checked right after the click: confirming changes the running program's proxy as well as the
    // file, without a restart.
    ExpectProxy(AppProxy().Snapshot(), {"proxy.lan", 8080, G("李四"), "pa55-word", true});
    EXPECT_EQ(Key("Active"), "2");
    EXPECT_EQ(Key("Port"), "8080");
    EXPECT_EQ(Key("User"), G("李四"));
    // Searches the whole file, not just the Password key, so the plain text is found wherever it
    // might have been written.
    const std::string file = ReadAll(Ini());
    EXPECT_EQ(file.find("pa55-word"), std::string::npos) << file;
    EXPECT_TRUE(IsProtectedSecret(Key("Password")));
    // What the next start reads.
    TProxy next;
    // A second TProxy is loaded from the file alone, which shows that the protected password can
    // be turned back into the original.
    LoadProxy(next, Ini());
    ExpectProxy(next.Snapshot(), {"proxy.lan", 8080, G("李四"), "pa55-word", true});
}

TEST_F(ProxyDialogTest, AnEmptyAddressOrPortIsAskedForFirst) {
    struct Case {
        QString server, port;
    };
    // With an empty address and the port "abc" the request for both values comes first; the form
    // of the port is looked at only once both edits are filled.
    for (const Case& c : std::vector<Case>{{"", "8080"}, {"proxy.lan", ""}, {"", ""}, {"", "abc"}}) {
        MessageBox::clearShown();
        TdlgSet d;
        d.rbUserProxy->click();
        Fill(d, c.server, c.port);
        d.btnOk->click();
        const std::string what = (c.server + "|" + c.port).toStdString();
        ASSERT_EQ(MessageBox::shown().size(), 1u) << what;
        // The box is of the confirmation kind but offers only OK, so there is nothing to choose:
        // the dialog stays open for the missing value.
        EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Confirmation) << what;
        EXPECT_EQ(MessageBox::shown()[0].text, "请输入代理地址和端口！") << what;
        EXPECT_EQ(MessageBox::shown()[0].buttons, QMessageBox::Ok) << what;
        EXPECT_NE(d.result(), QDialog::Accepted) << what;
        EXPECT_FALSE(std::filesystem::exists(Ini())) << what;
    }
}

TEST_F(ProxyDialogTest, APortThatIsNotANumberOrOutsideThePortRangeIsRefusedBeforeAnythingIsWritten) {
    // File and AppProxy start with the same browser proxy, so a refused save that changed either
    // of them would show.
    WriteIni("Active=1\r\nServer=browser.lan\r\nPort=3128\r\nUser=\r\nPassword=\r\n");
    const std::string before = ReadAll(Ini());
    AppProxy().Assign({"browser.lan", 3128, "", "", true});
    const QString notANumber = "端口应为数字！", outOfRange = "端口必须在1到65535之间！";
    // Blanks, signs and full-width digits make the text not a number. Text of plain digits gets
    // the range message however long it is: 2147483648 no longer fits a 32-bit int and must still
    // be called out of range, not "not a number".
    const std::vector<std::pair<QString, QString>> cases = {
        {"80a", notANumber},         {"8 080", notANumber},      {" 8080", notANumber},
        {"8080 ", notANumber},       {"-80", notANumber},        {"+80", notANumber},
        {"８０８０", notANumber},    {"0", outOfRange},          {"000", outOfRange},
        {"65536", outOfRange},       {"99999", outOfRange},      {"2147483647", outOfRange},
        {"2147483648", outOfRange},  {"99999999999", outOfRange},
    };
    for (const auto& [port, message] : cases) {
        MessageBox::clearShown();
        TdlgSet d;
        d.rbUserProxy->click();
        Fill(d, "proxy.lan", port, "u", "p");
        d.btnOk->click();
        const std::string what = "port '" + port.toStdString() + "'";
        ASSERT_EQ(MessageBox::shown().size(), 1u) << what;
        EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Error) << what;
        EXPECT_EQ(MessageBox::shown()[0].text, message) << what;
        EXPECT_NE(d.result(), QDialog::Accepted) << what;
        // The user is taken back to the port with its text selected, so typing replaces it.
        // focusWidget() gives the child that has or would get the focus, so the dialog need not be
        // shown.
        EXPECT_EQ(d.focusWidget(), d.edtPort) << what;
        EXPECT_EQ(d.edtPort->selectedText(), port) << what;
        // Compared byte for byte with the file read before the loop: not even an equivalent
        // rewrite is accepted.
        EXPECT_EQ(ReadAll(Ini()), before) << what;
        ExpectProxy(AppProxy().Snapshot(), {"browser.lan", 3128, "", "", true}, what);
    }
}

TEST_F(ProxyDialogTest, TheEndsOfThePortRangeAreWritten) {
    // Both ends of the range are included. A leading zero is dropped and not read as octal: 08080
    // is saved as 8080.
    for (const auto& [text, port] : std::vector<std::pair<QString, int>>{{"1", 1}, {"65535", 65535}, {"08080", 8080}}) {
        TdlgSet d;
        d.rbUserProxy->click();
        Fill(d, "proxy.lan", text);
        d.btnOk->click();
        EXPECT_EQ(d.result(), QDialog::Accepted) << text.toStdString();
        EXPECT_EQ(Key("Port"), std::to_string(port));
        EXPECT_EQ(AppProxy().Port(), port);
    }
}

TEST_F(ProxyDialogTest, AStoredPasswordWhoseKeyCannotBeReadIsReportedOnOpening) {
    // Protecting a password needs the key, so the key file is there by the time the second case
    // moves it away.
    const std::string stored = ProtectSecret("pw");
    const std::filesystem::path key = SecretKeyFile();
    WriteIni("Active=2\r\nServer=proxy.lan\r\nPort=3128\r\nUser=u\r\nPassword=" + stored + "\r\n");
    struct Case {
        const char* name;
        std::function<void()> damage;
        QString says;
    };
    // The cases build on one another and must keep this order. The key has to be moved away by the
    // second before the third can create a directory under the same name.
    const std::vector<Case> cases = {
        {"key intact", [] {}, ""},
        {"key removed", [&] { std::filesystem::rename(key, key.string() + ".away"); }, "不存在"},
        {"key a directory", [&] { std::filesystem::create_directory(key); }, "不是普通文件"},
    };
    for (const Case& c : cases) {
        MessageBox::clearShown();
        c.damage();
        TdlgSet d;
        // An empty text marks the case that expects no warning; it shows that the same stored
        // password opens properly while the key is there.
        if (c.says.isEmpty()) {
            EXPECT_TRUE(MessageBox::shown().empty()) << c.name;
            EXPECT_EQ(d.edtPassword->text(), "pw") << c.name;
            continue;
        }
        // No button has been clicked yet: the warning comes while the dialog is being built.
        ASSERT_EQ(MessageBox::shown().size(), 1u) << c.name;
        EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Warning) << c.name;
        EXPECT_TRUE(MessageBox::shown()[0].text.startsWith("保存的代理密码无法还原")) << c.name;
        EXPECT_TRUE(MessageBox::shown()[0].text.contains(c.says)) << MessageBox::shown()[0].text.toStdString();
        EXPECT_EQ(d.edtPassword->text(), "") << c.name;
        // Saving needs the key: it is refused with a message rather than replaced.
        if (std::filesystem::is_directory(key)) {
            MessageBox::clearShown();
            d.edtPassword->setText("new");
            d.btnOk->click();
            ASSERT_EQ(MessageBox::shown().size(), 1u) << c.name;
            EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Error) << c.name;
            EXPECT_NE(d.result(), QDialog::Accepted) << c.name;
            EXPECT_TRUE(std::filesystem::is_directory(key)) << c.name;
            // The old protected password is still in the file, so it can be read again once the
            // key is back.
            EXPECT_EQ(Key("Password"), stored) << c.name;
        }
    }
}

TEST_F(ProxyDialogTest, CancelWritesNothing) {
    WriteIni("Active=0\r\n");
    const std::string before = ReadAll(Ini());
    TdlgSet d;
    // The switch and the filled edits would change all five keys if they were saved, so an
    // unchanged file shows that cancelling saved nothing.
    d.rbUserProxy->click();
    Fill(d, "proxy.lan", "8080", "u", "p");
    d.btnCancel->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(ReadAll(Ini()), before);
    // An empty ProxySettings is what SetUp assigned: editing alone does not reach AppProxy.
    ExpectProxy(AppProxy().Snapshot(), {});
}

TEST_F(ProxyDialogTest, TheCollectPageShowsAndWritesThePolitenessKeys) {
    // One valid value, one that is no number and one above the limit. 3 is shown as it is, abc
    // becomes the default and 999 is cut down to kMaxRetries.
    WriteIni("Active=0\r\n[Collect]\r\nPerEngine=3\r\nInterval=abc\r\nRetries=999\r\n");
    {
        TdlgSet d;
        EXPECT_EQ(d.pcSettings->tabText(1), "采集设置");
        EXPECT_EQ(d.sePerEngine->value(), 3);
        EXPECT_EQ(d.seInterval->value(), 0); // not a number: the default
        EXPECT_EQ(d.seRetries->value(), kMaxRetries);
        d.sePerEngine->setValue(2);
        d.seInterval->setValue(1500);
        d.seJitter->setValue(250);
        d.seRetries->setValue(1);
        d.btnOk->click();
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    // Read back from the file with the loader rather than from the dialog's edits.
    const CollectSettings back = LoadCollectSettings(Ini());
    EXPECT_EQ(back.PerEngine, 2);
    EXPECT_EQ(back.Interval, 1500);
    EXPECT_EQ(back.Jitter, 250);
    EXPECT_EQ(back.Retries, 1);
    // One confirm saves both pages, and the proxy page keeps the mode it opened with.
    EXPECT_EQ(Key("Active"), "0");
    // A refused proxy writes nothing of the other page either.
    const std::string before = ReadAll(Ini());
    TdlgSet d;
    d.rbUserProxy->click();
    Fill(d, "proxy.lan", "99999");
    // 10 differs from the 1500 saved above, so writing only the collect page would change the file
    // and be noticed.
    d.seInterval->setValue(10);
    d.btnOk->click();
    EXPECT_EQ(ReadAll(Ini()), before);
}

TEST_F(ProxyDialogTest, AFailedSaveLeavesAppProxyAndTheDialogAsTheyWere) {
    // Built and filled before the directory is made, so opening the dialog succeeds and only the
    // save meets the obstacle.
    TdlgSet d;
    d.rbUserProxy->click();
    Fill(d, "proxy.lan", "8080", "u", "p");
    // A directory where the settings file should be: it cannot be read or replaced.
    std::filesystem::create_directory(Ini());
    d.btnOk->click();
    ASSERT_EQ(MessageBox::shown().size(), 1u);
    EXPECT_EQ(MessageBox::shown()[0].kind, MessageBox::Kind::Error);
    EXPECT_NE(d.result(), QDialog::Accepted);
    // Still the empty proxy of SetUp: AppProxy must not take the new values when they could not be
    // written to the file.
    ExpectProxy(AppProxy().Snapshot(), {});
}

TEST_F(ProxyDialogTest, AFetchStartingWhileTheDialogConfirmsSeesOneWholeSet) {
    // The sets differ in server, port, user and password, so a snapshot mixed from both, such as
    // one.lan with 2222, matches neither.
    const ProxySettings sets[2] = {{"one.lan", 1111, "user1", "pw1", true}, {"two.lan", 2222, "user2", "pw2", true}};
    // Assigned before the reader starts; the empty proxy of SetUp would match neither set and be
    // counted as mixed.
    AppProxy().Assign(sets[0]);
    std::atomic<bool> done{false}, started{false};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        started = true;
        while (!done) {
            // One Snapshot() call has to deliver all fields of the same moment. Reading them with
            // separate calls could fall on both sides of a change.
            ProxySettings s = AppProxy().Snapshot();
            bool whole = false;
            for (const ProxySettings& w : sets)
                whole = whole || (s.Server == w.Server && s.Port == w.Port && s.User == w.User && s.Password == w.Password);
            if (!whole)
                ++mixed;
        }
    });
    // Waits until the reader runs, so that the first changes already happen under its eyes. From
    // its start to the join nothing may leave the test early: destroying a thread that is still
    // joinable ends the program.
    while (!started)
        std::this_thread::yield();
    // Confirmed again and again, so that reads fall on the change many times.
    for (int i = 1; i <= 100; ++i) {
        // i = 1 picks set 1, so the first confirm is already a change, and each later one swaps
        // the sets again. i = 100 picks set 0, which is what the last check expects.
        const ProxySettings& w = sets[i % 2];
        TdlgSet d;
        d.rbUserProxy->click();
        Fill(d, QString::fromStdString(w.Server), QString::number(w.Port), QString::fromStdString(w.User),
             QString::fromStdString(w.Password));
        d.btnOk->click();
    }
    done = true;
    reader.join();
    EXPECT_EQ(mixed.load(), 0);
    ExpectProxy(AppProxy().Snapshot(), sets[0]);
}

// ---- The proxy pool of the settings dialog ----

// Two engines, 甲 (t-e) and 乙 (t-f), in se.xml; the count page of 甲 waits until the test
// lets it answer, 乙's is a verification page. One site.
class PoolDialogTest : public ProxyDialogTest {
protected:
    void SetUp() override {
        ProxyDialogTest::SetUp();
        // Tells the program it is online, so the test of a proxy does not depend on the network of
        // the machine.
        SetOnlineSource([] { return true; });
        // Runs on a thread of the server, so the wait holds up the answer but not the dialog's
        // event loop. m_released stays set once it is given, so later requests are answered at
        // once.
        m_server.Get("/held/count", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_heldMutex);
            // The watchdog: a test that never lets it go fails on the missing status.
            m_heldCv.wait_for(lock, std::chrono::seconds(30), [this] { return m_released; });
            res.set_content(Gbk("<html><body>找到相关网页约1,234篇</body></html>"), "text/html; charset=gb2312");
        });
        // A page without a count but with the verification text, which the program takes for a
        // block.
        m_server.Serve("/verify", Gbk("<html><body>安全验证</body></html>"));
        std::string xml = kDecl() + "<SearchEngines>";
        for (auto [target, name, path] : {std::tuple{"t-e", "甲", "/held/count"}, std::tuple{"t-f", "乙", "/verify"}})
            xml += std::string("<Serach Target=\"") + target + "\"><name>" + Gbk(name) +
                   "</name><charset>GB2312</charset><site><url>" + m_server.Url(std::string(path) + "?q={$SITE}") +
                   "</url><regexpr>" + Gbk("找到相关网页约+[\\d\\,]+篇") + "</regexpr></site><link><url>" +
                   m_server.Url(std::string(path) + "?l={$SITE}") + "</url><regexpr>x</regexpr></link><keyword><url>" +
                   m_server.Url("/k?q={$KEYWORD}") + "</url><regexpr>x</regexpr><page>1</page></keyword></Serach>";
        // Written into the application directory set by the base SetUp, before a dialog is built;
        // the engine list of the pool page comes from this file.
        m_ws.Write("se.xml", xml + "</SearchEngines>");
        m_ws.Write("site.xml", kDecl() + "<WebSites><Site Target=\"a.com\"><keyword>k</keyword></Site></WebSites>");
    }
    // Releases the held page first, so a handler still waiting can finish before the mutex and the
    // condition variable it uses are destroyed.
    void TearDown() override {
        Release();
        SetOnlineSource({});
        ProxyDialogTest::TearDown();
    }
    static std::string kDecl() { return "<?xml version=\"1.0\" encoding=\"gb2312\"?>"; }
    // The flag is set under the mutex, so a handler cannot miss it between testing the condition
    // and going to sleep. A second call, as in TearDown after a test that released the page
    // itself, changes nothing.
    void Release() {
        {
            std::lock_guard lock(m_heldMutex);
            m_released = true;
        }
        m_heldCv.notify_all();
    }
    static void Select(TdlgSet& d, int row) { d.lvPool->selectRow(row); }
    // item() is null for a cell that was never filled; the placeholder text makes such a check
    // fail with a readable message instead of a crash.
    static QString Cell(QTableWidget* t, int row, int column) {
        QTableWidgetItem* item = t->item(row, column);
        return item ? item->text() : QString("<none>");
    }
    // Hides the base class's Fill: in the pool tests the name means the edits of the pool page,
    // not those of the own proxy.
    static void Fill(TdlgSet& d, const QString& address, const QString& user, const QString& password) {
        d.edtPoolAddress->setText(address);
        d.edtPoolUser->setText(user);
        d.edtPoolPassword->setText(password);
    }

    TestServer m_server;
    std::mutex m_heldMutex;
    std::condition_variable m_heldCv;
    bool m_released = false;
};

TEST_F(PoolDialogTest, AddEditRemoveAndImportAreWrittenOnConfirmWithoutAPasswordInTheClear) {
    {
        TdlgSet d;
        ASSERT_EQ(d.lbPoolEngines->count(), 2);
        Fill(d, "127.0.0.1:3128", "alice", "pw-of-alice");
        // Ticking an engine ties the new proxy to it; without a tick the proxy serves all engines,
        // as the imported ones show below.
        d.lbPoolEngines->item(0)->setCheckState(Qt::Checked);
        d.btnPoolAdd->click();
        // The same address again is refused.
        d.btnPoolAdd->click();
        ASSERT_EQ(MessageBox::shown().size(), 1u);
        EXPECT_TRUE(MessageBox::shown()[0].text.contains("代理池中已有这个代理")) << MessageBox::shown()[0].text.toStdString();
        // In the first line the password takes everything after the third colon, so it is
        // pa:ss:word with its own colons. The second line is refused and named by its number, the
        // comment is skipped, and the last has a scheme and a bracketed IPv6 address.
        d.memPoolImport->setPlainText("10.0.0.1:8080:bob:pa:ss:word\nnot a proxy\n# a comment\nsocks5://[::1]:1080\n");
        d.btnPoolImport->click();
        // The box log is not cleared in this test: one box from the refused duplicate and one from
        // the import make 2.
        ASSERT_EQ(MessageBox::shown().size(), 2u);
        EXPECT_TRUE(MessageBox::shown()[1].text.contains("第2行")) << MessageBox::shown()[1].text.toStdString();
        // One proxy added by hand and two from the import; the refused line and the comment add
        // none.
        ASSERT_EQ(d.lvPool->rowCount(), 3);
        EXPECT_EQ(Cell(d.lvPool, 0, 0), "127.0.0.1:3128");
        EXPECT_EQ(Cell(d.lvPool, 0, 2), "甲");
        EXPECT_EQ(Cell(d.lvPool, 1, 1), "bob");
        EXPECT_EQ(Cell(d.lvPool, 2, 0), "socks5://[::1]:1080");
        EXPECT_EQ(Cell(d.lvPool, 2, 2), "全部引擎");

        // Selecting a proxy fills the edits but for its password; an empty password edit keeps it.
        Select(d, 1);
        EXPECT_EQ(d.edtPoolAddress->text(), "10.0.0.1:8080");
        EXPECT_EQ(d.edtPoolUser->text(), "bob");
        EXPECT_TRUE(d.edtPoolPassword->text().isEmpty());
        d.cbPoolActive->setChecked(false);
        // The row came from the import without engines. The result 乙 alone shows that 甲's tick
        // from the first add is not carried over to it.
        d.lbPoolEngines->item(1)->setCheckState(Qt::Checked);
        // Writes the edits back to the selected row. The password edit is empty at this moment,
        // and the saved pool further down must still have pa:ss:word.
        d.btnPoolEdit->click();
        EXPECT_EQ(Cell(d.lvPool, 1, 3), "停用");
        EXPECT_EQ(Cell(d.lvPool, 1, 2), "乙");
        Select(d, 2);
        d.btnPoolRemove->click();
        EXPECT_EQ(d.lvPool->rowCount(), 2);
        // Goes through every cell of the remaining rows, so neither password may appear in any
        // column.
        for (int r = 0; r < d.lvPool->rowCount(); ++r)
            for (int c = 0; c < 4; ++c)
                for (const char* pw : {"pw-of-alice", "pa:ss:word"})
                    EXPECT_FALSE(Cell(d.lvPool, r, c).contains(pw)) << r << "," << c;
        // Nothing is written before 确定.
        EXPECT_FALSE(std::filesystem::exists(PoolFile(m_ws.path())));
        // The block ends right after this, so the dialog is gone before the file is examined.
        d.btnOk->click();
    }
    const std::vector<PoolProxy> pool = LoadProxyPool(PoolFile(m_ws.path()));
    ASSERT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool[0].Address(), "127.0.0.1:3128");
    EXPECT_EQ(pool[0].User, "alice");
    EXPECT_EQ(pool[0].Password, "pw-of-alice");
    // The table shows an engine by its name, 甲, while the pool stores its Target, t-e.
    EXPECT_EQ(pool[0].Engines, std::vector<std::string>{"t-e"});
    EXPECT_TRUE(pool[0].Active);
    EXPECT_EQ(pool[1].Address(), "10.0.0.1:8080");
    EXPECT_EQ(pool[1].Password, "pa:ss:word");
    EXPECT_EQ(pool[1].Engines, std::vector<std::string>{"t-f"});
    EXPECT_FALSE(pool[1].Active);
    const std::string file = ReadAll(PoolFile(m_ws.path()));
    EXPECT_EQ(file.find("pw-of-alice"), std::string::npos) << file;
    EXPECT_EQ(file.find("pa:ss"), std::string::npos) << file;

    // Opened again, it shows the pool; cancelled, it writes nothing.
    TdlgSet again;
    EXPECT_EQ(again.lvPool->rowCount(), 2);
    // The removal affects only the dialog's own copy of the pool; after cancelling, the file still
    // has both proxies.
    Select(again, 0);
    again.btnPoolRemove->click();
    again.btnCancel->click();
    EXPECT_EQ(LoadProxyPool(PoolFile(m_ws.path())).size(), 2u);
}

TEST_F(PoolDialogTest, TestShowsEachEnginesStatusWhileTheDialogGoesOn) {
    // Requests pass through this proxy, so its counter shows how far the test has got and how many
    // queries it sent.
    TestProxy proxy;
    TdlgSet d;
    Fill(d, QString::fromStdString("127.0.0.1:" + std::to_string(proxy.Port())), "", "");
    d.btnPoolAdd->click();
    Select(d, 0);
    d.btnPoolTest->click();
    // 甲's page is held: the main thread goes on meanwhile, and shows the test is going.
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.RequestCount() >= 2; }, 20000));
    // Both requests have arrived by now, but 甲's answer is still held, so the test cannot have
    // ended yet.
    EXPECT_TRUE(d.PoolTesting());
    EXPECT_FALSE(d.btnPoolTest->isEnabled());
    // While the test runs, row 0 holds only this progress text. The results replace it afterwards,
    // one row for each engine, which is why the wait below is for two rows.
    EXPECT_EQ(Cell(d.lvPoolTest, 0, 1), "测试中…");
    d.btnPoolTest->click(); // a second test does not start inside the first
    Release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.lvPoolTest->rowCount() == 2; }, 20000));
    EXPECT_FALSE(d.PoolTesting());
    EXPECT_TRUE(d.btnPoolTest->isEnabled());
    EXPECT_EQ(Cell(d.lvPoolTest, 0, 0), "甲");
    EXPECT_EQ(Cell(d.lvPoolTest, 0, 1), "可用");
    // The time taken differs from run to run, so just the unit at the end is checked.
    EXPECT_TRUE(Cell(d.lvPoolTest, 0, 2).endsWith("毫秒")) << Cell(d.lvPoolTest, 0, 2).toStdString();
    EXPECT_EQ(Cell(d.lvPoolTest, 1, 0), "乙");
    EXPECT_TRUE(Cell(d.lvPoolTest, 1, 1).startsWith("被拦截")) << Cell(d.lvPoolTest, 1, 1).toStdString();
    // One request for each engine. It is also the proof that the second click sent nothing.
    EXPECT_EQ(proxy.RequestCount(), 2u);
    EXPECT_TRUE(MessageBox::shown().empty());
    // What blocked cools as in a run.
    const std::vector<ProxyCoolDown> state = LoadProxyCoolDowns(DataDir(m_ws.path()));
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].Target, "t-f");
}

TEST_F(PoolDialogTest, ClosingTheDialogDuringATestEndsItAtOnce) {
    TestProxy proxy;
    // Held by pointer, so that the test can destroy the dialog at a chosen moment, in the middle
    // of the running check.
    auto d = std::make_unique<TdlgSet>();
    Fill(*d, QString::fromStdString("127.0.0.1:" + std::to_string(proxy.Port())), "", "");
    d->btnPoolAdd->click();
    Select(*d, 0);
    d->btnPoolTest->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.RequestCount() >= 2; }, 20000));
    // Gone while 甲's page is held: the test's transfers end without waiting for it.
    d.reset();
    // Release() is not called before TearDown, so the page was still held when the dialog went. A
    // test cut off in this way must not report its ended transfers as an error.
    EXPECT_TRUE(MessageBox::shown().empty());
}

// ---- About box ----

// Catches what the desktop would open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // Qt calls the handler by the name of the slot, so open has to stay a slot of a class with
    // Q_OBJECT. The registration holds for the whole process and covers http and mailto.
    OpenedUrls() {
        QDesktopServices::setUrlHandler("http", this, "open");
        QDesktopServices::setUrlHandler("mailto", this, "open");
    }
    // Unregisters before the object is gone; otherwise Qt would be left with a handler pointing to
    // nothing.
    ~OpenedUrls() override {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("mailto");
    }
    QStringList urls;

public slots:
    void open(const QUrl& url) { urls << url.toString(); }
};

// The About box with its update server replaced by a local one through MORVANE_UPDATE_HOST. Links
// and the download page end in m_opened instead of a browser, and the version text can be changed
// between checks.
class AboutBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        MessageBox::setAnswerAll(true);
        MessageBox::clearShown();
        SetBrowserProxySource([this] { return m_browserProxy; });
        AppProxy().Assign({});
    }
    void TearDown() override {
        SetBrowserProxySource({});
        AppProxy().Assign({});
    }
    // The text "/soft/version.txt" answers from now on.
    void ServeVersion(const std::string& text) {
        // The handler reads the text on a server thread, so both sides take the mutex.
        std::lock_guard lock(m_versionMutex);
        m_version = text;
        // The handler is registered once and looks up m_version for each request, so later calls
        // only need to change the text.
        if (m_serving)
            return;
        m_serving = true;
        m_server.Get("/soft/version.txt", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(m_versionMutex);
            res.set_content(m_version, "text/plain");
        });
    }
    const MessageBox::Shown& OnlyBox() {
        static const MessageBox::Shown none{MessageBox::Kind::Information, "", "<no box>", QMessageBox::NoButton};
        EXPECT_EQ(MessageBox::shown().size(), 1u);
        return MessageBox::shown().empty() ? none : MessageBox::shown().back();
    }

    std::mutex m_versionMutex;
    std::string m_version;
    bool m_serving = false;
    TestServer m_server;
    // Declared after m_server, because its value needs the port the server has been given.
    ScopedEnv m_host{"MORVANE_UPDATE_HOST", "127.0.0.1:" + std::to_string(m_server.Port())};
    std::string m_browserProxy;
    OpenedUrls m_opened;
};

TEST_F(AboutBoxTest, ShowsTheNamesTheExecutablesVersionAndTheAddresses) {
    TAboutBox box;
    EXPECT_EQ(box.windowTitle(), "关于Morvane");
    EXPECT_EQ(box.ProductName->text(), "Morvane");
    EXPECT_EQ(box.Version->text(), "版本：0.4");
    EXPECT_EQ(box.lblVersion->text(), "内部版本：1.0.0.7");
    // The version the command-line program tells is the one the box shows.
    const test::CliResult cli = test::RunCli("--version");
    EXPECT_EQ(cli.status, 0) << cli.out;
    const QString label = QStringLiteral("内部版本：");
    ASSERT_TRUE(box.lblVersion->text().startsWith(label));
    EXPECT_EQ(QString::fromStdString(cli.out), "morvane-cli " + box.lblVersion->text().sliced(label.size()) + "\n");
    EXPECT_EQ(box.Comments->text(), "欢迎访问：");
    EXPECT_EQ(box.Label1->text(), "给我来信：");
    EXPECT_EQ(box.Label2->text(), "合作论坛：");
    EXPECT_EQ(box.RzURLLabel3->text(), TAboutBox::ForumAddress());
    EXPECT_EQ(box.RzURLLabel1->text(), TAboutBox::ForumAddress());
    EXPECT_EQ(box.RzURLLabel2->text(), "mailto:" + TAboutBox::FeedbackAddress());
    EXPECT_EQ(box.RzURLLabel3->toolTip(), "有空来逛逛");
    EXPECT_EQ(box.RzURLLabel2->toolTip(), "您的意见是我们进步的最大动力");
    EXPECT_EQ(box.RzURLLabel1->toolTip(), "国内排名第一的SEO论坛");
    EXPECT_EQ(box.btnUpdate->text(), "检查新版本");
    EXPECT_EQ(box.OKButton->text(), "OK");
    EXPECT_TRUE(box.OKButton->isDefault());
    for (UrlLabel* l : {box.RzURLLabel1, box.RzURLLabel2, box.RzURLLabel3}) {
        EXPECT_TRUE(l->font().underline());
        EXPECT_EQ(l->cursor().shape(), Qt::PointingHandCursor);
        // A click opens the label's text as it stands, so the text must be a complete address: one
        // with a host, or a mailto, which has none.
        EXPECT_FALSE(QUrl(l->text()).host().isEmpty() && !l->text().startsWith("mailto:")) << l->text().toStdString();
    }
}

TEST_F(AboutBoxTest, ALinkOpensItsTextWithTheDesktopAndThenShowsItWasVisited) {
    TAboutBox box;
    box.show();
    // The click below is a mouse event at the label, so the window has to be on the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    for (UrlLabel* l : {box.RzURLLabel3, box.RzURLLabel2, box.RzURLLabel1}) {
        // Taken before the click, because the label changes its colour once it has been visited.
        const QColor before = l->palette().color(QPalette::WindowText);
        // Cleared for each label, so the list compared below holds just the address of this click.
        m_opened.urls.clear();
        QTest::mouseClick(l, Qt::LeftButton);
        EXPECT_EQ(m_opened.urls, QStringList{l->text()});
        EXPECT_TRUE(l->Visited());
        EXPECT_NE(l->palette().color(QPalette::WindowText), before) << l->text().toStdString();
    }
}

TEST_F(AboutBoxTest, TheServersVersionDecidesTheAnswer) {
    struct Case {
        std::string text;
        MessageBox::Kind kind;
        QString message;
    };
    const QString newer = "存在新版本，是否升级？";
    const QString latest = "当前版本已经是最新版本！";
    const std::vector<Case> cases = {
        {"1.0.0.8", MessageBox::Kind::Confirmation, newer},
        {"1.0.0.65544", MessageBox::Kind::Confirmation, newer}, // compares as 1.0.0.8
        {"1.1.0.0", MessageBox::Kind::Confirmation, newer},
        {"1.0.0.7", MessageBox::Kind::Information, latest},
        {"1.0.0.6", MessageBox::Kind::Information, latest},
        {"0.65535.65535.65535", MessageBox::Kind::Information, latest},
    };
    for (const Case& c : cases) {
        ServeVersion(c.text);
        MessageBox::clearShown();
        // Set only where a question is expected; otherwise the answer would not be used up in this
        // case and would wait for a later box.
        if (c.kind == MessageBox::Kind::Confirmation)
            MessageBox::setNextAnswer(QMessageBox::No);
        TAboutBox box;
        box.btnUpdate->click();
        const auto& shown = OnlyBox();
        EXPECT_EQ(shown.kind, c.kind) << c.text;
        EXPECT_EQ(shown.text, c.message) << c.text;
        EXPECT_EQ(shown.buttons, c.kind == MessageBox::Kind::Confirmation ? QMessageBox::Yes | QMessageBox::No
                                                                           : QMessageBox::Ok)
            << c.text;
        EXPECT_EQ(m_server.LastRequest().target, "/soft/version.txt");
        // Empty in both kinds of case: an up-to-date version opens nothing, and neither does a No
        // to the upgrade.
        EXPECT_TRUE(m_opened.urls.isEmpty()) << c.text;
    }
}

TEST_F(AboutBoxTest, YesOpensTheDownloadPageOfTheUpdateServer) {
    ServeVersion("1.0.0.8");
    MessageBox::setNextAnswer(QMessageBox::Yes);
    TAboutBox box;
    box.btnUpdate->click();
    // The page is on the same host as the version text, so the replaced host applies to the
    // download as well.
    EXPECT_EQ(m_opened.urls, QStringList{QString::fromStdString(m_server.Url("/download.html"))});
}

TEST_F(AboutBoxTest, AnAnswerThatIsNotAVersionSaysTheAnswerCouldNotBeReadWithTheConversionError) {
    // The line feed is not trimmed, so it belongs to the fourth part and the error quotes '8'
    // together with it. Where a dot is missing, the error quotes an empty text and not the
    // remainder: 1.0.8 and the login page both end in ''.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"1.0.0.8\n", "无法读取更新服务器的回答：'8\n' is not a valid integer value."},
        {"1.0.8", "无法读取更新服务器的回答：'' is not a valid integer value."},
        // A login page put in the way by the network.
        {"<html><body>Please log in</body></html>", "无法读取更新服务器的回答：'' is not a valid integer value."},
    };
    for (const auto& [text, message] : cases) {
        ServeVersion(text);
        MessageBox::clearShown();
        TAboutBox box;
        box.btnUpdate->click();
        const auto& shown = OnlyBox();
        EXPECT_EQ(shown.kind, MessageBox::Kind::Error) << text;
        EXPECT_EQ(shown.text, message) << text;
        // The box stays usable after an unreadable answer, so the user can try again.
        EXPECT_TRUE(box.btnUpdate->isEnabled());
    }
}

TEST_F(AboutBoxTest, AnEmptyAnswerSaysTheVersionCouldNotBeRead) {
    // An empty body is a case of its own: the message says the version could not be read and is
    // not the conversion error of the test above.
    ServeVersion("");
    TAboutBox box;
    box.btnUpdate->click();
    const auto& shown = OnlyBox();
    EXPECT_EQ(shown.kind, MessageBox::Kind::Error);
    EXPECT_TRUE(shown.text.contains("无法读取最新版本号")) << shown.text.toStdString();
}

TEST_F(AboutBoxTest, AFailedRequestIsShownAndTheBoxGoesOn) {
    struct Case {
        std::string host;
        const char* says;
    };
    // One box serves both cases, so the second check also shows that the box works again after the
    // first has failed.
    TAboutBox box;
    // Keeps the case of the silent server short; the normal limit would hold the test up for a
    // long time.
    box.FetchOptions.ReadTimeoutMs = 200;
    const std::string local = "127.0.0.1:" + std::to_string(m_server.Port());
    m_server.Get("/soft/version.txt", [this](const httplib::Request&, httplib::Response& res) {
        // Holds the request until the server is stopped, so the box has only its read time-out to
        // end the check.
        m_server.WaitForStop(-1); // a server that never answers
        res.set_content("1.0.0.8", "text/plain");
    });
    for (const Case& c : std::vector<Case>{{local, "read time-out"},
                                           {"127.0.0.1:" + std::to_string(test::UnusedPort()), "connection failed"}}) {
        // Overrides the fixture's host for this round and restores it afterwards. The box was
        // built earlier, so it has to look the host up at each check.
        ScopedEnv host("MORVANE_UPDATE_HOST", c.host);
        MessageBox::clearShown();
        box.btnUpdate->click();
        const auto& shown = OnlyBox();
        EXPECT_EQ(shown.kind, MessageBox::Kind::Error) << c.says;
        EXPECT_TRUE(shown.text.contains(c.says)) << shown.text.toStdString();
        EXPECT_FALSE(box.Busy());
        EXPECT_TRUE(box.btnUpdate->isEnabled());
        EXPECT_TRUE(box.OKButton->isEnabled());
    }
}

TEST_F(AboutBoxTest, AnErrorStatusIsShown) {
    // The answer has a status but no body. The status must be reported first, not the message for
    // an empty version.
    m_server.Get("/soft/version.txt", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    TAboutBox box;
    box.btnUpdate->click();
    EXPECT_TRUE(OnlyBox().text.startsWith("HTTP 404")) << OnlyBox().text.toStdString();
}

TEST_F(AboutBoxTest, TheCheckGoesThroughTheBrowsersProxyAndNeverTheProgramsOwn) {
    ServeVersion("1.0.0.7");
    TestProxy browserProxy;
    TestProxy ownProxy;
    // The program's own proxy is active and working, so a check that used it would succeed and
    // show up in the counter below.
    AppProxy().Assign(ownProxy.Settings());
    m_browserProxy = "127.0.0.1:" + std::to_string(browserProxy.Port());
    {
        TAboutBox box;
        box.btnUpdate->click();
        EXPECT_EQ(OnlyBox().text, "当前版本已经是最新版本！");
    }
    ASSERT_EQ(browserProxy.RequestCount(), 1u);
    // A client sends a proxy the full address instead of the path alone, which is how the request
    // is recognised as meant for a proxy.
    EXPECT_EQ(browserProxy.LastRequest().target, m_server.Url("/soft/version.txt"));
    EXPECT_EQ(ownProxy.RequestCount(), 0u);

    // With no browser proxy the check goes straight to the server; it still must not fall back to
    // the program's own proxy, which remains active.
    m_browserProxy = "";
    MessageBox::clearShown();
    // The first check may have reached the server through the proxy, so only the increase from
    // here on is compared.
    const size_t direct = m_server.RequestCount();
    {
        TAboutBox box;
        box.btnUpdate->click();
        EXPECT_EQ(OnlyBox().text, "当前版本已经是最新版本！");
    }
    EXPECT_EQ(m_server.RequestCount(), direct + 1);
    EXPECT_EQ(browserProxy.RequestCount(), 1u);
    EXPECT_EQ(ownProxy.RequestCount(), 0u);
}

TEST_F(AboutBoxTest, WhileTheCheckRunsTheBoxShowsItIsBusyAndClosingItEndsTheCheckAtOnce) {
    // A server that never answers: only the cancel can end the check before the time-outs
    // (60 s), which would show a message.
    m_server.Get("/soft/version.txt", [this](const httplib::Request&, httplib::Response& res) {
        m_server.WaitForStop(-1);
        res.set_content("1.0.0.7", "text/plain");
    });
    struct Case {
        const char* how;
        std::function<void(TAboutBox&)> close;
        int result;
    };
    // Three ways to close the box: Escape and the close button reject it, and OK accepts it.
    const std::vector<Case> cases = {
        {"Escape", [](TAboutBox& b) { QTest::keyClick(&b, Qt::Key_Escape); }, QDialog::Rejected},
        {"OK", [](TAboutBox& b) { b.OKButton->click(); }, QDialog::Accepted},
        {"the window's close button", [](TAboutBox& b) { b.close(); }, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        MessageBox::clearShown();
        m_opened.urls.clear();
        TAboutBox box;
        // Neither Rejected, which is 0, nor Accepted, which is 1. A new dialog starts with 0, so
        // without this the rejecting cases would pass even if closing set no result.
        box.setResult(-1);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        bool checked = false;
        // The click on btnUpdate below returns only when the check has ended, but events are
        // processed meanwhile. A timer of 0 ms therefore runs inside the check, the one place
        // where the busy state can be seen.
        QTimer::singleShot(0, &box, [&] {
            checked = true;
            EXPECT_TRUE(box.Busy()) << c.how;
            EXPECT_FALSE(box.btnUpdate->isEnabled()) << c.how;
            EXPECT_TRUE(box.OKButton->isEnabled()) << c.how;
            ASSERT_NE(QApplication::overrideCursor(), nullptr);
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
            // The links are dead while the check runs: a click must not open anything.
            QTest::mouseClick(box.RzURLLabel1, Qt::LeftButton);
            EXPECT_TRUE(m_opened.urls.isEmpty()) << c.how;
            box.btnUpdate->click(); // a second check does not start inside the first
            // Closed while the server holds the request.
            EXPECT_TRUE(QTest::qWaitFor([&] { return m_server.RequestCount() > 0; }, 10000)) << c.how;
            // Closes the box from inside the running check, so the click that started it can
            // return.
            c.close(box);
        });
        box.btnUpdate->click();
        // Without this flag the test would pass with none of the checks in the timer having run.
        EXPECT_TRUE(checked) << c.how;
        // The text after << is evaluated only if the check fails, so shown()[0] is not read while
        // the list is empty.
        EXPECT_TRUE(MessageBox::shown().empty()) << c.how << ": " << MessageBox::shown()[0].text.toStdString();
        EXPECT_FALSE(box.isVisible()) << c.how;
        EXPECT_EQ(box.result(), c.result) << c.how;
        EXPECT_FALSE(box.Busy()) << c.how;
        // Qt keeps override cursors on a stack; the wait cursor must be taken off again on the
        // cancelled path too, or the whole program would go on showing it.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.how;
        EXPECT_EQ(m_server.RequestCount(), 1u) << c.how;
        // Sets the request count back to 0. The next case waits for a count above 0 and then
        // expects exactly 1.
        m_server.ClearLog();
    }
}

TEST_F(AboutBoxTest, AServerThatTricklesIsEndedByTheOverallLimitAndTheBoxGoesOn) {
    // A byte every 50 ms keeps the read time-out from ever ending the check.
    m_server.Get("/soft/version.txt", [this](const httplib::Request&, httplib::Response& res) {
        // Announces 100000 bytes and sends one at each call. At 50 ms a byte the answer would take
        // about 5000 seconds, so only a limit on the whole transfer can end it.
        res.set_content_provider(100000, "text/plain", [this](size_t offset, size_t, httplib::DataSink& sink) {
            // The first byte goes out without a wait. WaitForStop doubles as the pause between
            // bytes, and when the server is stopping the false return breaks the answer off, so
            // the handler does not hold up the shutdown.
            if (offset > 0 && m_server.WaitForStop(50))
                return false;
            return sink.write("1", 1);
        });
    });
    TAboutBox box;
    // Enough for only a handful of bytes, each in time for the read time-out, so the error can
    // come only from the overall limit.
    box.FetchOptions.TotalTimeoutMs = 300;
    box.btnUpdate->click();
    const auto& shown = OnlyBox();
    EXPECT_EQ(shown.kind, MessageBox::Kind::Error);
    // The message quotes the limit that was set, 300 ms, which tells it apart from a read
    // time-out.
    EXPECT_TRUE(shown.text.startsWith("overall time-out (no complete answer within 300 ms)")) << shown.text.toStdString();
    EXPECT_FALSE(box.Busy());
    EXPECT_TRUE(box.btnUpdate->isEnabled());
}

} // namespace
} // namespace morvane::gui

#include "dialogs_test.moc"

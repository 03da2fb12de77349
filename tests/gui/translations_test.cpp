// The toolkit's standard texts in Chinese: real message boxes and file dialogs shown
// through the program's seams (nothing answered in advance), read while they are up.
#include "gui/common/filedialog.h"
#include "gui/common/messagebox.h"
#include "gui/common/translations.h"
#include "support/tempdir.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

// Failures print texts as text.
static void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace morvane::gui {
namespace {

using test::TempDir;

// Runs open, which shows a modal dialog and waits for it to close; once the dialog is up,
// act reads it and closes it. A dialog that act left open is rejected, so a failed
// expectation cannot hang the test.
template <class Dialog>
void WhileShown(const std::function<void()>& open, const std::function<void(Dialog&)>& act) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog || seen)
            return;
        seen = true;
        poll.stop();
        act(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    poll.start();
    open();
    EXPECT_TRUE(seen) << "no dialog was shown";
}

// The texts of a message box's buttons, sorted: their order depends on the platform.
std::vector<QString> Texts(const QMessageBox& box) {
    std::vector<QString> texts;
    for (QAbstractButton* b : box.findChild<QDialogButtonBox*>()->buttons())
        texts.push_back(b->text());
    std::sort(texts.begin(), texts.end());
    return texts;
}

std::vector<QString> Sorted(std::vector<QString> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class TranslationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The real box, not a recorded one.
        MessageBox::setAnswerAll(false);
        MessageBox::clearShown();
    }
    void TearDown() override {
        // Whatever a test installed, the other window tests get the program's texts back.
        QLocale::setDefault(m_locale);
        ASSERT_TRUE(InstallQtTranslation()) << "qtbase_zh_CN.qm missing from " << QtTranslationsDir().toStdString();
    }

    // Shows a question box with Yes and No through the seam; returns its button texts.
    static std::vector<QString> YesNoTexts() {
        std::vector<QString> texts;
        WhileShown<QMessageBox>(
            [] { MessageBox::Show(nullptr, MessageBox::Kind::Confirmation, QStringLiteral("删除？"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No); },
            [&](QMessageBox& box) { texts = Texts(box); });
        return texts;
    }

    QLocale m_locale;
};

TEST_F(TranslationTest, MessageBoxButtonsAreChineseAndAnswerAsChosen) {
    struct Case {
        MessageBox::Kind kind;
        QMessageBox::StandardButtons buttons;
        std::vector<QString> texts;
        QMessageBox::StandardButton click;
    };
    const std::vector<Case> cases = {
        {MessageBox::Kind::Confirmation, QMessageBox::Yes | QMessageBox::No, {"是(&Y)", "否(&N)"}, QMessageBox::No},
        {MessageBox::Kind::Confirmation, QMessageBox::Yes | QMessageBox::No, {"是(&Y)", "否(&N)"}, QMessageBox::Yes},
        {MessageBox::Kind::Confirmation, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
         {"是(&Y)", "否(&N)", "取消"}, QMessageBox::Cancel},
        {MessageBox::Kind::Error, QMessageBox::Abort, {"中止"}, QMessageBox::Abort},
        {MessageBox::Kind::Information, QMessageBox::Ok, {"确定"}, QMessageBox::Ok},
        {MessageBox::Kind::Warning, QMessageBox::Ok | QMessageBox::Cancel, {"确定", "取消"}, QMessageBox::Cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts[0].toStdString() + " clicking " + std::to_string(int(c.click)));
        QMessageBox::StandardButton answer = QMessageBox::NoButton;
        std::vector<QString> texts;
        WhileShown<QMessageBox>(
            [&] { answer = MessageBox::Show(nullptr, c.kind, QStringLiteral("文本"), c.buttons); },
            [&](QMessageBox& box) {
                texts = Texts(box);
                ASSERT_NE(box.button(c.click), nullptr);
                box.button(c.click)->click();
            });
        EXPECT_EQ(texts, Sorted(c.texts));
        EXPECT_EQ(answer, c.click);
        // The real path records nothing: the log is for answered boxes only.
        EXPECT_TRUE(MessageBox::shown().empty());
    }
}

// The file dialog is the program's one dialog with the toolkit's standard buttons.
TEST_F(TranslationTest, FileDialogButtonsAreChinese) {
    std::vector<QString> texts;
    QString chosen = QStringLiteral("<unset>");
    WhileShown<QFileDialog>(
        [&] { chosen = FileDialog::getOpenFileName(nullptr, QStringLiteral("打开数据库"), QStringLiteral("*.mdb")); },
        [&](QFileDialog& dialog) {
            auto* box = dialog.findChild<QDialogButtonBox*>();
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* b : box->buttons())
                texts.push_back(b->text());
            dialog.reject();
        });
    EXPECT_EQ(Sorted(texts), Sorted({"打开(&O)", "取消"}));
    EXPECT_TRUE(chosen.isEmpty());
}

// The program is Chinese: a desktop in another language still gets Chinese buttons.
TEST_F(TranslationTest, ChineseWhateverTheLocale) {
    for (QLocale locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                           QLocale::c()}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        ASSERT_TRUE(InstallQtTranslation());
        EXPECT_EQ(YesNoTexts(), Sorted({"是(&Y)", "否(&N)"}));
    }
}

// Without a usable translation the program goes on with English buttons, and none of an
// earlier translation is left behind.
TEST_F(TranslationTest, MissingOrBrokenTranslationLeavesEnglishButtons) {
    struct Case {
        const char* what;
        const char* bytes; // nullptr: no file at all
    };
    const Case cases[] = {
        {"no file", nullptr},
        {"empty file", ""},
        {"not a translation", "<TS version=\"2.1\" language=\"zh_CN\"></TS>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.bytes)
            dir.Write("qtbase_zh_CN.qm", c.bytes);
        ASSERT_TRUE(InstallQtTranslation());
        EXPECT_FALSE(InstallQtTranslation(QString::fromStdString(dir.path().string())));
        EXPECT_EQ(YesNoTexts(), Sorted({"&Yes", "&No"}));
    }
}

} // namespace
} // namespace morvane::gui

#pragma once
// "对手…": the competitors of one site, one host a line, saved to competitors.ini on 确定.
// Each line is taken as a host is typed or pasted (an address becomes its host); a line
// that makes no host is refused with its number, the dialog stays open and nothing is
// written.
#include <QDialog>

#include <filesystem>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;

namespace morvane::gui {

class TdlgCompetitors : public QDialog {
    Q_OBJECT
public:
    // site: its name (GBK); appDir: where competitors.ini is. The hosts listed now are shown;
    // a file that cannot be read is said in an error box and the list starts empty.
    TdlgCompetitors(std::string site, std::filesystem::path appDir, QWidget* parent = nullptr);

    // 确定: the lines made into hosts, then the site's competitors made those (repeats,
    // ignoring ASCII case, left out); the dialog closes once they are saved.
    void btnOkClick();

    QLabel* lblPrompt = nullptr;
    QPlainTextEdit* mmoHosts = nullptr; // one host a line

private:
    std::string m_site;
    std::filesystem::path m_appDir;
};

} // namespace morvane::gui

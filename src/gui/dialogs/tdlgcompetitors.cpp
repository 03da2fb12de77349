/*
 * Turns a site's stored competitor hosts into editable lines and the edited lines back into the
 * stored list. The constructor loads the hosts; OK first makes a host of each non-blank line and
 * gives up if one is refused, then compares the result with a fresh reading of the list, so that
 * removals come before additions. Q and G convert between the data calls' strings and the widgets'
 * text.
 */
#include "gui/dialogs/tdlgcompetitors.h"

#include "data/competitors.h"
#include "errors.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "regex/namerules.h"
#include "text/textutil.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane::gui {

TdlgCompetitors::TdlgCompetitors(std::string site, std::filesystem::path appDir, QWidget* parent)
    : QDialog(parent), m_site(std::move(site)), m_appDir(std::move(appDir)) {
    setObjectName(QStringLiteral("dlgCompetitors"));
    setWindowTitle(QStringLiteral("对手"));
    auto* column = new QVBoxLayout(this);
    lblPrompt = new QLabel(QStringLiteral("站点“%1”的对手，每行一个域名（网址会只取其域名）：").arg(Q(ShowControlChars(m_site))));
    lblPrompt->setWordWrap(true);
    column->addWidget(lblPrompt);
    mmoHosts = new QPlainTextEdit;
    mmoHosts->setObjectName(QStringLiteral("mmoHosts"));
    column->addWidget(mmoHosts);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { Guarded([this] { btnOkClick(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    std::vector<std::string> hosts;
    // The box belongs to parent because this dialog is not on screen yet; hosts stays empty after
    // a failure.
    try {
        hosts = ReadCompetitors(m_appDir, m_site);
    } catch (const EInOutError& e) {
        MessageBox::Show(parent, MessageBox::Kind::Error, Q(e.what()));
    }
    QStringList lines;
    for (const std::string& h : hosts)
        lines.push_back(Q(h));
    mmoHosts->setPlainText(lines.join(QLatin1Char('\n')));
}

void TdlgCompetitors::btnOkClick() {
    std::vector<std::string> wanted;
    std::string refused;
    int number = 0;
    for (const QString& line : mmoHosts->toPlainText().split(QLatin1Char('\n'))) {
        // Counted before the blank test, so the number matches what the user sees: with a good
        // line, a blank one and a bad one, the bad one is reported as 3.
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        const std::string typed = G(line);
        const std::string host = CompetitorHost(typed);
        if (host.empty()) {
            refused += "\n" + Gbk("第") + std::to_string(number) + Gbk("行“") + ShowControlChars(typed) + Gbk("”");
            continue;
        }
        if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return SameTextAscii(w, host); }))
            wanted.push_back(host);
    }
    if (!refused.empty()) {
        MessageBox::Show(this, MessageBox::Kind::Error,
                         Q(Gbk("以下各行不是域名（不能含空格、“|”或控制字符），对手未保存：") + refused));
        return;
    }
    // Read again instead of kept from the constructor, so removals follow the present file. With a
    // and b listed and b and c wanted, only a is removed, then b and c go to AddCompetitors.
    const std::vector<std::string> listed = ReadCompetitors(m_appDir, m_site);
    auto in = [](const std::vector<std::string>& list, const std::string& host) {
        return std::any_of(list.begin(), list.end(), [&](const std::string& h) { return SameTextAscii(h, host); });
    };
    std::vector<std::string> gone;
    for (const std::string& h : listed)
        if (!in(wanted, h))
            gone.push_back(h);
    if (!gone.empty())
        RemoveCompetitors(m_appDir, m_site, gone);
    AddCompetitors(m_appDir, m_site, wanted);
    accept();
}

} // namespace morvane::gui

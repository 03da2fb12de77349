/*
 * Shows the sites and keywords of site.xml as a three-level tree with tick marks, and turns edits,
 * deletions, tags and bulk additions into file changes. LoadSites builds the nodes; NodeText reads
 * a name's bytes back from the node. An edit goes from SiteTree::edit to rztSiteEditing, through
 * the delegate to rztSiteEdited and NodeRenamed, and ends in EditClosed, which drops a new node
 * that was never stored. A change on disk reaches ReloadSites through SiteFileChanged, but waits
 * while Busy reports a dialog, pop-up or edit, because a reload deletes the nodes they point to.
 */
#include "gui/mainwindow/sitetreepane.h"

#include "data/bulkadd.h"
#include "data/history.h"
#include "data/sitelist.h"
#include "data/tags.h"
#include "data/workspace.h"
#include "errors.h"
#include "io/ioerror.h"
#include "gui/common/appevents.h"
#include "gui/common/gbk.h"
#include "gui/common/messagebox.h"
#include "gui/dialogs/tdlgcompetitors.h"
#include "regex/namerules.h"
#include "text/textutil.h"
#include "xml/xmldocument.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>

namespace morvane::gui {

namespace {

// The text a new node carries until it is named. rztSiteEdited compares the old name with it to
// choose between adding and renaming.
const char* kNewSite = "New Site";
const char* kNewKeyword = "New Keyword";
// itemChanged fires for any change of an item, so the handler needs the earlier state to tell a
// tick from a new text, tip or tag.
constexpr int kCheckRole = Qt::UserRole + 1; // the check state last reported
// The name's own bytes: a name from site.xml that is not all GBK shows "?" for what it
// cannot show, and read back from the label it would become another name.
constexpr int kNameRole = Qt::UserRole + 2;
// A node made by "新增站点" or "新增关键字" that is not yet in the site list.
constexpr int kNewRole = Qt::UserRole + 3;
// A keyword node's tags (QStringList, from GBK).
constexpr int kTagsRole = Qt::UserRole + 4;
// At most this many bad names are listed when site.xml is loaded.
constexpr size_t kListedBadNames = 10;

// What a node shows for a name: a control character that hand-editing put into
// site.xml is written out ("\n", "\t", "\x7f"), never cut the label or hidden in it.
QString Label(const std::string& name) { return Q(ShowControlChars(name)); }

// Tags as typed: separated by commas (either width) or semicolons, the blanks around each dropped.
std::vector<std::string> TypedTags(const QString& text) {
    // Empty pieces vanish at both steps: "a, b；；c" gives a, b and c, and ", ," gives no tags at
    // all.
    std::vector<std::string> tags;
    for (const QString& t : text.split(QRegularExpression(QStringLiteral("[,，;；]")), Qt::SkipEmptyParts))
        if (const QString one = t.trimmed(); !one.isEmpty())
            tags.push_back(G(one));
    return tags;
}

// A dialog of the tree: a prompt over an editor, OK and Cancel.
struct TreeDialog {
    // The dialog is the parent of what its layout holds, so the editor given to Run dies with this
    // struct; its text must be read before that.
    QDialog dialog;
    QDialogButtonBox* buttons;
    QVBoxLayout* column;
    TreeDialog(QWidget* parent, const QString& title, const QString& prompt) : dialog(parent) {
        dialog.setWindowTitle(title);
        column = new QVBoxLayout(&dialog);
        auto* label = new QLabel(prompt);
        label->setWordWrap(true);
        column->addWidget(label);
        buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    }
    // Call it once per dialog: the editor goes under the prompt and the buttons under the editor,
    // and only then do they belong to the dialog.
    bool Run(QWidget* editor) {
        column->addWidget(editor);
        column->addWidget(buttons);
        return dialog.exec() == QDialog::Accepted;
    }
};

} // namespace

// In-place edits end here: an accepted text goes through the edited handler, which may
// replace it (a refused text restores the old one); a cancelled edit never arrives.
class TreeEditDelegate : public QStyledItemDelegate {
public:
    TreeEditDelegate(SiteTreePane* pane, QObject* parent) : QStyledItemDelegate(parent), m_pane(pane) {}
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (!line)
            return;
        // The node is looked up before the handler runs, as the same node is needed afterwards for
        // the label and for NodeRenamed.
        QTreeWidgetItem* node = m_pane->rztSite()->itemFromIndex(index);
        std::string text = G(line->text());
        bool done = false;
        // Emptied for each edit, so that a value found afterwards comes from this edit:
        // rztSiteEdited sets it once the list has taken the name.
        m_pane->m_storedText.reset();
        // done stays false when the handler threw. Without a stored name the label is then left as
        // it was.
        Guarded([&] {
            m_pane->rztSiteEdited(node, text);
            done = true;
        });
        if (!done && m_pane->m_storedText) {
            // The list took the name but a history file could not be made: the node shows it all the same.
            text = *m_pane->m_storedText;
            done = true;
        }
        if (done) {
            // The label is written first and the bytes after it in NodeRenamed. In between
            // NodeText sees that the two disagree and goes by the label.
            model->setData(index, Label(text), Qt::EditRole);
            m_pane->NodeRenamed(node, text);
        }
    }

private:
    SiteTreePane* m_pane;
};

SiteTree::SiteTree(SiteTreePane* pane) : QTreeWidget(pane), m_pane(pane) {}

// Every way into an edit passes here: a click, the edit key, or editItem, which arrives as
// AllEditTriggers. Where the trigger would open an editor, rztSiteEditing first records the old
// name and can veto the edit.
bool SiteTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (trigger == QAbstractItemView::NoEditTriggers || !index.isValid())
        return QTreeWidget::edit(index, trigger, event);
    QTreeWidgetItem* node = itemFromIndex(index);
    // Only the edit triggers the tree allows get here; the root's text is never edited.
    if (!(editTriggers() & trigger) && trigger != QAbstractItemView::AllEditTriggers)
        return QTreeWidget::edit(index, trigger, event);
    if (!m_pane->rztSiteEditing(node))
        return false;
    return QTreeWidget::edit(index, trigger, event);
}

// Runs for accepted and cancelled edits alike, after the delegate has stored an accepted text. The
// base goes first so that the editor is let go before EditClosed may delete its node.
void SiteTree::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeWidget::closeEditor(editor, hint);
    m_pane->EditClosed();
}

SiteTreePane::SiteTreePane(Owner& owner, QWidget* parent) : QWidget(parent), m_owner(owner) {
    m_rootIcon = style()->standardIcon(QStyle::SP_DirHomeIcon);
    m_siteIcon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    m_keywordIcon = style()->standardIcon(QStyle::SP_FileIcon);
    auto make = [this](const char* caption, QStyle::StandardPixmap icon) {
        return new QAction(style()->standardIcon(icon), QString::fromUtf8(caption), this);
    };
    m_actNewSite = make("新增站点", QStyle::SP_FileDialogNewFolder);
    m_actNewKey = make("新增关键字", QStyle::SP_FileIcon);
    m_actDel = make("删除", QStyle::SP_TrashIcon);
    m_actEdit = make("编辑", QStyle::SP_FileDialogDetailedView);
    m_actTags = make("标签…", QStyle::SP_FileDialogInfoView);
    m_actBulkKeywords = make("批量添加关键字…", QStyle::SP_FileDialogListView);
    m_actCompetitors = make("对手…", QStyle::SP_FileDialogContentsView);
    m_actClearResults = make("清除结果页记录", QStyle::SP_DialogDiscardButton);
    connect(m_actCompetitors, &QAction::triggered, this, [this] { Guarded([this] { actCompetitorsExecute(); }); });
    connect(m_actClearResults, &QAction::triggered, this, [this] { Guarded([this] { actClearResultsExecute(); }); });
    connect(m_actTags, &QAction::triggered, this, [this] { Guarded([this] { actTagsExecute(); }); });
    connect(m_actBulkKeywords, &QAction::triggered, this, [this] { Guarded([this] { actBulkKeywordsExecute(); }); });
    connect(m_actNewSite, &QAction::triggered, this, [this] { Guarded([this] { actNewSiteExecute(); }); });
    connect(m_actNewKey, &QAction::triggered, this, [this] { Guarded([this] { actNewKeyExecute(); }); });
    connect(m_actDel, &QAction::triggered, this, [this] { Guarded([this] { actDelExecute(); }); });
    connect(m_actEdit, &QAction::triggered, this, [this] { Guarded([this] { actEditExecute(); }); });

    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    auto* header4 = new QWidget;
    header4->setFixedHeight(30);
    auto* h4 = new QHBoxLayout(header4);
    h4->setContentsMargins(0, 0, 2, 0);
    h4->addWidget(new QLabel(QStringLiteral("   站点和关键字")));
    h4->addStretch();
    // Takes the member pointer by reference, to fill it in. The click handler copies the command,
    // since these arguments are gone by the time of a click.
    auto speed = [&](QToolButton*& b, const char* hint, QAction* like, void (SiteTreePane::*command)()) {
        b = new QToolButton;
        b->setAutoRaise(true);
        b->setIcon(like->icon());
        b->setToolTip(QString::fromUtf8(hint));
        h4->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, command] { Guarded([this, command] { (this->*command)(); }); });
    };
    speed(m_sbNewSite, "增加站点", m_actNewSite, &SiteTreePane::actNewSiteExecute);
    speed(m_sbNewKey, "增加关键字", m_actNewKey, &SiteTreePane::actNewKeyExecute);
    speed(m_sbEdit, "编辑当前站点或关键字", m_actEdit, &SiteTreePane::actEditExecute);
    speed(m_sbDel, "删除当前站点或关键字", m_actDel, &SiteTreePane::actDelExecute);
    // Nothing is selected yet; rztSiteChange enables these three for a site or a keyword.
    m_sbNewKey->setEnabled(false);
    m_sbEdit->setEnabled(false);
    m_sbDel->setEnabled(false);
    box->addWidget(header4);

    m_edFilter = new QLineEdit;
    m_edFilter->setObjectName(QStringLiteral("edFilter"));
    m_edFilter->setPlaceholderText(QStringLiteral("筛选站点、关键字和标签"));
    m_edFilter->setClearButtonEnabled(true);
    box->addWidget(m_edFilter);
    connect(m_edFilter, &QLineEdit::textChanged, this, [this](const QString& text) { FilterNodes(text); });

    m_rztSite = new SiteTree(this);
    m_rztSite->setObjectName(QStringLiteral("rztSite"));
    m_rztSite->setHeaderHidden(true);
    m_rztSite->setIndentation(19);
    m_rztSite->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_rztSite->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
    m_rztSite->setItemDelegate(new TreeEditDelegate(this, m_rztSite));
    m_rztSite->setContextMenuPolicy(Qt::CustomContextMenu);
    m_rztSite->setMinimumHeight(120);
    box->addWidget(m_rztSite);
    // A null current item, as when the tree is cleared, is not passed on, so the view keeps what
    // it shows.
    connect(m_rztSite, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* cur, QTreeWidgetItem*) {
        if (cur)
            Guarded([this, cur] { rztSiteChange(cur); });
    });
    connect(m_rztSite, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        auto state = item->checkState(0);
        // Also ends the recursion: the setData below fires itemChanged again, and this time the
        // states agree.
        if (item->data(0, kCheckRole).toInt() == static_cast<int>(state))
            return;
        item->setData(0, kCheckRole, static_cast<int>(state));
        Guarded([this, item, state] { rztSiteStateChange(item, state); });
        // A tick on a site or keyword may change the root's mark. While many ticks are set at once
        // m_inStateChange is on, and the mark is worked out once at the end.
        if (!m_inStateChange && Level(item) != 0)
            ShowRootMark();
    });

    m_pmTree = new QMenu(this);
    m_pmTree->addAction(m_actNewSite);
    m_pmTree->addAction(m_actNewKey);
    m_pmTree->addAction(m_actEdit);
    m_pmTree->addAction(m_actTags);
    m_pmTree->addAction(m_actBulkKeywords);
    m_pmTree->addAction(m_actCompetitors);
    m_pmTree->addSeparator();
    m_pmTree->addAction(m_actClearResults);
    m_pmTree->addAction(m_actDel);
    connect(m_rztSite, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QTreeWidgetItem* under = m_rztSite->itemAt(pos);
        // A click on the empty area below the nodes acts on the current node.
        m_popupNode = under ? under : m_rztSite->currentItem();
        pmTreePopup(m_popupNode);
        // Blocks until the menu closes, and the chosen command runs meanwhile. m_popupNode
        // therefore stays set for CurrentNode, and through Busy it holds back a reload that would
        // delete the node.
        m_pmTree->exec(m_rztSite->viewport()->mapToGlobal(pos));
        m_popupNode = nullptr;
        // A change on disk that came while the menu was open is read now.
        if (m_reloadPending)
            SiteFileChanged();
    });
}

// Cuts the button's click from this pane's handler. The action and its menu entry still run
// actNewSiteExecute.
void SiteTreePane::DetachNewSiteButton() { m_sbNewSite->disconnect(this); }

// Adds a new root and its nodes without clearing what is there, so ReloadSites empties the tree
// first. An error from reading the list is thrown before the tree is touched.
void SiteTreePane::LoadSites(std::vector<std::string>* readWarnings) {
    SiteList sites(*m_domDoc, AppDir());
    std::vector<SiteEntry> entries = sites.Read(readWarnings);
    // No change is reported while nodes are made; their ticks and current node are set by the
    // caller or the user later.
    m_rztSite->blockSignals(true);
    QTreeWidgetItem* root = AddNode(nullptr, Gbk("全部站点"), 0);
    for (const SiteEntry& s : entries) {
        QTreeWidgetItem* site = AddNode(root, s.Name, 1);
        for (const std::string& k : s.Keywords)
            AddNode(site, k, 2);
    }
    m_rztSite->blockSignals(false);
    m_rztSite->expandItem(root);
    // Tags come before the filter, because FilterNodes searches them too.
    LoadNodeTags();
    FilterNodes(m_edFilter->text());
    // Changes by another program are seen: an atomic save replaces the file, so its
    // directory is watched as well as the file.
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { SiteFileChanged(); });
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, [this] { SiteFileChanged(); });
    }
    // The old paths are taken off and added afresh, so a file that replaced the watched one is
    // followed. Each list is tested because removePaths warns on an empty one.
    if (!m_watcher->directories().isEmpty())
        m_watcher->removePaths(m_watcher->directories());
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    m_watcher->addPath(QString::fromStdString(AppDir().string()));
    m_watcher->addPath(QString::fromStdString(sites.File().string()));
    RememberSiteFile();
    // A reload says nothing: what it would say was said when the window loaded the list.
    if (m_reloading)
        return;

    // Names that cannot be collected are said once per load, with where to mend them.
    std::vector<std::string> bad;
    for (const SiteEntry& s : entries) {
        if (std::string problem = ControlCharProblem(s.Name); !problem.empty()) {
            bad.push_back(problem);
            // A bad site name is reported once; its keywords would repeat the same complaint.
            continue;
        }
        for (const std::string& k : s.Keywords)
            if (std::string problem = ControlCharProblem(s.Name, k); !problem.empty())
                bad.push_back(problem);
    }
    if (bad.empty())
        return;
    std::string text = Gbk("site.xml 中有名称含有控制字符，站点树中写成 \\n、\\t 这样的转义。"
                           "这些站点和关键字不能采集，请改名：");
    for (size_t i = 0; i < bad.size() && i < kListedBadNames; ++i)
        text += "\n" + bad[i];
    // With 12 bad names, ten are listed and this line adds the total of 12; with exactly ten there
    // is no such line.
    if (bad.size() > kListedBadNames)
        text += "\n" + Gbk("……共 ") + std::to_string(bad.size()) + Gbk(" 个");
    MessageBox::Show(window(), MessageBox::Kind::Warning, Q(text), QMessageBox::Ok, QMessageBox::Ok);
}

void SiteTreePane::LoadNodeTags() {
    QTreeWidgetItem* root = Root();
    if (!root)
        return;
    std::vector<KeywordTags> tags;
    try {
        tags = LoadTags(AppDir());
    } catch (const EMorvane&) {
        // Without the file the tree has no tags; the tags command says why.
    }
    for (int s = 0; s < root->childCount(); ++s) {
        QTreeWidgetItem* site = root->child(s);
        const std::string siteText = NodeText(site);
        // Each keyword gets a list, an empty one if it has no tags, so a tag taken out of the file
        // also leaves its node.
        for (int k = 0; k < site->childCount(); ++k) {
            QStringList list;
            for (const std::string& t : TagsOf(tags, siteText, NodeText(site->child(k))))
                list.push_back(Q(t));
            site->child(k)->setData(0, kTagsRole, list);
        }
    }
}

std::vector<std::string> SiteTreePane::NodeTags(const QTreeWidgetItem* node) {
    std::vector<std::string> tags;
    if (node)
        for (const QString& t : node->data(0, kTagsRole).toStringList())
            tags.push_back(G(t));
    return tags;
}

// Time and size together identify a state of site.xml: two saves within the clock's resolution
// still differ if the size does. An unreadable time gives {-1, -1}, so a missing file is a state
// of its own, and its return is a change.
std::pair<long long, long long> SiteTreePane::SiteFileStamp() const {
    std::error_code ec;
    const fs::path file = AppDir() / "site.xml";
    const auto time = fs::last_write_time(file, ec);
    if (ec)
        return {-1, -1};
    const auto size = fs::file_size(file, ec);
    return {static_cast<long long>(time.time_since_epoch().count()), ec ? -1 : static_cast<long long>(size)};
}

// True while something holds a node pointer or index that clearing the tree would break. Code that
// opens a dialog raises m_dialogs around it and calls SiteFileChanged afterwards to catch up.
bool SiteTreePane::Busy() const {
    return m_dialogs > 0 || m_popupNode || m_editIndex.isValid() || m_rztSite->Editing();
}

void SiteTreePane::SiteFileChanged() {
    // The watch of a file replaced by a rename ends with it: it is set again.
    if (m_watcher && m_watcher->files().isEmpty())
        m_watcher->addPath(QString::fromStdString((AppDir() / "site.xml").string()));
    // The watcher also reports this pane's own saves and other files in the directory; an
    // unchanged stamp means there is nothing to read. A reload that had to wait goes ahead
    // whatever the stamp says.
    if (!m_reloadPending && SiteFileStamp() == m_siteStamp)
        return;
    if (Busy()) {
        m_reloadPending = true;
        return;
    }
    m_reloadPending = false;
    Guarded([this] { ReloadSites(); });
}

void SiteTreePane::ReloadSites() {
    if (!m_domDoc || !Root())
        return;
    if (Busy()) {
        m_reloadPending = true;
        return;
    }
    try {
        // A trial read whose result is dropped. It has to succeed before the tree is cleared, or a
        // half-written file would empty the tree.
        SiteList(*m_domDoc, AppDir()).Read();
    } catch (const EMorvane&) {
        // Half a change by hand, or a file taken away: the tree stays until it reads.
        RememberSiteFile();
        return;
    }
    std::set<std::string> sites, open;
    // Keywords are kept with their site, since the same keyword may stand under several sites with
    // different ticks.
    std::set<std::pair<std::string, std::string>> keywords;
    for (const RunNode& n : RunNodes()) {
        if (n.Ticked && n.Level == 1)
            sites.insert(n.Text);
        else if (n.Ticked)
            keywords.emplace(n.SiteText, n.Text);
    }
    for (int s = 0; s < Root()->childCount(); ++s)
        if (Root()->child(s)->isExpanded())
            open.insert(NodeText(Root()->child(s)));
    // Taken as names, not as a pointer: clear() below deletes the items.
    const NodeRef chosen = Ref(m_rztSite->currentItem());
    // Blocked so that clearing does not report a new current node to the owner for each one that
    // goes.
    m_rztSite->blockSignals(true);
    m_rztSite->clear();
    m_rztSite->blockSignals(false);
    // Keeps LoadSites from repeating its warning about bad names. It is lowered on the failing
    // path too, or later loads would stay silent.
    m_reloading = true;
    try {
        LoadSites();
    } catch (...) {
        m_reloading = false;
        throw;
    }
    m_reloading = false;
    SetTicks(sites, keywords);
    QTreeWidgetItem* root = Root();
    // The root is the fallback when the chosen site or keyword is no longer in the list.
    QTreeWidgetItem* current = root;
    for (int s = 0; root && s < root->childCount(); ++s) {
        QTreeWidgetItem* site = root->child(s);
        const std::string siteText = NodeText(site);
        if (open.count(siteText))
            m_rztSite->expandItem(site);
        // Past this point the site is the chosen one or the parent of the chosen keyword; the
        // expansion above applies to all sites.
        if (siteText != chosen.Site)
            continue;
        if (chosen.Type == NodeRef::Kind::Site)
            current = site;
        for (int k = 0; chosen.Type == NodeRef::Kind::Keyword && k < site->childCount(); ++k)
            if (NodeText(site->child(k)) == chosen.Keyword)
                current = site->child(k);
    }
    if (!current)
        return;
    // The same node: the view shows it already. Another (the chosen one is gone): the
    // buttons follow the root, the view keeps what it shows.
    m_rztSite->blockSignals(true);
    m_rztSite->setCurrentItem(current);
    m_rztSite->blockSignals(false);
    // Done by hand because the blocked signal would have led to rztSiteChange, which also sets
    // these buttons.
    const bool notRoot = current != root;
    m_sbNewKey->setEnabled(notRoot);
    m_sbEdit->setEnabled(notRoot);
    m_sbDel->setEnabled(notRoot);
}

// Appends a node that its parent, or the tree, owns. The level (0 root, 1 site, 2 keyword) sets
// the icon and whether the text can be edited; it must agree with the parent, since Level counts
// parents later.
QTreeWidgetItem* SiteTreePane::AddNode(QTreeWidgetItem* parent, const std::string& text, int level) {
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_rztSite);
    node->setText(0, Label(text));
    // A long name cut by the pane's width reads whole in its tip.
    node->setToolTip(0, Label(text));
    // Stored beside the label because the label can differ from the name: a control character is
    // written out in it.
    node->setData(0, kNameRole, QByteArray::fromStdString(text));
    node->setIcon(0, level == 0 ? m_rootIcon : level == 1 ? m_siteIcon : m_keywordIcon);
    Qt::ItemFlags flags = node->flags() | Qt::ItemIsUserCheckable;
    if (level > 0)
        flags |= Qt::ItemIsEditable;
    node->setFlags(flags);
    // Recorded as already reported, so a new unticked node does not pass for a change of state.
    node->setData(0, kCheckRole, static_cast<int>(Qt::Unchecked));
    node->setCheckState(0, Qt::Unchecked);
    return node;
}

// Runs after a refusal as well, then with the old name. m_storedText is empty in that case, so a
// new node keeps kNewRole and EditClosed removes it.
void SiteTreePane::NodeRenamed(QTreeWidgetItem* node, const std::string& text) {
    node->setData(0, kNameRole, QByteArray::fromStdString(text));
    // In the site list now, unless the edit was refused.
    if (m_storedText)
        node->setData(0, kNewRole, false);
    node->setToolTip(0, Label(text));
    // The view follows the node: its title and grid from the new name's file.
    if (m_rztSite->currentItem() == node)
        Guarded([&] { rztSiteChange(node); });
}

// Adds to the tree alone and leaves site.xml as it is. The node starts unticked, so a fully ticked
// root becomes partly ticked. Returns null before the tree has a root.
QTreeWidgetItem* SiteTreePane::AddSiteNode(const std::string& site) {
    QTreeWidgetItem* root = Root();
    QTreeWidgetItem* node = root ? AddNode(root, site, 1) : nullptr;
    if (node)
        ShowRootMark();
    return node;
}

// The sets are the whole state, not an addition: a node whose name is missing from them is
// unticked. Names in them that the tree does not hold are ignored.
void SiteTreePane::SetTicks(const std::set<std::string>& sites,
                            const std::set<std::pair<std::string, std::string>>& keywords) {
    QTreeWidgetItem* root = Root();
    if (!root)
        return;
    // Without this the root's mark would be worked out anew after every single tick.
    m_inStateChange = true;
    auto tick = [](QTreeWidgetItem* node, bool ticked) {
        node->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    };
    for (int s = 0; s < root->childCount(); ++s) {
        QTreeWidgetItem* site = root->child(s);
        const std::string siteText = NodeText(site);
        tick(site, sites.count(siteText) > 0);
        for (int k = 0; k < site->childCount(); ++k)
            tick(site->child(k), keywords.count({siteText, NodeText(site->child(k))}) > 0);
    }
    m_inStateChange = false;
    ShowRootMark();
}

// Hides nodes without changing their ticks. A site that matches shows all its keywords; otherwise
// it shows those that match and is hidden if none does. Filtering for "seo" leaves a site "a.com"
// visible and opened with its keyword "seo tools", while its keyword "news" is hidden.
void SiteTreePane::FilterNodes(const QString& text) {
    QTreeWidgetItem* root = Root();
    if (!root)
        return;
    const QString wanted = text.trimmed();
    auto holds = [&](const QTreeWidgetItem* node) {
        if (node->text(0).contains(wanted, Qt::CaseInsensitive))
            return true;
        for (const QString& tag : node->data(0, kTagsRole).toStringList())
            if (tag.contains(wanted, Qt::CaseInsensitive))
                return true;
        return false;
    };
    for (int s = 0; s < root->childCount(); ++s) {
        QTreeWidgetItem* site = root->child(s);
        const bool siteHolds = wanted.isEmpty() || holds(site);
        bool anyKeyword = false;
        for (int k = 0; k < site->childCount(); ++k) {
            QTreeWidgetItem* kw = site->child(k);
            const bool shown = siteHolds || holds(kw);
            // Counts matches of the keywords' own. When the site itself matches, or the filter is
            // empty, this stays false and the site is not forced open.
            anyKeyword = anyKeyword || (!siteHolds && shown);
            kw->setHidden(!shown);
        }
        site->setHidden(!siteHolds && !anyKeyword);
        // The keywords that hold the text are seen without a click.
        if (anyKeyword)
            m_rztSite->expandItem(site);
    }
}

// Works out the root's mark from all sites and keywords. A ticked site with one unticked keyword
// makes both flags false, which gives the partial mark; the outer loop can stop there, as no later
// node changes that.
void SiteTreePane::ShowRootMark() {
    QTreeWidgetItem* root = Root();
    if (!root)
        return;
    bool all = true, none = true;
    for (int s = 0; s < root->childCount() && (all || none); ++s) {
        QTreeWidgetItem* site = root->child(s);
        const bool ticked = site->checkState(0) == Qt::Checked;
        all = all && ticked;
        none = none && !ticked;
        for (int k = 0; k < site->childCount(); ++k) {
            const bool kwTicked = site->child(k)->checkState(0) == Qt::Checked;
            all = all && kwTicked;
            none = none && !kwTicked;
        }
    }
    // An empty tree has nothing ticked.
    const Qt::CheckState mark = none ? Qt::Unchecked : all ? Qt::Checked : Qt::PartiallyChecked;
    if (root->checkState(0) == mark)
        return;
    // The tree's handler takes the mark as reported, and passes nothing on.
    const bool wasInStateChange = m_inStateChange;
    m_inStateChange = true;
    root->setCheckState(0, mark);
    m_inStateChange = wasInStateChange;
}

// Lists nodes in tree order, each site directly followed by its keywords. Unticked nodes and those
// hidden by the filter are included, so a filter does not take a ticked keyword out.
std::vector<RunNode> SiteTreePane::RunNodes() const {
    std::vector<RunNode> nodes;
    if (QTreeWidgetItem* root = Root()) {
        for (int s = 0; s < root->childCount(); ++s) {
            QTreeWidgetItem* site = root->child(s);
            const std::string siteText = NodeText(site);
            nodes.push_back(RunNode{1, siteText, siteText, site->checkState(0) == Qt::Checked});
            for (int k = 0; k < site->childCount(); ++k) {
                QTreeWidgetItem* kw = site->child(k);
                nodes.push_back(RunNode{2, NodeText(kw), siteText, kw->checkState(0) == Qt::Checked});
            }
        }
    }
    return nodes;
}

// Counts the parents: 0 for the root, 1 for a site, 2 for a keyword. Null gives 0 as well, so
// callers that need a real root test the pointer too.
int SiteTreePane::Level(const QTreeWidgetItem* node) {
    int level = 0;
    for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

// While the pop-up is open its commands act on the node it was opened on, which need not be the
// current one.
QTreeWidgetItem* SiteTreePane::CurrentNode() const { return m_popupNode ? m_popupNode : m_rztSite->currentItem(); }

QTreeWidgetItem* SiteTreePane::Root() const {
    return m_rztSite->topLevelItemCount() ? m_rztSite->topLevelItem(0) : nullptr;
}

std::string SiteTreePane::NodeText(const QTreeWidgetItem* node) {
    if (!node)
        return std::string();
    // The stored bytes count only while they still produce the label shown. A name with a line
    // break reads "\n" in the label and comes back from here with the real character; if label and
    // bytes disagree, the label is converted instead.
    std::string name = node->data(0, kNameRole).toByteArray().toStdString();
    return !name.empty() && Label(name) == node->text(0) ? name : G(node->text(0));
}

// Copies names out of the node, so the result stays valid after a reload deletes it. For the root,
// Site holds the root's caption, so Type has to be looked at first.
NodeRef SiteTreePane::Ref(const QTreeWidgetItem* node) {
    if (!node)
        return {};
    switch (Level(node)) {
    case 0: return {NodeRef::Kind::Root, NodeText(node), {}};
    case 1: return {NodeRef::Kind::Site, NodeText(node), {}};
    default: return {NodeRef::Kind::Keyword, NodeText(node->parent()), NodeText(node)};
    }
}

void SiteTreePane::StartEdit(QTreeWidgetItem* node) {
    // Making the node current reports it through rztSiteChange before the editor opens; editItem
    // then enters SiteTree::edit.
    m_rztSite->setCurrentItem(node);
    m_rztSite->scrollToItem(node);
    m_rztSite->editItem(node, 0);
}

void SiteTreePane::actNewSiteExecute() {
    QTreeWidgetItem* root = Root();
    if (!m_domDoc || !root)
        return;
    // So far the node exists in the tree alone. rztSiteEdited writes it to the list when a name is
    // accepted, and EditClosed deletes it when that does not happen.
    QTreeWidgetItem* node = AddNode(root, kNewSite, 1);
    node->setData(0, kNewRole, true);
    m_rztSite->expandItem(root);
    StartEdit(node);
}

void SiteTreePane::actNewKeyExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) == 0)
        return;
    // On a keyword the new one becomes its sibling, under the same site.
    QTreeWidgetItem* site = Level(cur) == 1 ? cur : cur->parent();
    QTreeWidgetItem* node = AddNode(site, kNewKeyword, 2);
    node->setData(0, kNewRole, true);
    m_rztSite->expandItem(site);
    StartEdit(node);
}

void SiteTreePane::actEditExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) == 0)
        return;
    StartEdit(cur);
}

void SiteTreePane::actDelExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) == 0)
        return;
    const std::string text = NodeText(cur);
    const bool site = Level(cur) == 1;
    const std::string shown = ShowControlChars(text);
    const std::string question = site ? Gbk("是否删除站点“ ") + shown + Gbk("” 及其关键字？")
                                      : Gbk("是否删除关键字“ ") + shown + Gbk(" ”？");
    // Counted as busy, so a change on disk cannot delete cur while the question is open.
    ++m_dialogs;
    const auto answer = MessageBox::Show(window(), MessageBox::Kind::Confirmation, Q(question),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    --m_dialogs;
    if (answer != QMessageBox::Yes) {
        // Reads a change that arrived while the question was open.
        SiteFileChanged();
        return;
    }
    // The list is changed before the tree: if it throws, the node stays, as the entry may still be
    // there.
    SiteList sites(*m_domDoc, AppDir());
    if (site)
        sites.DeleteSite(text);
    else
        sites.DeleteKeyword(NodeText(cur->parent()), text);
    RememberSiteFile();
    // May be the node about to be deleted, so it is dropped first. The text and parent were read
    // above for the same reason.
    m_popupNode = nullptr;
    delete cur;
    ShowRootMark();
}

bool SiteTreePane::rztSiteEditing(QTreeWidgetItem* node) {
    if (!node || Level(node) == 0)
        return false;
    // Kept for the whole edit: a refusal puts it back, and a rename needs it to find the entry in
    // the list.
    m_oldNodeText = NodeText(node);
    // Persistent, so it follows the node when rows shift and turns invalid if the node is deleted.
    m_editIndex = QPersistentModelIndex(m_rztSite->indexFromItem(node));
    return true;
}

void SiteTreePane::EditClosed() {
    QTreeWidgetItem* node = m_editIndex.isValid() ? m_rztSite->itemFromIndex(m_editIndex) : nullptr;
    // Cleared before anything else, since a valid index makes Busy hold back reloads.
    m_editIndex = QPersistentModelIndex();
    // Refused or cancelled, a new node would show a name the list does not hold.
    if (node && node->data(0, kNewRole).toBool()) {
        if (m_popupNode == node)
            m_popupNode = nullptr;
        delete node;
        ShowRootMark();
    }
    // A change on disk while the edit was open is read once it has ended.
    if (m_reloadPending)
        QTimer::singleShot(0, this, [this] { SiteFileChanged(); });
}

bool SiteTreePane::IsValidNodeText(QTreeWidgetItem* node, const std::string& text) const {
    // Over both rules: their white space lets tab and line breaks through.
    if (HasControlChar(text))
        return false;
    switch (Level(node)) {
    case 1: return IsSiteName(text);
    case 2: return IsValidFileName(text);
    default: return false;
    }
}

bool SiteTreePane::SiblingExists(QTreeWidgetItem* node, const std::string& text) const {
    return SameSibling(node, text) != nullptr;
}

// Returns the clashing node, so the message can show its spelling, or null. Sites are compared
// ignoring ASCII case, keywords byte for byte: "Example.com" clashes with "example.com", but "SEO"
// and "seo" can stand under one site. The node itself is left out, so accepting an unchanged name
// is no clash.
const QTreeWidgetItem* SiteTreePane::SameSibling(QTreeWidgetItem* node, const std::string& text) const {
    QTreeWidgetItem* parent = node->parent();
    const bool site = Level(node) == 1;
    auto same = [&](const QTreeWidgetItem* other) {
        const std::string name = NodeText(other);
        return site ? SameTextAscii(name, text) : name == text;
    };
    auto sibling = [&](int i) { return parent ? parent->child(i) : m_rztSite->topLevelItem(i); };
    int count = parent ? parent->childCount() : m_rztSite->topLevelItemCount();
    int self = parent ? parent->indexOfChild(node) : m_rztSite->indexOfTopLevelItem(node);
    for (int i = self - 1; i >= 0; --i)
        if (same(sibling(i)))
            return sibling(i);
    for (int i = self + 1; i < count; ++i)
        if (same(sibling(i)))
            return sibling(i);
    return nullptr;
}

// Checks an accepted text and stores it in the list. On return text is what the node shall show:
// the name stored, or the old one after a refusal. The checks run before any file is touched, and
// m_storedText tells the delegate and NodeRenamed whether the list took the name.
void SiteTreePane::rztSiteEdited(QTreeWidgetItem* node, std::string& text) {
    // A site is taken as users paste it: an address becomes the host's name, and they are told.
    std::string changed;
    if (Level(node) == 1) {
        const TypedSite typed = NormaliseSiteName(text);
        changed = TypedSiteText(typed);
        text = typed.Name;
    }
    // The note about the changed address goes ahead of the reason, since the name refused may not
    // be the one typed. m_storedText stays empty, which marks the refusal for NodeRenamed.
    auto refuse = [&](const std::string& why) {
        MessageBox::Show(window(), MessageBox::Kind::Error, Q((changed.empty() ? "" : changed + Gbk("。")) + why));
        text = m_oldNodeText;
    };
    if (HasControlChar(text)) {
        // A keyword is named with its site as shown, so the reason is the keyword's own.
        const std::string problem = Level(node) == 1 ? ControlCharProblem(text)
                                                     : ControlCharProblem(ShowControlChars(NodeText(node->parent())), text);
        refuse(problem + Gbk("，不符合输入要求！"));
        return;
    }
    if (!IsValidNodeText(node, text)) {
        refuse("[" + text + Gbk("]不符合输入要求！"));
        return;
    }
    if (const QTreeWidgetItem* same = SameSibling(node, text)) {
        const std::string existing = NodeText(same);
        // A clash in letter case alone says so, because the two names would otherwise look like
        // different ones to the user.
        refuse(Gbk("已经存在[") + ShowControlChars(existing) + "]" +
               (existing == text ? std::string() : Gbk("（只是字母大小写不同）")) + Gbk("！"));
        return;
    }
    // The site rule lets through what its history files could not be named with.
    if (Level(node) == 1)
        if (const std::string problem = SiteFileNameProblem(text); !problem.empty()) {
            refuse(problem + Gbk("，不符合输入要求！"));
            return;
        }
    // A site takes its keywords' names into every one of their history files.
    std::vector<std::string> keywords;
    if (Level(node) == 1)
        for (int i = 0; i < node->childCount(); ++i)
            keywords.push_back(NodeText(node->child(i)));
    // A keyword is tested together with its site, a site together with all its keywords, as the
    // names are combined in the history files. A site with three keywords can thus be refused for
    // the longest of them.
    if (Level(node) == 1 ? !HistoryNamesFit(text, keywords) : !HistoryNamesFit(NodeText(node->parent()), {text})) {
        MessageBox::Show(window(), MessageBox::Kind::Error, Q(NameTooLongText(text)));
        text = m_oldNodeText;
        return;
    }
    if (!m_domDoc)
        return;
    SiteList sites(*m_domDoc, AppDir());
    if (Level(node) == 1) {
        if (m_oldNodeText == kNewSite)
            sites.AddSite(text);
        else
            sites.RenameSite(m_oldNodeText, text);
        // Set straight after the list took the name and before the history files are made. If
        // EnsureDataFile throws, the delegate still finds the name here and shows it.
        m_storedText = text;
        RememberSiteFile();
        EnsureDataFile(SiteHistoryName(text));
        EnsureDataFile(LinkHistoryName(text));
        // Told after everything is stored; after a refusal the same note was part of the error.
        if (!changed.empty())
            MessageBox::Show(window(), MessageBox::Kind::Information, Q(changed));
    } else {
        const std::string site = NodeText(node->parent());
        if (m_oldNodeText == kNewKeyword)
            sites.AddKeyword(site, text);
        else
            sites.RenameKeyword(site, m_oldNodeText, text);
        m_storedText = text;
        RememberSiteFile();
        EnsureDataFile(KeywordHistoryName(site, text));
    }
}

void SiteTreePane::rztSiteStateChange(QTreeWidgetItem* node, Qt::CheckState state) {
    if (Level(node) != 0 || m_inStateChange)
        return;
    // The root's tick reaches the sites only. Its mark says partly ticked while keywords
    // are not, and a click on a mark not fully ticked ticks it: when every site is ticked
    // already, that click unticks them.
    bool allSites = node->childCount() > 0;
    for (int i = 0; i < node->childCount() && allSites; ++i)
        allSites = node->child(i)->checkState(0) == Qt::Checked;
    // With two sites ticked and one keyword not, the root is partly ticked; a click makes it
    // Checked, allSites is true, and both sites are unticked. With one site unticked the same
    // click ticks both.
    const Qt::CheckState sites = state == Qt::Checked && !allSites ? Qt::Checked : Qt::Unchecked;
    if (state != Qt::PartiallyChecked) {
        m_inStateChange = true;
        for (int i = 0; i < node->childCount(); ++i)
            node->child(i)->setCheckState(0, sites);
        m_inStateChange = false;
    }
    // The click set the root to a plain tick or none; this puts back the mark that fits, since
    // keywords kept their ticks.
    ShowRootMark();
}

// The root is not reported to the owner, so choosing it changes the buttons and leaves the view on
// the last site or keyword.
void SiteTreePane::rztSiteChange(QTreeWidgetItem* node) {
    const bool notRoot = node && Level(node) != 0;
    m_sbNewKey->setEnabled(notRoot);
    m_sbEdit->setEnabled(notRoot);
    m_sbDel->setEnabled(notRoot);
    if (notRoot)
        m_owner.ShowNode(Ref(node));
}

// Enables commands by the kind of node: tags and clearing results need a keyword, competitors a
// site. The commands test the level again, as an action can be triggered without the menu.
void SiteTreePane::pmTreePopup(QTreeWidgetItem* node) {
    const bool notRoot = node && Level(node) != 0;
    m_actNewKey->setEnabled(notRoot);
    m_actEdit->setEnabled(notRoot);
    m_actDel->setEnabled(notRoot);
    m_actTags->setEnabled(node && Level(node) == 2);
    m_actBulkKeywords->setEnabled(notRoot);
    m_actCompetitors->setEnabled(node && Level(node) == 1);
    m_actClearResults->setEnabled(node && Level(node) == 2);
}

void SiteTreePane::actCompetitorsExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) != 1)
        return;
    TdlgCompetitors dlg(NodeText(cur), AppDir(), window());
    ++m_dialogs;
    const bool saved = dlg.exec() == QDialog::Accepted;
    --m_dialogs;
    // The site or one of its keywords shown: its views mark the competitors as they are now.
    if (QTreeWidgetItem* shown = m_rztSite->currentItem(); saved && shown && (shown == cur || shown->parent() == cur))
        m_owner.ShowNode(Ref(shown));
    SiteFileChanged();
}

void SiteTreePane::actClearResultsExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) != 2)
        return;
    const std::string keyword = NodeText(cur);
    const std::string name = DataFileName(ResultListName(keyword));
    const std::string question = Gbk("是否删除结果页记录文件 ") + ShowControlChars(name) + Gbk("？\n该文件存有跟踪关键字“") +
                                 ShowControlChars(keyword) +
                                 Gbk("”的所有站点的结果页记录，删除后无法恢复；排名历史和对手不受影响。");
    ++m_dialogs;
    // No is the default button here, unlike for deleting a node, because the file cannot be
    // restored.
    const auto answer = MessageBox::Show(window(), MessageBox::Kind::Confirmation, Q(question),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    --m_dialogs;
    if (answer == QMessageBox::Yes) {
        const fs::path dataDir = DataDir();
        const fs::path file = DataFilePath(dataDir, ResultListName(keyword));
        // Under the history lock, as a run's lists are written and trimmed.
        std::string error;
        // The error is carried out as text and shown after the lock is released, so an open
        // message does not keep others waiting for it.
        WithHistoryLock(dataDir, [&] {
            std::error_code ec;
            // Looks at the entry itself, not at what a symbolic link points to, so a link is
            // removed and its target stays. A file that is not there counts as done.
            const fs::file_status st = fs::symlink_status(file, ec);
            if (ec || !fs::exists(st))
                return;
            // Checked apart because remove would delete an empty directory without complaint.
            if (fs::is_directory(st))
                ec = std::make_error_code(std::errc::is_a_directory);
            else
                fs::remove(file, ec);
            if (ec)
                error = IoText("无法删除文件", file, ec.value());
        });
        if (!error.empty())
            MessageBox::Show(window(), MessageBox::Kind::Error, Q(error));
        else if (cur == m_rztSite->currentItem())
            m_owner.ShowNode(Ref(cur)); // its views no longer show the lists
    }
    SiteFileChanged();
}

// Gives all chosen keywords one common set of tags, in the tags file first and then on the nodes.
void SiteTreePane::actTagsExecute() {
    if (!m_domDoc)
        return;
    // The keywords chosen: those selected, else the node the command is for.
    std::vector<QTreeWidgetItem*> chosen;
    for (QTreeWidgetItem* node : m_rztSite->selectedItems())
        if (Level(node) == 2)
            chosen.push_back(node);
    QTreeWidgetItem* cur = CurrentNode();
    // With A and B selected, the command on B changes both, but on an unselected C it changes C
    // alone. On a site the selected keywords are used.
    if (cur && Level(cur) == 2 && std::find(chosen.begin(), chosen.end(), cur) == chosen.end()) {
        if (!cur->isSelected())
            chosen.clear();
        chosen.insert(chosen.begin(), cur);
    }
    if (chosen.empty())
        return;
    const QString prompt = chosen.size() == 1
                               ? QStringLiteral("关键字“%1”的标签（用逗号分开）：").arg(chosen[0]->text(0))
                               : QStringLiteral("所选 %1 个关键字的标签（用逗号分开）：").arg(chosen.size());
    TreeDialog dlg(window(), QStringLiteral("标签"), prompt);
    dlg.dialog.setObjectName(QStringLiteral("dlgTags"));
    auto* edit = new QLineEdit;
    edit->setObjectName(QStringLiteral("edTags"));
    // Filled from the first chosen keyword alone; accepting it puts that list on the others too.
    // The separator is one TypedTags splits at.
    edit->setText(chosen[0]->data(0, kTagsRole).toStringList().join(QStringLiteral(", ")));
    // The nodes stay while the dialog is open: a change on disk waits for it.
    ++m_dialogs;
    const bool ok = dlg.Run(edit);
    --m_dialogs;
    if (ok) {
        const std::vector<std::string> typed = TypedTags(edit->text());
        // All tags are checked before any is saved, so one bad tag leaves every keyword as it was.
        for (const std::string& t : typed)
            if (const std::string problem = TagProblem(t); !problem.empty()) {
                MessageBox::Show(window(), MessageBox::Kind::Error, Q(problem));
                SiteFileChanged();
                return;
            }
        ChangeTags(AppDir(), [&](std::vector<KeywordTags>& entries) {
            for (QTreeWidgetItem* node : chosen)
                SetTags(entries, NodeText(node->parent()), NodeText(node), typed);
            return true;
        });
        QStringList list;
        // Repeats are dropped from the nodes' list: "a, b, a" leaves a and b.
        for (const std::string& t : typed)
            if (!list.contains(Q(t)))
                list.push_back(Q(t));
        for (QTreeWidgetItem* node : chosen)
            node->setData(0, kTagsRole, list);
        // The nodes' new tags may bring them into the current filter or take them out of it.
        FilterNodes(m_edFilter->text());
    }
    SiteFileChanged();
}

// Adds one keyword per line to the current site, or to the site of the current keyword, and
// reports how each refused line fared.
void SiteTreePane::actBulkKeywordsExecute() {
    QTreeWidgetItem* cur = CurrentNode();
    if (!m_domDoc || !cur || Level(cur) == 0)
        return;
    QTreeWidgetItem* site = Level(cur) == 1 ? cur : cur->parent();
    const std::string siteText = NodeText(site);
    TreeDialog dlg(window(), QStringLiteral("批量添加关键字"),
                   QStringLiteral("为站点“%1”添加的关键字，每行一个：").arg(site->text(0)));
    dlg.dialog.setObjectName(QStringLiteral("dlgBulkKeywords"));
    auto* edit = new QPlainTextEdit;
    edit->setObjectName(QStringLiteral("edKeywords"));
    ++m_dialogs;
    const bool ok = dlg.Run(edit);
    --m_dialogs;
    if (!ok) {
        SiteFileChanged();
        return;
    }
    std::vector<BulkLine> lines;
    size_t number = 0;
    for (const QString& line : edit->toPlainText().split(QLatin1Char('\n'))) {
        ++number;
        if (line.trimmed().isEmpty())
            continue;
        lines.push_back(BulkLine(number, siteText, G(line)));
    }
    if (lines.empty()) {
        SiteFileChanged();
        return;
    }
    // Fills in each line's outcome and reason, which the loop below reads to decide what goes into
    // the tree.
    AddInBulk(*m_domDoc, AppDir(), lines);
    RememberSiteFile();
    size_t added = 0;
    std::string problems;
    for (const BulkLine& l : lines) {
        if (l.Outcome == BulkLine::Verdict::Added) {
            ++added;
            // Just the keywords that were added get a node, so a skipped one does not show up
            // twice.
            AddNode(site, l.Keyword, 2);
            continue;
        }
        problems += "\n" + Gbk("第") + std::to_string(l.Number) + Gbk("行“") + ShowControlChars(l.Keyword) + Gbk("”") +
                    (l.Outcome == BulkLine::Verdict::Skipped ? Gbk("已跳过：") : Gbk("未添加：")) + l.Reason;
    }
    m_rztSite->expandItem(site);
    // New keywords start unticked and unfiltered, so the root's mark and the filter are both
    // brought up to date.
    ShowRootMark();
    FilterNodes(m_edFilter->text());
    const std::string text = Gbk("已添加 ") + std::to_string(added) + Gbk(" 个关键字。") + problems;
    MessageBox::Show(window(), problems.empty() ? MessageBox::Kind::Information : MessageBox::Kind::Warning, Q(text),
                     QMessageBox::Ok, QMessageBox::Ok);
    // Reads a change that came while the dialog was open. If the command came from the pop-up,
    // Busy still holds and the menu's handler does it after closing.
    SiteFileChanged();
}

} // namespace morvane::gui

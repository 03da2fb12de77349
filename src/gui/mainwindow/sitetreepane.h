#pragma once
// The site and keyword tree with its commands: new site, new keyword, edit, delete, as
// tool buttons over the tree and as its pop-up menu.
#include "gui/mainwindow/noderef.h"
#include "query/run.h"

#include <QIcon>
#include <QPersistentModelIndex>
#include <QTreeWidget>
#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QFileSystemWatcher;
class QLineEdit;
class QMenu;
class QToolButton;

namespace morvane {
class XmlDocument;
}

namespace morvane::gui {

class SiteTreePane;

// The tree itself: in-place edits pass through the pane's editing and edited handlers.
class SiteTree : public QTreeWidget {
    Q_OBJECT
public:
    explicit SiteTree(SiteTreePane* pane);
    // An editor is open on a node.
    bool Editing() const { return state() == EditingState; }

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    SiteTreePane* m_pane;
};

class SiteTreePane : public QWidget {
    Q_OBJECT
public:
    // What the tree asks of the window around it.
    class Owner {
    public:
        virtual ~Owner() = default;
        // A site or keyword node became the one to show (chosen, or renamed while
        // chosen). Errors reach the caller.
        virtual void ShowNode(const NodeRef& node) = 0;
    };

    SiteTreePane(Owner& owner, QWidget* parent = nullptr);

    // The main document the commands change; without one they do nothing.
    void SetDocument(XmlDocument* doc) { m_domDoc = doc; }
    // The root and the sites and keywords of site.xml, under it; what the reader reports
    // (sites it cannot list, an encoding that cannot hold Chinese) goes to readWarnings.
    void LoadSites(std::vector<std::string>* readWarnings = nullptr);
    // site.xml read again into the tree (changed on disk by another program, as
    // "morvane-cli site add" does): the ticks, the open sites and the chosen node are kept
    // where their names still are. While an edit or one of the tree's dialogs is open the
    // reload waits for it to end. A file that cannot be read leaves the tree as it is.
    void ReloadSites();
    // Start-up stopped early: the new-site button stays but does nothing.
    void DetachNewSiteButton();

    // Tree levels: 0 the root, 1 a site, 2 a keyword.
    static int Level(const QTreeWidgetItem* node);
    // The text of a node in the program's code page.
    static std::string NodeText(const QTreeWidgetItem* node);
    // The node as the views take it: its kind and names (Kind::None for no node).
    static NodeRef Ref(const QTreeWidgetItem* node);
    QTreeWidgetItem* CurrentNode() const;
    QTreeWidgetItem* Root() const;
    // A site node appended as the root's last child (the import's sites); null without a tree.
    QTreeWidgetItem* AddSiteNode(const std::string& site);
    // Every site and keyword in tree order with its tick, as a collection run takes them.
    std::vector<RunNode> RunNodes() const;
    // Ticks the sites and keywords named (GBK; keywords with their site) and unticks the
    // others, as a click would leave them, without running anything.
    void SetTicks(const std::set<std::string>& sites, const std::set<std::pair<std::string, std::string>>& keywords);
    // Shows the sites and keywords whose names (or, for a keyword, one of its tags) hold the text, in any letter case: a site
    // that holds it with all its keywords, another site with those of its keywords that
    // hold it; every node for an empty text. What is hidden keeps its tick.
    void FilterNodes(const QString& text);
    const QIcon& SiteIcon() const { return m_siteIcon; }
    // The keyword node's tags as tags.dat gave them (GBK).
    static std::vector<std::string> NodeTags(const QTreeWidgetItem* node);

    // Commands and handlers.
    void actNewSiteExecute();
    void actNewKeyExecute();
    void actEditExecute();
    void actDelExecute();
    // "标签…": the tags of the chosen keywords, one line of them separated by commas,
    // given to each chosen keyword.
    void actTagsExecute();
    // "批量添加关键字…": keywords for the chosen site, one a line, added under the rules
    // of one typed in the tree; what was skipped or refused is said with the reason.
    void actBulkKeywordsExecute();
    // "对手…": the chosen site's competitors edited in their dialog.
    void actCompetitorsExecute();
    // "清除结果页记录": the chosen keyword's result lists (R_<keyword>.dat, shared by
    // every site tracking the keyword) removed after a question; its history stays.
    void actClearResultsExecute();
    bool rztSiteEditing(QTreeWidgetItem* node);
    void rztSiteEdited(QTreeWidgetItem* node, std::string& text);
    void rztSiteStateChange(QTreeWidgetItem* node, Qt::CheckState state);
    void rztSiteChange(QTreeWidgetItem* node);
    bool IsValidNodeText(QTreeWidgetItem* node, const std::string& text) const;
    // A sibling of that name: for a site also one whose name differs only in letter case,
    // as a site's history files and its address do not tell them apart.
    bool SiblingExists(QTreeWidgetItem* node, const std::string& text) const;
    void pmTreePopup(QTreeWidgetItem* node);

    // Controls, under their names.
    SiteTree* rztSite() const { return m_rztSite; }
    QLineEdit* edFilter() const { return m_edFilter; }
    QAction* actNewSite() const { return m_actNewSite; }
    QAction* actNewKey() const { return m_actNewKey; }
    QAction* actEdit() const { return m_actEdit; }
    QAction* actDel() const { return m_actDel; }
    QAction* actTags() const { return m_actTags; }
    QAction* actBulkKeywords() const { return m_actBulkKeywords; }
    QAction* actCompetitors() const { return m_actCompetitors; }
    QAction* actClearResults() const { return m_actClearResults; }
    QToolButton* sbNewSite() const { return m_sbNewSite; }
    QToolButton* sbNewKey() const { return m_sbNewKey; }
    QToolButton* sbDel() const { return m_sbDel; }

private:
    friend class TreeEditDelegate;
    friend class SiteTree;

    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& text, int level);
    void StartEdit(QTreeWidgetItem* node);
    // A node renamed in place: its stored name and tip, and the view if it is the shown one.
    void NodeRenamed(QTreeWidgetItem* node, const std::string& text);
    // The sibling SiblingExists finds, if any.
    const QTreeWidgetItem* SameSibling(QTreeWidgetItem* node, const std::string& text) const;
    // The in-place edit ended: a new node that did not get into the site list leaves the tree.
    void EditClosed();
    // The keyword nodes' tags from tags.dat.
    void LoadNodeTags();
    // site.xml as it is now on disk: its time and size, to tell another program's change
    // from the tree's own.
    std::pair<long long, long long> SiteFileStamp() const;
    void RememberSiteFile() { m_siteStamp = SiteFileStamp(); }
    void SiteFileChanged();
    // An edit or a dialog of the tree is open: a reload would take its nodes away.
    bool Busy() const;
    // The root's mark: ticked when every site and keyword is, unticked when none is,
    // else partly ticked.
    void ShowRootMark();

    Owner& m_owner;
    XmlDocument* m_domDoc = nullptr;
    SiteTree* m_rztSite = nullptr;
    QLineEdit* m_edFilter = nullptr;
    QAction* m_actNewSite = nullptr;
    QAction* m_actNewKey = nullptr;
    QAction* m_actEdit = nullptr;
    QAction* m_actDel = nullptr;
    QAction* m_actTags = nullptr;
    QAction* m_actBulkKeywords = nullptr;
    QAction* m_actCompetitors = nullptr;
    QAction* m_actClearResults = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    std::pair<long long, long long> m_siteStamp{-1, -1};
    bool m_reloadPending = false;
    bool m_reloading = false;
    int m_dialogs = 0; // the tree's dialogs and questions open
    QToolButton* m_sbNewSite = nullptr;
    QToolButton* m_sbNewKey = nullptr;
    QToolButton* m_sbEdit = nullptr;
    QToolButton* m_sbDel = nullptr;
    QMenu* m_pmTree = nullptr;
    QTreeWidgetItem* m_popupNode = nullptr;
    bool m_inStateChange = false;
    std::string m_oldNodeText;
    QPersistentModelIndex m_editIndex;
    // The name the site list took in the edit that is ending, even when its history files
    // could not be made after it: the node shows what the list holds.
    std::optional<std::string> m_storedText;
    QIcon m_siteIcon, m_keywordIcon, m_rootIcon;
};

} // namespace morvane::gui

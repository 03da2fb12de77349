#pragma once
// The site and keyword tree with its commands: new site, new keyword, edit, delete, as
// tool buttons over the tree and as its pop-up menu.
#include "gui/mainwindow/noderef.h"
#include "query/run.h"

#include <QIcon>
#include <QTreeWidget>
#include <QWidget>

#include <string>
#include <vector>

class QAction;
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

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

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
    const QIcon& SiteIcon() const { return m_siteIcon; }

    // Commands and handlers.
    void actNewSiteExecute();
    void actNewKeyExecute();
    void actEditExecute();
    void actDelExecute();
    bool rztSiteEditing(QTreeWidgetItem* node);
    void rztSiteEdited(QTreeWidgetItem* node, std::string& text);
    void rztSiteStateChange(QTreeWidgetItem* node, Qt::CheckState state);
    void rztSiteChange(QTreeWidgetItem* node);
    bool IsValidNodeText(QTreeWidgetItem* node, const std::string& text) const;
    bool SiblingExists(QTreeWidgetItem* node, const std::string& text) const;
    void pmTreePopup(QTreeWidgetItem* node);

    // Controls, under their names.
    SiteTree* rztSite() const { return m_rztSite; }
    QAction* actNewSite() const { return m_actNewSite; }
    QAction* actNewKey() const { return m_actNewKey; }
    QAction* actEdit() const { return m_actEdit; }
    QAction* actDel() const { return m_actDel; }
    QToolButton* sbNewSite() const { return m_sbNewSite; }
    QToolButton* sbNewKey() const { return m_sbNewKey; }
    QToolButton* sbDel() const { return m_sbDel; }

private:
    friend class TreeEditDelegate;

    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const std::string& text, int level);
    void StartEdit(QTreeWidgetItem* node);
    // A node renamed in place: its stored name and tip, and the view if it is the shown one.
    void NodeRenamed(QTreeWidgetItem* node, const std::string& text);

    Owner& m_owner;
    XmlDocument* m_domDoc = nullptr;
    SiteTree* m_rztSite = nullptr;
    QAction* m_actNewSite = nullptr;
    QAction* m_actNewKey = nullptr;
    QAction* m_actEdit = nullptr;
    QAction* m_actDel = nullptr;
    QToolButton* m_sbNewSite = nullptr;
    QToolButton* m_sbNewKey = nullptr;
    QToolButton* m_sbEdit = nullptr;
    QToolButton* m_sbDel = nullptr;
    QMenu* m_pmTree = nullptr;
    QTreeWidgetItem* m_popupNode = nullptr;
    bool m_inStateChange = false;
    std::string m_oldNodeText;
    QIcon m_siteIcon, m_keywordIcon, m_rootIcon;
};

} // namespace morvane::gui

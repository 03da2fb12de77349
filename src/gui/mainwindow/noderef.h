#pragma once
// A node of the site tree as the views that show it take it: what it is and its names,
// without the tree's item.
#include <string>

namespace morvane::gui {

struct NodeRef {
    enum class Kind { None, Root, Site, Keyword };
    Kind Type = Kind::None; // None: no node (no tree)
    std::string Site;       // the site, or a keyword's site; the root's caption for the root. GBK
    std::string Keyword;    // a keyword node's keyword; empty otherwise. GBK

    // The node's own text: the keyword of a keyword node, else Site.
    const std::string& Text() const { return Type == Kind::Keyword ? Keyword : Site; }
};

} // namespace morvane::gui

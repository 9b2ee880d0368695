/*
 * AddItem builds a tree whose nodes are owned by nodes_, while top_ and each node's children hold
 * plain pointers in insertion order. Text and Items share one depth-first Walk, so their entries
 * line up. An item handle is the node's address, so a parent must come from this sink.
 */
#include "inventory/TextTreeSink.h"

InterfaceTreeSink::Item TextTreeSink::AddItem(Item parent, const char* text, TreeItemKind kind) {
    // Each node has its own heap block, so growth of nodes_ leaves earlier handles valid.
    nodes_.push_back(std::make_unique<Node>());
    Node* node = nodes_.back().get();
    node->text = text != nullptr ? text : "";
    node->kind = kind;
    if (parent == kTopLevel)
        top_.push_back(node);
    else
        static_cast<Node*>(parent)->children.push_back(node);
    return node;
}

void TextTreeSink::SetFirstVisible(Item item) {
    first_visible_ = static_cast<Node*>(item);
}

template <typename Visit>
void TextTreeSink::Walk(const std::vector<Node*>& nodes, int depth, Visit& visit) {
    for (const Node* node : nodes) {
        visit(*node, depth);
        Walk(node->children, depth + 1, visit);
    }
}

std::string TextTreeSink::Text() const {
    std::string out;
    auto render = [&](const Node& node, int depth) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += node.text;
        out += '\n';
    };
    Walk(top_, 0, render);
    return out;
}

std::string TextTreeSink::FirstVisibleText() const {
    return first_visible_ != nullptr ? first_visible_->text : std::string();
}

std::vector<std::pair<std::string, TreeItemKind>> TextTreeSink::Items() const {
    std::vector<std::pair<std::string, TreeItemKind>> items;
    auto collect = [&](const Node& node, int) { items.emplace_back(node.text, node.kind); };
    Walk(top_, 0, collect);
    return items;
}

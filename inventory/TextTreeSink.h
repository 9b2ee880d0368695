#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inventory/InterfaceTreeSink.h"

// A tree sink that keeps the items and renders them as text: one item a
// line, in tree order, indented by two spaces per level below the top.
// Owns its items; items are valid for the sink's life. One thread.
class TextTreeSink : public InterfaceTreeSink {
public:
    Item AddItem(Item parent, const char* text, TreeItemKind kind) override;
    void SetFirstVisible(Item item) override;

    // Every line ends in a line feed.
    std::string Text() const;
    // The text of the item last given to SetFirstVisible, or empty.
    std::string FirstVisibleText() const;
    // Every item's text and kind, in the order of Text().
    std::vector<std::pair<std::string, TreeItemKind>> Items() const;

private:
    struct Node {
        std::string text;
        TreeItemKind kind = TreeItemKind::kOther;
        std::vector<Node*> children;
    };
    template <typename Visit>
    static void Walk(const std::vector<Node*>& nodes, int depth, Visit& visit);

    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<Node*> top_;
    Node* first_visible_ = nullptr;
};

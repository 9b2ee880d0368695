#pragma once

#include <memory>
#include <string>
#include <vector>

#include "InterfaceTreeSink.h"

// A tree sink that keeps the items and renders them as text: one item a
// line, in tree order, indented by two spaces per level below the top.
// Owns its items; items are valid for the sink's life. One thread.
class TextTreeSink : public InterfaceTreeSink {
public:
    Item AddItem(Item parent, const char* text) override;
    void SetFirstVisible(Item item) override;

    // Every line ends in a line feed.
    std::string Text() const;
    // The text of the item last given to SetFirstVisible, or empty.
    std::string FirstVisibleText() const;

private:
    struct Node {
        std::string text;
        std::vector<Node*> children;
    };
    void Render(const std::vector<Node*>& nodes, int depth, std::string& out) const;

    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<Node*> top_;
    Node* first_visible_ = nullptr;
};

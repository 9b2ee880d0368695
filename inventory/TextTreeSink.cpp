#include "TextTreeSink.h"

InterfaceTreeSink::Item TextTreeSink::AddItem(Item parent, const char* text) {
    nodes_.push_back(std::make_unique<Node>());
    Node* node = nodes_.back().get();
    node->text = text != nullptr ? text : "";
    if (parent == kTopLevel)
        top_.push_back(node);
    else
        static_cast<Node*>(parent)->children.push_back(node);
    return node;
}

void TextTreeSink::SetFirstVisible(Item item) {
    first_visible_ = static_cast<Node*>(item);
}

std::string TextTreeSink::Text() const {
    std::string out;
    Render(top_, 0, out);
    return out;
}

std::string TextTreeSink::FirstVisibleText() const {
    return first_visible_ != nullptr ? first_visible_->text : std::string();
}

void TextTreeSink::Render(const std::vector<Node*>& nodes, int depth, std::string& out) const {
    for (const Node* node : nodes) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        out += node->text;
        out += '\n';
        Render(node->children, depth + 1, out);
    }
}

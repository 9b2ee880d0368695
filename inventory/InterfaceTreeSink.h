#pragma once

// What a double-click on an item of the interface tree acts on. The tree
// keeps it beside each item's text, so that no text (an adapter's alias can
// be anything) is ever taken for another kind of item.
enum class TreeItemKind {
    kOther,       // adapter items, headings, configuration, DNS lines
    kUserDefined, // "<user defined -- caveat typor>": lets the user type an address
    kAddressLine, // "* <address> - Mask: <mask>": makes that address the listen address
};

// Where BuildInterfaceTree puts its items: a tree of text items, each
// appended as the last child of its parent with its kind. The window
// implements it with its tree control; TextTreeSink renders it as text. Used
// from one thread.
class InterfaceTreeSink {
public:
    // An item, as the sink identifies it; kTopLevel stands for the root.
    using Item = void*;
    static constexpr Item kTopLevel = nullptr;

    virtual ~InterfaceTreeSink() = default;

    // Appends a collapsed item with text (copied) and kind under parent; returns it.
    virtual Item AddItem(Item parent, const char* text, TreeItemKind kind) = 0;
    // Scrolls so that item is the first one visible, selecting nothing.
    virtual void SetFirstVisible(Item item) { (void)item; }
};

#pragma once

// Where BuildInterfaceTree puts its items: a tree of text items, each
// appended as the last child of its parent. The window implements it with its
// tree control; TextTreeSink renders it as text. Used from one thread.
class InterfaceTreeSink {
public:
    // An item, as the sink identifies it; kTopLevel stands for the root.
    using Item = void*;
    static constexpr Item kTopLevel = nullptr;

    virtual ~InterfaceTreeSink() = default;

    // Appends a collapsed item with text (copied) under parent; returns it.
    virtual Item AddItem(Item parent, const char* text) = 0;
    // Scrolls so that item is the first one visible, selecting nothing.
    virtual void SetFirstVisible(Item item) { (void)item; }
};

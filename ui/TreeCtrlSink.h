#pragma once

#include "framework/CTreeCtrl.h"
#include "inventory/InterfaceTreeSink.h"

// Puts the interface tree's items into a tree control, each with its kind
// kept beside it in the item's data. The control owns the items; the sink
// only borrows the control. User-interface thread only.
class TreeCtrlSink : public InterfaceTreeSink {
public:
    explicit TreeCtrlSink(CTreeCtrl& tree) : tree_(tree) {}

    Item AddItem(Item parent, const char* text, TreeItemKind kind) override;
    void SetFirstVisible(Item item) override;

    // The kind kept with an item; kOther for an item that has none (one not
    // added through a sink) and for no item.
    static TreeItemKind KindOf(HTREEITEM item);

private:
    CTreeCtrl& tree_;
};

#include "TreeCtrlSink.h"

#include "CTreeCtrl.h"

InterfaceTreeSink::Item TreeCtrlSink::AddItem(Item parent, const char* text) {
    // Texts come in the system's 8-bit code page.
    return tree_.InsertItem(QString::fromLocal8Bit(text), static_cast<HTREEITEM>(parent));
}

void TreeCtrlSink::SetFirstVisible(Item item) {
    tree_.SelectSetFirstVisible(static_cast<HTREEITEM>(item));
}

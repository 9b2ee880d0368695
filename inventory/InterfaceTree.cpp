/*
 * Builds the interface tree by reading an AdapterInventory and appending items to a sink.
 * BuildInterfaceTree refreshes the inventory, adds the user-defined entry and lets AddAdapter
 * append one top-level branch per adapter. Parents are added before their children, because each
 * child needs the Item that AddItem returned for its parent. The adapter numbers used throughout
 * are positions in the list of that one refresh.
 */
#include "inventory/InterfaceTree.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "inventory/AdapterInventory.h"
#include "inventory/InterfaceTreeSink.h"

namespace {

AdapterInventory& ProcessInventory() {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): never destroyed, in use until exit.
    static AdapterInventory* inventory = new AdapterInventory;
    return *inventory;
}

void AddAdapter(AdapterInventory& inv, InterfaceTreeSink& tree, int a) {
    using Item = InterfaceTreeSink::Item;
    constexpr TreeItemKind kOther = TreeItemKind::kOther;
    const Item adapter = tree.AddItem(InterfaceTreeSink::kTopLevel, inv.Description(a), kOther);

    const int addresses = inv.IPAddressCount(a);
    if (addresses >= 1) {
        const Item list = tree.AddItem(adapter, "IP Addresses", kOther);
        for (int i = 0; i < addresses; ++i) {
            const std::string line = std::string("* ") + inv.IPAddressString(a, i) +
                                     " - Mask: " + inv.IPMaskString(a, i);
            // line lasts only for this pass of the loop, which is enough because AddItem copies
            // the text.
            tree.AddItem(list, line.c_str(), TreeItemKind::kAddressLine);
        }
    } else {
        tree.AddItem(adapter, "IP Addresses <NA>", kOther);
    }

    const Item config = tree.AddItem(adapter, "Configuration", kOther);
    tree.AddItem(config, (std::string("OS Name: ") + inv.Name(a)).c_str(), kOther);
    tree.AddItem(config, (std::string("Type: ") + inv.TypeString(a)).c_str(), kOther);
    tree.AddItem(config, (std::string("HW Addr: ") + inv.HWAddressString(a)).c_str(), kOther);
    // The lease times hang below the server item, so an adapter without DHCP shows none of the
    // three.
    if (inv.DHCPEnabled(a)) {
        const Item dhcp = tree.AddItem(
            config, (std::string("DHCP Server: ") + inv.DHCPServer(a)).c_str(), kOther);
        tree.AddItem(dhcp, (std::string("Lease Obtained: ") + inv.DHCPLeaseObtained(a)).c_str(),
                     kOther);
        tree.AddItem(dhcp, (std::string("Lease Expires: ") + inv.DHCPLeaseExpires(a)).c_str(),
                     kOther);
    }

    // The DNS getters take no adapter number: they answer for the interface refreshed last. This
    // call must therefore come before them, and the servers must be listed before the next
    // adapter's turn.
    inv.RefreshPerAdapter(inv.InterfaceIndex(a));
    const int servers = inv.DNSServerCount();
    if (servers >= 1) {
        const Item dns = tree.AddItem(config, "DNS Servers", kOther);
        for (int j = 0; j < servers; ++j)
            tree.AddItem(dns, inv.DNSServerString(j), kOther);
    }
}

} // namespace

void BuildInterfaceTree(AdapterInventory& inventory, InterfaceTreeSink& tree) {
    // The count and all adapter numbers depend on this refresh, so it comes first.
    inventory.Refresh();
    const int count = inventory.AdapterCount();
    const InterfaceTreeSink::Item first =
        tree.AddItem(InterfaceTreeSink::kTopLevel, kUserDefinedItem, TreeItemKind::kUserDefined);
    for (int a = 0; a < count; ++a)
        AddAdapter(inventory, tree, a);
    // Done after all items are in, so that the view starts at the user-defined entry however many
    // adapters follow.
    tree.SetFirstVisible(first);
}

void BuildInterfaceTree(InterfaceTreeSink& tree) {
    BuildInterfaceTree(ProcessInventory(), tree);
}

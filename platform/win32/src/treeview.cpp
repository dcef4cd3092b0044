// The tree view control: items in memory under the window, each with its
// text, images, parameter and state, found by handles never reused.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <strings.h>
#include <vector>

#include "w32/commctrl.h"
#include "window_internal.h"

namespace w32 {
namespace {

// Nodes refer to each other by key and not by pointer, so a link is checked by looking it up in
// the map.
struct TreeNode {
    std::string text;
    int image = 0;
    int selected_image = 0;
    LPARAM param = 0;
    UINT state = 0;
    uintptr_t parent = 0;  // 0 for an item at the root
    std::vector<uintptr_t> children;
};

// Each key in the map stands in exactly one list: the roots when its parent is 0, else the
// children of that parent. Code that adds or erases a node must keep the map and the list in step.
// A caret of 0 means no selection.
struct TreeState {
    std::map<uintptr_t, TreeNode> nodes;
    std::vector<uintptr_t> roots;
    uintptr_t caret = 0;
    LPARAM image_lists[2] = {};
};

// Shared by the trees of all windows and threads, hence atomic. Keys start high and grow by 4, so
// neither 0 (no parent) nor 1 (no such item) is ever a real key in practice.
std::atomic<uintptr_t> g_next_item{0x30010};

uintptr_t key_of(HTREEITEM item) { return reinterpret_cast<uintptr_t>(item); }
HTREEITEM item_of(uintptr_t key) { return reinterpret_cast<HTREEITEM>(key); }

// The parent must be 0 or a key that exists: the map's index operator would otherwise create an
// empty node for it.
std::vector<uintptr_t>& siblings(TreeState& s, uintptr_t parent) {
    return parent ? s.nodes[parent].children : s.roots;
}

// A parent given as null or TVI_ROOT is the root (0); 1 for no such item.
uintptr_t parent_key(const TreeState& s, HTREEITEM parent) {
    if (!parent || parent == TVI_ROOT) return 0;
    return s.nodes.count(key_of(parent)) ? key_of(parent) : 1;
}

// Resolves the parent, builds the node from the fields the mask names, finds its place among the
// siblings, and only then stores it. Returns null, with the tree unchanged, when the parent or the
// sibling to follow is not found.
HTREEITEM insert(TreeState& s, const TVINSERTSTRUCTA* in) {
    if (!in) return nullptr;
    uintptr_t parent = parent_key(s, in->hParent);
    if (parent == 1) return nullptr;
    std::vector<uintptr_t>& list = siblings(s, parent);
    size_t at = list.size();
    HTREEITEM after = in->hInsertAfter;
    TreeNode node;
    const TVITEMA& item = in->item;
    if ((item.mask & TVIF_TEXT) && item.pszText) node.text = item.pszText;
    if (item.mask & TVIF_IMAGE) node.image = item.iImage;
    if (item.mask & TVIF_SELECTEDIMAGE) node.selected_image = item.iSelectedImage;
    if (item.mask & TVIF_PARAM) node.param = item.lParam;
    // Only the state bits selected by the state mask are taken; the others start at 0.
    if (item.mask & TVIF_STATE) node.state = item.state & item.stateMask;
    node.parent = parent;
    if (after == TVI_FIRST) {
        at = 0;
    } else if (after == TVI_SORT) {
        // Behind the last sibling whose text does not sort after the new one.
        at = 0;
        // The whole list is scanned, ignoring case, and the last match wins. With "apple" and
        // "pear", a new "Fig" gets position 1, between them; an equal text goes behind the
        // existing one.
        for (size_t i = 0; i < list.size(); ++i)
            if (strcasecmp(s.nodes[list[i]].text.c_str(), node.text.c_str()) <= 0) at = i + 1;
    } else if (after && after != TVI_LAST) {
        auto it = std::find(list.begin(), list.end(), key_of(after));
        // The item to follow must have the same parent. Nothing has been stored yet, so returning
        // here leaves no orphan.
        if (it == list.end()) return nullptr;
        at = size_t(it - list.begin()) + 1;
    }
    uintptr_t key = g_next_item.fetch_add(4);
    // Adding to a std::map does not move its other nodes, so the list reference taken from the
    // parent stays valid for the next line.
    s.nodes[key] = std::move(node);
    list.insert(list.begin() + std::ptrdiff_t(at), key);
    return item_of(key);
}

// Erases the descendants before the node and drops the caret if it was among them. It leaves the
// parent's list alone, so the caller must unlink the top key, as remove does.
void erase_subtree(TreeState& s, uintptr_t key) {
    auto it = s.nodes.find(key);
    if (it == s.nodes.end()) return;
    std::vector<uintptr_t> children = it->second.children;
    for (uintptr_t c : children) erase_subtree(s, c);
    if (s.caret == key) s.caret = 0;
    s.nodes.erase(key);
}

BOOL remove(TreeState& s, HTREEITEM item) {
    // Null or TVI_ROOT empties the tree; the image lists stay.
    if (!item || item == TVI_ROOT) {
        s.nodes.clear();
        s.roots.clear();
        s.caret = 0;
        return TRUE;
    }
    auto it = s.nodes.find(key_of(item));
    if (it == s.nodes.end()) return FALSE;
    std::vector<uintptr_t>& list = siblings(s, it->second.parent);
    // Unlinks the item while its node still exists, because the node's parent field is what leads
    // to this list.
    list.erase(std::remove(list.begin(), list.end(), key_of(item)), list.end());
    erase_subtree(s, key_of(item));
    return TRUE;
}

HTREEITEM next(TreeState& s, WPARAM code, HTREEITEM item) {
    // Root and caret requests ignore the item. A child request with no item means the first root;
    // the other codes need an existing item.
    if (code == TVGN_ROOT) return s.roots.empty() ? nullptr : item_of(s.roots.front());
    if (code == TVGN_CARET) return s.caret ? item_of(s.caret) : nullptr;
    if (code == TVGN_CHILD && (!item || item == TVI_ROOT))
        return s.roots.empty() ? nullptr : item_of(s.roots.front());
    auto it = s.nodes.find(key_of(item));
    if (it == s.nodes.end()) return nullptr;
    const TreeNode& node = it->second;
    switch (code) {
    case TVGN_CHILD: return node.children.empty() ? nullptr : item_of(node.children.front());
    case TVGN_PARENT: return node.parent ? item_of(node.parent) : nullptr;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
        const std::vector<uintptr_t>& list = siblings(s, node.parent);
        auto at = std::find(list.begin(), list.end(), key_of(item));
        if (code == TVGN_NEXT) return at + 1 < list.end() ? item_of(*(at + 1)) : nullptr;
        return at > list.begin() ? item_of(*(at - 1)) : nullptr;
    }
    default: return nullptr;
    }
}

BOOL get_item(TreeState& s, TVITEMA* item) {
    if (!item) return FALSE;
    auto it = s.nodes.find(key_of(item->hItem));
    if (it == s.nodes.end()) return FALSE;
    const TreeNode& node = it->second;
    // Copies into the caller's buffer and cuts the text to fit. Without a usable buffer the text
    // is skipped and the call still succeeds.
    if ((item->mask & TVIF_TEXT) && item->pszText && item->cchTextMax > 0)
        copy_text(node.text, item->pszText, item->cchTextMax);
    if (item->mask & TVIF_IMAGE) item->iImage = node.image;
    if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = node.selected_image;
    if (item->mask & TVIF_PARAM) item->lParam = node.param;
    if (item->mask & TVIF_STATE) item->state = node.state & item->stateMask;
    // A yes or no flag, not the number of children.
    if (item->mask & TVIF_CHILDREN) item->cChildren = node.children.empty() ? 0 : 1;
    return TRUE;
}

BOOL set_item(TreeState& s, const TVITEMA* item) {
    if (!item) return FALSE;
    auto it = s.nodes.find(key_of(item->hItem));
    if (it == s.nodes.end()) return FALSE;
    TreeNode& node = it->second;
    if (item->mask & TVIF_TEXT) node.text = item->pszText ? item->pszText : "";
    if (item->mask & TVIF_IMAGE) node.image = item->iImage;
    if (item->mask & TVIF_SELECTEDIMAGE) node.selected_image = item->iSelectedImage;
    if (item->mask & TVIF_PARAM) node.param = item->lParam;
    // Changes only the masked bits: a state of 0x22 with mask 0x20 and new state 0 becomes 0x02.
    if (item->mask & TVIF_STATE) node.state = (node.state & ~item->stateMask) | (item->state & item->stateMask);
    return TRUE;
}

// Creates the state on first use and stores it in the window. The lock covers only this lookup;
// the returned shared pointer keeps the state alive for the caller even if the window goes
// meanwhile.
std::shared_ptr<TreeState> tree_of(HWND hwnd) {
    std::lock_guard lock(window_lock());
    std::shared_ptr<Window> w = find_window_locked(hwnd);
    if (!w) return nullptr;
    if (!w->control) w->control = std::make_shared<TreeState>();
    return std::static_pointer_cast<TreeState>(w->control);
}

} // namespace

LRESULT CALLBACK treeview_proc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    auto s = tree_of(hwnd);
    if (!s) return 0;
    switch (message) {
    case TVM_INSERTITEMA: return reinterpret_cast<LRESULT>(insert(*s, reinterpret_cast<TVINSERTSTRUCTA*>(l)));
    case TVM_DELETEITEM: return remove(*s, reinterpret_cast<HTREEITEM>(l));
    case TVM_GETNEXTITEM: return reinterpret_cast<LRESULT>(next(*s, w, reinterpret_cast<HTREEITEM>(l)));
    case TVM_GETITEMA: return get_item(*s, reinterpret_cast<TVITEMA*>(l));
    case TVM_SETITEMA: return set_item(*s, reinterpret_cast<TVITEMA*>(l));
    case TVM_GETCOUNT: return LRESULT(s->nodes.size());
    case TVM_EXPAND: {
        auto it = s->nodes.find(key_of(reinterpret_cast<HTREEITEM>(l)));
        if (it == s->nodes.end()) return FALSE;
        if (w & TVE_EXPAND) it->second.state |= TVIS_EXPANDED;
        else if (w & TVE_COLLAPSE) it->second.state &= ~UINT(TVIS_EXPANDED);
        return TRUE;
    }
    case TVM_SELECTITEM: {
        HTREEITEM item = reinterpret_cast<HTREEITEM>(l);
        // Only the caret can be selected, and only on an existing item; a null item clears the
        // selection.
        if (w != TVGN_CARET || (item && !s->nodes.count(key_of(item)))) return FALSE;
        s->caret = item ? key_of(item) : 0;
        return TRUE;
    }
    case TVM_SETIMAGELIST: {
        // The index is unsigned, so this one test keeps it within the two slots.
        if (w > 1) return 0;
        LPARAM old = s->image_lists[w];
        s->image_lists[w] = l;
        return old;
    }
    case TVM_GETIMAGELIST: return w > 1 ? 0 : s->image_lists[w];
    default: return DefWindowProcA(hwnd, message, w, l);
    }
}

} // namespace w32

// The host's dialogs, property view, image lists and tree views as the
// drivers use them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qsvm/host.h"
#include "w32/module.h"

namespace {

INT_PTR CALLBACK ok_proc(HWND dialog, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        SetDlgItemTextA(dialog, 101, reinterpret_cast<const char*>(l));
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(w) == IDOK || LOWORD(w) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(w) == IDOK ? 17 : 0);
        return TRUE;
    }
    return FALSE;
}

// A modal dialog of a module's template runs to its end code; one that
// cannot be made answers -1 with end code 0, as a cancel.
TEST(Views, DialogsRunToTheirEndCode) {
    HMODULE module = LoadLibraryA("w32testmod.dll");
    ASSERT_NE(module, nullptr);
    w32_set_dialog_script("show\nok\n");
    int32_t end = -5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qsvm_DialogBoxParam(module, 900, nullptr, ok_proc, reinterpret_cast<intptr_t>("given"), &end), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[101] edit: given"), std::string::npos);
    EXPECT_EQ(end, 17);
    end = -5;
    EXPECT_EQ(qsvm_DialogBoxParam(module, 901, nullptr, ok_proc, 0, &end), -1);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(qsvm_DialogBox(module, 900, nullptr, nullptr, &end), -1);
    w32_set_dialog_script(nullptr);
    end = -5;
    EXPECT_EQ(qsvm_DialogBoxParam(module, 900, nullptr, ok_proc, reinterpret_cast<intptr_t>("x"), &end), 0);
    EXPECT_EQ(end, 0);  // nobody to answer: cancelled, never waited for
    FreeLibrary(module);
}

// Each kind of value reaches the view; a string the host did not make is
// no value; every object goes once its references are released.
TEST(Views, PropertiesCarryTheirValuesIntoTheCollection) {
    uint32_t live = qsvm_PropertyObjectsLive();
    HostPropertyObject* p[5] = {};
    ASSERT_EQ(qsvm_PropertyCreate(1, "DBPROP_DBMSNAME", "DataType=String\tLabel=DBMS:", &p[0]), S_OK);
    ASSERT_EQ(qsvm_PropertyCreate(1, "DBPROP_INIT_TIMEOUT", "DataType=Number", &p[1]), S_OK);
    ASSERT_EQ(qsvm_PropertyCreate(3, "DBPROP_INIT_PROMPT", "Style=MultiChoice", &p[2]), S_OK);
    ASSERT_EQ(qsvm_PropertyCreate(1, "Foreign", "", &p[3]), S_OK);
    EXPECT_EQ(qsvm_PropertyCreate(2, "Bad", "", &p[4]), E_INVALIDARG);
    EXPECT_EQ(p[4], nullptr);

    HostStringObject* text = nullptr;
    ASSERT_EQ(qsvm_StringCreate("SQLite", &text), S_OK);
    p[0]->SetText(text);
    text->Release();  // the property keeps its own copy
    p[1]->SetNumber(30);
    HostStringObject *all = nullptr, *set = nullptr;
    qsvm_StringCreate("A|B|C", &all);
    qsvm_StringCreate("B", &set);
    p[2]->SetChoices(3, all, set);
    all->Release();
    set->Release();
    struct NotTheHosts : HostStringObject {
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE Unused3() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Unused4() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE GetText(const char** t) override {
            *t = "forged";
            return S_OK;
        }
    } forged;
    p[3]->SetText(&forged);

    // A null slot and a property the host did not make are passed over.
    HostPropertyObject* slots[6] = {p[0], nullptr, p[1], p[2], p[3], reinterpret_cast<HostPropertyObject*>(&forged)};
    IUnknown* collection = nullptr;
    ASSERT_EQ(qsvm_PropertyArrayCreate(slots, 6, 0, &collection), S_OK);
    for (HostPropertyObject* one : {p[0], p[1], p[2], p[3]}) one->Release();
    ASSERT_EQ(qsvm_PropertyCount(collection), 4);
    HostPropertyView v;
    ASSERT_EQ(qsvm_PropertyRead(collection, 0, &v), 0);
    EXPECT_STREQ(v.name, "DBPROP_DBMSNAME");
    EXPECT_STREQ(v.descriptor, "DataType=String\tLabel=DBMS:");
    EXPECT_EQ(v.valueKind, 1);
    EXPECT_STREQ(v.text, "SQLite");
    qsvm_PropertyRead(collection, 1, &v);
    EXPECT_EQ(v.valueKind, 2);
    EXPECT_EQ(v.number, 30);
    qsvm_PropertyRead(collection, 2, &v);
    EXPECT_EQ(v.kind, 3);
    EXPECT_EQ(v.choiceCount, 3);
    EXPECT_STREQ(v.choices, "A|B|C");
    EXPECT_STREQ(v.selection, "B");
    qsvm_PropertyRead(collection, 3, &v);
    EXPECT_EQ(v.valueKind, 0);
    EXPECT_EQ(qsvm_PropertyRead(collection, 4, &v), -1);
    EXPECT_EQ(qsvm_PropertyCount(reinterpret_cast<IUnknown*>(&forged)), -1);

    // The user's edits: a text, no text, another selection.
    EXPECT_EQ(qsvm_PropertyEdit(collection, 0, "typed"), 0);
    EXPECT_EQ(qsvm_PropertyEdit(collection, 2, "A|C"), 0);
    EXPECT_EQ(qsvm_PropertyEdit(collection, 4, "x"), -1);
    qsvm_PropertyRead(collection, 0, &v);
    EXPECT_STREQ(v.text, "typed");
    qsvm_PropertyRead(collection, 2, &v);
    EXPECT_STREQ(v.selection, "A|C");
    EXPECT_STREQ(v.choices, "A|B|C");
    EXPECT_EQ(qsvm_PropertyEdit(collection, 0, nullptr), 0);
    qsvm_PropertyRead(collection, 0, &v);
    EXPECT_EQ(v.valueKind, 0);

    // The value of a property, read back as the drivers read it.
    HostPropertyObject* timeout = nullptr;
    qsvm_PropertyCreate(1, "T", "", &timeout);
    timeout->SetNumber(-7);
    HostValueObject* value = nullptr;
    ASSERT_EQ(timeout->GetValue(&value), S_OK);
    HostStringObject* shown = nullptr;
    ASSERT_EQ(value->GetString(&shown), S_OK);
    const char* t = nullptr;
    shown->GetText(&t);
    EXPECT_STREQ(t, "-7");
    for (IUnknown* o : std::vector<IUnknown*>{shown, value, timeout, collection}) o->Release();
    EXPECT_EQ(qsvm_PropertyObjectsLive(), live);
}

TEST(Views, BitmapsAddedToAnImageListGetTheNextIndex) {
    HMODULE module = LoadLibraryA("w32testmod.dll");
    HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCEA(960));
    ASSERT_NE(bitmap, nullptr);
    void* list = qsvm_ImageListCreate();
    EXPECT_EQ(qsvm_BitmapAdd(list, bitmap, 0x00FF00FF), 0);
    EXPECT_EQ(qsvm_BitmapAdd(list, bitmap, 0x00FF00FF), 1);
    EXPECT_EQ(qsvm_BitmapAdd(list, nullptr, 0), -1);
    int not_a_list = 0;
    EXPECT_EQ(qsvm_BitmapAdd(&not_a_list, bitmap, 0), -1);
    EXPECT_EQ(qsvm_ImageListCount(list), 2);
    DeleteObject(bitmap);
    qsvm_ImageListDestroy(list);
    EXPECT_EQ(qsvm_ImageListCount(list), -1);
    FreeLibrary(module);
}

// The tree host gives an item its root node and its images, tells it when
// its node is opened for the first time (again after a refresh), and asks
// the item's own menu for its node and the node menu for the others.
TEST(Views, TreeHostDrivesTheItemsOfItsNodes) {
    struct Item : IHostTreeItem {
        std::vector<std::string> calls;
        ULONG refs = 1;
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
        ULONG STDMETHODCALLTYPE Release() override { return --refs; }
        HRESULT STDMETHODCALLTYPE Unused3() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Unused4() override { return S_OK; }
        HRESULT STDMETHODCALLTYPE GetLabel(HostStringObject**) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE AddImages(void* list) override {
            calls.push_back("images " + std::to_string(qsvm_ImageListCount(list)));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Expand(int32_t, int32_t first, HWND, HTREEITEM) override {
            calls.push_back("expand " + std::to_string(first));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE RemoveChildren(HWND, HTREEITEM) override {
            calls.push_back("remove");
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE QueryNode(int32_t, int32_t*, int32_t*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Unused10(intptr_t, intptr_t, intptr_t, intptr_t) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Unused11(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Answer12(intptr_t, int32_t*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Answer13(intptr_t, int32_t*) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE GetMenu(HMENU*) override {
            calls.push_back("menu");
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GetNodeMenu(const TVITEMA* node, HMENU*) override {
            calls.push_back("node menu " + std::to_string(node->lParam));
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Answer16(intptr_t, intptr_t, intptr_t, int32_t*) override { return S_OK; }
    } item;
    HWND tree = CreateWindowExA(0, WC_TREEVIEWA, "", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
    void* images = qsvm_ImageListCreate();
    IHostTreeOwner* owner = qsvm_TreeHostCreate(tree, images);
    ASSERT_NE(owner, nullptr);
    HostStringObject* label = nullptr;
    qsvm_StringCreate("Driver", &label);
    ASSERT_EQ(owner->AddItem(label, &item), S_OK);
    label->Release();
    EXPECT_EQ(item.refs, 2u);
    auto root = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    ASSERT_NE(root, nullptr);
    TVINSERTSTRUCTA in{};
    in.hParent = root;
    in.item.mask = TVIF_PARAM;
    in.item.lParam = 37;
    auto child = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
    qsvm_TreeHostExpand(owner, root);
    qsvm_TreeHostExpand(owner, root);
    qsvm_TreeHostExpand(owner, child);
    qsvm_TreeHostRefresh(owner, root);
    qsvm_TreeHostExpand(owner, root);
    HMENU menu;
    qsvm_TreeHostMenu(owner, root, &menu);
    qsvm_TreeHostMenu(owner, child, &menu);
    EXPECT_EQ(qsvm_TreeHostExpand(owner, nullptr), E_INVALIDARG);
    EXPECT_EQ(item.calls, (std::vector<std::string>{"images 0", "expand 1", "expand 0", "expand 0", "remove",
                                                   "expand 1", "menu", "node menu 37"}));
    owner->Release();
    EXPECT_EQ(item.refs, 1u);
    qsvm_ImageListDestroy(images);
    DestroyWindow(tree);
}

} // namespace

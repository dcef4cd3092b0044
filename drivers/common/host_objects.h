// The COM-style objects that pass between the host's property view and
// the drivers: the host's strings, values, properties and property
// collections, which the drivers fill, and the driver's extension objects
// and tree items, which the host drives. The host and the drivers call
// each other's objects by position in their tables, as COM does; slots
// that neither side gives a role are kept so that the positions hold.
#pragma once

#include <cstdint>

#include "com/base.h"
#include "w32/commctrl.h"

// The interface id the drivers' extension objects and tree items answer.
inline constexpr IID IID_IHostExtensionObject = {
    0x0C7CA240, 0xD2E7, 0x11D1, {0xAC, 0x15, 0x00, 0x80, 0xC7, 0xBA, 0xB1, 0xBA}};

// A text of the host (qsvm_StringCreate); GetText answers its text, which
// stays the string's.
struct HostStringObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetText(const char** text) = 0;
};

// The current value of a property.
struct HostValueObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;
    // A new string of the value, for the caller to release.
    virtual HRESULT STDMETHODCALLTYPE GetString(HostStringObject** string) = 0;
};

// One property of the host's property view (qsvm_PropertyCreate).
struct HostPropertyObject : IUnknown {
    // A new value object of the current value, for the caller to release.
    virtual HRESULT STDMETHODCALLTYPE GetValue(HostValueObject** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused9() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused10() = 0;
    // The value is the text (the property keeps its own reference); null or
    // a string the host did not make leaves the property without a value.
    virtual HRESULT STDMETHODCALLTYPE SetText(HostStringObject* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNumber(int32_t value) = 0;
    // count choices joined with "|" in choices; the selected ones, joined
    // the same way, in selection (null: none).
    virtual HRESULT STDMETHODCALLTYPE SetChoices(int32_t count, HostStringObject* choices,
                                                 HostStringObject* selection) = 0;
};

#pragma pack(push, 1)
// What the host asks DescribeProperties for; the drivers read only target.
struct HostPropertyRequest {
    uint8_t host00[12];
    intptr_t target;
};
#pragma pack(pop)

// The extension objects the drivers hand to the host (request 298).
struct IHostExtensionObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCaption(HostStringObject** caption) = 0;
    // The properties as a host collection (qsvm_PropertyArrayCreate).
    virtual HRESULT STDMETHODCALLTYPE DescribeProperties(int32_t flag, HostPropertyRequest* request,
                                                         IUnknown** collection) = 0;
    virtual HRESULT STDMETHODCALLTYPE Apply(void** result) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetModified(int32_t ignored) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModified(int32_t* flag) = 0;
};

// A driver's item in a tree view of the host (request 57): it adds its
// picture to the host's image list, fills and clears its nodes, and gives
// the context menus of its nodes.
struct IHostTreeItem : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLabel(HostStringObject** label) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddImages(void* imageList) = 0;
    // firstTime is non-zero when the node is opened for the first time.
    virtual HRESULT STDMETHODCALLTYPE Expand(int32_t ignored, int32_t firstTime, HWND tree, HTREEITEM node) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveChildren(HWND tree, HTREEITEM node) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryNode(int32_t image, int32_t* number, int32_t* flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused10(intptr_t, intptr_t, intptr_t, intptr_t) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unused11(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) = 0;
    virtual HRESULT STDMETHODCALLTYPE Answer12(intptr_t ignored, int32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Answer13(intptr_t ignored, int32_t* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMenu(HMENU* menu) = 0;
    // node is the tree-view record of the node the menu is for.
    virtual HRESULT STDMETHODCALLTYPE GetNodeMenu(const TVITEMA* node, HMENU* menu) = 0;
    virtual HRESULT STDMETHODCALLTYPE Answer16(intptr_t, intptr_t, intptr_t, int32_t* out) = 0;
};

// The host object of request 57 that takes a driver's tree item with its
// label.
struct IHostTreeOwner : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddItem(HostStringObject* label, IUnknown* item) = 0;
};

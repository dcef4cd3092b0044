/*
 * Implements the plain answers of an extension object and the steps that build a property
 * collection for the host. A PropertyList fills its slots in order through Add, which composes
 * each descriptor from a style template; values then go in through short-lived host strings.
 * HandOver passes the filled slots on and empties the list, so its destructor releases only what
 * was never handed over. PropertyTextReader goes the other way, from property to value to string
 * to text.
 */
#include "extension_object.h"

#include <cstdio>
#include <cstring>

HRESULT ExtensionObject::Apply(void**) { return S_OK; }

// The argument is ignored, so even 0 sets the flag; nothing in this class clears it again.
HRESULT ExtensionObject::SetModified(int32_t) {
    modified = 1;
    return S_OK;
}

HRESULT ExtensionObject::GetModified(int32_t* flag) {
    if (!flag) return E_INVALIDARG;
    *flag = modified;
    return S_OK;
}

namespace {

const char* TemplateOf(PropertyStyle style) {
    switch (style) {
    case PropertyStyle::ReadOnlyText: return "DataType=String\tGroup=%s\tOrder=0\tStyle=EditText\tReadOnly=true\tLabel=%s:";
    case PropertyStyle::EditText: return "DataType=String\tGroup=%s\tOrder=0\tStyle=EditText\tLabel=%s:";
    case PropertyStyle::Password: return "DataType=String\tGroup=%s\tOrder=0\tStyle=EditText\tPassword=true\tLabel=%s:";
    case PropertyStyle::ReadOnlyNumber: return "DataType=Number\tGroup=%s\tReadOnly=true\tOrder=0\tStyle=Number\tLabel=%s:";
    case PropertyStyle::ReadOnlyMultiChoice:
        return "DataType=String\tGroup=%s\tOrder=0\tStyle=MultiChoice\tReadOnly=true\tLabel=%s:";
    case PropertyStyle::MultiChoice: return "DataType=String\tGroup=%s\tOrder=0\tStyle=MultiChoice\tLabel=%s:";
    case PropertyStyle::SortedSingleChoice:
        return "DataType=String\tGroup=%s\tOrder=0\tStyle=SingleChoice\tSort=true\tLabel=%s:";
    }
    // Reached only by a value outside the enum; the descriptor then comes out empty.
    return "";
}

} // namespace

int PropertyDescriptorText(PropertyStyle style, const char* group, const char* label, char* buffer, size_t size) {
    char g[kPropertyTextLimit + 1], l[kPropertyTextLimit + 1];
    snprintf(g, sizeof g, "%s", group ? group : "");
    snprintf(l, sizeof l, "%s", label ? label : "");
    if (!buffer || size == 0) return 0;
    // snprintf returns the length the whole text needs, even when the buffer cuts it: with group
    // "a", label "b", style EditText and size 10 the buffer holds "DataType=" but the result is
    // 55.
    int n = snprintf(buffer, size, TemplateOf(style), g, l);
    return n < 0 ? 0 : n;
}

// A negative room counts as 0. Such a list allocates nothing and still reports Ready, but Add
// refuses every property.
PropertyList::PropertyList(int32_t room) : capacity(room < 0 ? 0 : room) {
    if (capacity == 0) return;
    slots = static_cast<HostPropertyObject**>(qsvm_New(sizeof(HostPropertyObject*) * size_t(capacity)));
    if (slots)
        for (int32_t i = 0; i < capacity; ++i) slots[i] = nullptr;
}

PropertyList::~PropertyList() {
    // The properties must be released while the slot array still exists.
    ReleaseAll();
    qsvm_Delete(slots);
}

void PropertyList::ReleaseAll() {
    for (int32_t i = 0; slots && i < filled; ++i) {
        if (slots[i]) slots[i]->Release();
        slots[i] = nullptr;
    }
    // With the count back at 0, a second call, such as the destructor's after HandOver, releases
    // nothing twice.
    filled = 0;
}

HostPropertyObject* PropertyList::Add(int32_t kind, const char* name, PropertyStyle style, const char* group,
                                      const char* label) {
    if (!slots || filled >= capacity) return nullptr;
    // The longest template, ReadOnlyMultiChoice, has 70 fixed characters; with two texts of 49 and
    // the terminator that makes 169 bytes. A longer template or limit has to be checked against
    // this size.
    char descriptor[200];
    PropertyDescriptorText(style, group, label, descriptor, sizeof descriptor);
    HostPropertyObject* property = nullptr;
    qsvm_PropertyCreate(kind, name, descriptor, &property);
    if (!property) return nullptr;
    slots[filled++] = property;
    return property;
}

namespace {

// A host string of the text, null when the host made none.
HostStringObject* MakeString(const char* text) {
    HostStringObject* string = nullptr;
    if (FAILED(qsvm_StringCreate(text, &string))) return nullptr;
    return string;
}

} // namespace

void PropertyList::SetText(HostPropertyObject* property, const char* text) {
    // Accepting a null property lets callers pass the result of Add straight in; a null text
    // leaves the property without a value.
    if (!property || !text) return;
    HostStringObject* string = MakeString(text);
    property->SetText(string);
    if (string) string->Release();
}

void PropertyList::SetChoices(HostPropertyObject* property, int32_t count, const char* choices, const char* selection) {
    if (!property) return;
    HostStringObject* all = MakeString(choices ? choices : "");
    // Null choices become an empty string, but a null selection stays null, so the host can tell
    // it from an empty one.
    HostStringObject* selected = selection ? MakeString(selection) : nullptr;
    property->SetChoices(count, all, selected);
    if (all) all->Release();
    if (selected) selected->Release();
}

HRESULT PropertyList::HandOver(IUnknown** out) {
    qsvm_PropertyArrayCreate(slots, filled, 0, out);
    // Drops the list's references once the collection has been created, leaving the list empty.
    ReleaseAll();
    return S_OK;
}

PropertyTextReader::PropertyTextReader(HostPropertyObject* property) {
    // Each step runs only if the one before gave an object. What was obtained stays in the
    // members, so the destructor can release it even when a later step fails.
    if (!property || property->GetValue(&value) != S_OK || !value) return;
    if (value->GetString(&string) != S_OK || !string) return;
    if (string->GetText(&text) != S_OK) text = nullptr;
}

PropertyTextReader::~PropertyTextReader() {
    if (string) string->Release();
    if (value) value->Release();
}

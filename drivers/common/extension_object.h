// The objects a driver hands to the host's property view: the
// reference-counted base of every extension object, the texts that
// describe a property to the view, and the steps every description of
// properties follows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_objects.h"
#include "host_request.h"
#include "qsvm/qsvm.h"
#include "w32/sync.h"

// The first three slots of every object a driver hands to the host, on the
// object's own reference count (changed only by interlocked operations):
// IUnknown and IHostExtensionObject answer with the object itself, and the
// last Release destroys it through its virtual destructor, which comes
// behind the interface's slots, and gives its memory (qsvm_New) back. An
// object starts with one reference, which goes to the host with it.
template <class Interface>
class HostCountedObject : public Interface {
public:
    HostCountedObject() = default;
    HostCountedObject(const HostCountedObject&) = delete;
    HostCountedObject& operator=(const HostCountedObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_INVALIDARG;
        if (!(iid == IID_IUnknown) && !(iid == IID_IHostExtensionObject)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&referenceCount)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&referenceCount);
        if (n == 0) {
            this->~HostCountedObject();
            qsvm_Delete(this);
        }
        return ULONG(n);
    }
    virtual ~HostCountedObject() = default;

protected:
    LONG referenceCount = 1;
};

// The base of the extension objects of both drivers. The host calls the
// slots of IHostExtensionObject.
class ExtensionObject : public HostCountedObject<IHostExtensionObject> {
public:
    explicit ExtensionObject(HostRequest* record) : record(record) {}

    HRESULT STDMETHODCALLTYPE GetCaption(HostStringObject** caption) override = 0;
    HRESULT STDMETHODCALLTYPE DescribeProperties(int32_t flag, HostPropertyRequest* request,
                                                 IUnknown** collection) override = 0;
    // Nothing to apply: S_OK, the out place untouched.
    HRESULT STDMETHODCALLTYPE Apply(void** result) override;
    HRESULT STDMETHODCALLTYPE SetModified(int32_t ignored) override;
    // E_INVALIDARG for a null place.
    HRESULT STDMETHODCALLTYPE GetModified(int32_t* flag) override;

protected:
    HostRequest* record;
    int32_t modified = 0;
};

// How a property is shown: the templates of its description.
enum class PropertyStyle {
    ReadOnlyText,
    EditText,
    Password,
    ReadOnlyNumber,
    ReadOnlyMultiChoice,
    MultiChoice,
    SortedSingleChoice,
};

// Group and label texts are cut to this many characters.
constexpr size_t kPropertyTextLimit = 49;

// The description of a property for the host's property view: the style's
// template with the group and the label (each cut to 49 characters) filled
// in. Writes at most size - 1 characters and the terminator; the length.
int PropertyDescriptorText(PropertyStyle style, const char* group, const char* label, char* buffer, size_t size);

// The steps of DescribeProperties: room for a number of properties, each
// made with its description and given its value, then one collection of
// all that were made for the host. What is not handed over is released
// when the list goes.
class PropertyList {
public:
    explicit PropertyList(int32_t capacity);
    ~PropertyList();
    PropertyList(const PropertyList&) = delete;
    PropertyList& operator=(const PropertyList&) = delete;

    // False when there was no memory for the room.
    bool Ready() const { return slots != nullptr || capacity == 0; }
    // A new property in the next slot (kind 1, or 3 for choices); null when
    // the room is full or the host made none.
    HostPropertyObject* Add(int32_t kind, const char* name, PropertyStyle style, const char* group,
                            const char* label);
    // The value of a property: a text (null: none), a number, or choices
    // joined with "|" with the selected ones (null: none).
    static void SetText(HostPropertyObject* property, const char* text);
    static void SetChoices(HostPropertyObject* property, int32_t count, const char* choices, const char* selection);
    // The collection of the properties made so far into *out; the list's
    // own references go. S_OK.
    HRESULT HandOver(IUnknown** out);
    int32_t Count() const { return filled; }

private:
    void ReleaseAll();

    HostPropertyObject** slots = nullptr;
    int32_t capacity;
    int32_t filled = 0;
};

// The current text of a property, read as the host keeps it: through its
// value object and that value's string. Text() is null when any step gave
// nothing; the objects are released when the reader goes.
class PropertyTextReader {
public:
    explicit PropertyTextReader(HostPropertyObject* property);
    ~PropertyTextReader();
    PropertyTextReader(const PropertyTextReader&) = delete;
    PropertyTextReader& operator=(const PropertyTextReader&) = delete;
    const char* Text() const { return text; }

private:
    HostValueObject* value = nullptr;
    HostStringObject* string = nullptr;
    const char* text = nullptr;
};

// What the OLE DB provider behind a connection says about itself, for the
// host's property view: the driver information object of request 298
// (kind 1) and the "Driver Information" tree item of request 57.
#pragma once

#include <string>

#include "extension_object.h"
#include "oledb/api.h"

class OleConnection;
class OleTransaction;

// How a property's value is shown.
enum class DriverInfoKind : int32_t { Text = 0, Hex = 1, YesNo = 2, Number = 3, BitNames = 4 };

// One property the driver information knows: its id, set, OLE DB name and
// display kind. Rows are in the order they are shown.
struct DriverInfoRow {
    DBPROPID id;
    const GUID* set;
    const char* name;
    DriverInfoKind kind;
};

// The names of a bit-names property, joined with "|", and those its value
// sets: by equality for a property whose value is one of its names, by
// (value & name) == name for a mask (a name of value 0 is never set in a
// mask). A value the provider did not deliver sets none. The number of
// names.
int32_t OleDriverInfoNames(DBPROPID id, int32_t value, bool delivered, std::string* all, std::string* set);

// The provider string with the value of every password item (password,
// pwd, passwd, passphrase, in any case) replaced by asterisks.
std::string OleMaskProviderString(const char* text);

// The properties of a set that the connection's provider supports; the
// object and the tree item show the same.
class DriverInfoSupport {
public:
    explicit DriverInfoSupport(OleConnection* connection);
    bool Supports(DBPROPID id, const GUID& set) const;

private:
    static constexpr ULONG kRoom = 256;
    struct Set {
        DBPROPID ids[kRoom];
        ULONG count = 0;
    } sets[3];
};

class OleDriverInfo final : public ExtensionObject {
public:
    // A new object for the record (null when there is no memory).
    static OleDriverInfo* Create(HostRequest* record);

    explicit OleDriverInfo(HostRequest* record);
    ~OleDriverInfo() override;

    // "Driver Information (<data source>)".
    HRESULT STDMETHODCALLTYPE GetCaption(HostStringObject** caption) override;
    // target -1: every entry under its group; another id: the entries of
    // that id under "Properties". Values are read anew at every call.
    HRESULT STDMETHODCALLTYPE DescribeProperties(int32_t flag, HostPropertyRequest* request,
                                                 IUnknown** collection) override;

    int32_t EntryCount() const { return entryCount; }

private:
    struct Entry {
        const DriverInfoRow* row;
        char group[50];
    };
    void AddProperty(PropertyList& list, const Entry& entry, const char* group);

    char yesText[14] = {};
    char noText[14] = {};
    OleConnection* connection = nullptr;
    int32_t describeAll = 0;
    intptr_t wantedPropertyId = 0;
    int32_t entryCount = 0;
    Entry* entries = nullptr;
    HostHeap* hostHeap;
};

// Request 298: kind 1 makes the driver information object for the record,
// any other kind (or no memory) null.
ExtensionObject* OleCreateExtensionObject(HostRequest* record, intptr_t argument, int32_t kind);
HRESULT HandleExtensionObject(HostRequest* record, OleTransaction* transaction);  // 298

// Request 57: the tree item, handed to the host object with its label.
HRESULT HandleDriverInfoItem(HostRequest* record, OleTransaction* transaction);  // 57

class OleDriverInfoItem final : public HostCountedObject<IHostTreeItem> {
public:
    static OleDriverInfoItem* Create(HostRequest* record, int32_t groupImage);
    OleDriverInfoItem(HostRequest* record, int32_t groupImage);

    HRESULT STDMETHODCALLTYPE Unused3() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Unused4() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLabel(HostStringObject** label) override;
    HRESULT STDMETHODCALLTYPE AddImages(void* imageList) override;
    // The first time, three group nodes each holding a placeholder; after
    // that a group's placeholder gives way to one node per supported
    // property. A node whose first child is not the placeholder is filled
    // already and stays as it is.
    HRESULT STDMETHODCALLTYPE Expand(int32_t ignored, int32_t firstTime, HWND tree, HTREEITEM node) override;
    HRESULT STDMETHODCALLTYPE RemoveChildren(HWND tree, HTREEITEM node) override;
    HRESULT STDMETHODCALLTYPE QueryNode(int32_t image, int32_t* number, int32_t* flag) override;
    HRESULT STDMETHODCALLTYPE Unused10(intptr_t, intptr_t, intptr_t, intptr_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Unused11(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Answer12(intptr_t ignored, int32_t* out) override;
    HRESULT STDMETHODCALLTYPE Answer13(intptr_t ignored, int32_t* out) override;
    HRESULT STDMETHODCALLTYPE GetMenu(HMENU* menu) override;
    HRESULT STDMETHODCALLTYPE GetNodeMenu(const TVITEMA* node, HMENU* menu) override;
    HRESULT STDMETHODCALLTYPE Answer16(intptr_t, intptr_t, intptr_t, int32_t* out) override;

    int32_t PropertyImage() const { return propertyImage; }

private:
    // The one place nodes are made: a node of property id 0 always, one of
    // another id only when the provider supports the property.
    HTREEITEM InsertNode(const char* text, int32_t image, int32_t selectedImage, DBPROPID id, HTREEITEM parent,
                         HWND tree, const GUID* set, const DriverInfoSupport* support);
    bool IsPlaceholder(HWND tree, HTREEITEM node) const;

    HostRequest* record;
    HTREEITEM rootNode = nullptr;
    OleConnection* connection = nullptr;
    HWND treeWindow = nullptr;
    int32_t propertyImage = -1;
    int32_t groupImage;
    HTREEITEM initGroupNode = nullptr;
    HTREEITEM infoGroupNode = nullptr;
    HTREEITEM sourceGroupNode = nullptr;
};

// The extension-object base as the host drives it, and the descriptions
// and collections of properties that both drivers hand to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "extension_object.h"
#include "qsvm/host.h"

namespace {

// Counts runs of Sample's destructor, to show which Release destroys the object.
int g_destroyed = 0;
// An id that QueryInterface does not know, for the refusal case.
constexpr IID kOtherInterface = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// The smallest concrete extension object: it supplies the two methods the base leaves pure and
// describes three properties in a list with room for exactly three.
struct Sample final : ExtensionObject {
    explicit Sample(HostRequest* r) : ExtensionObject(r) {}
    ~Sample() override { ++g_destroyed; }
    HRESULT STDMETHODCALLTYPE GetCaption(HostStringObject** caption) override {
        return caption ? qsvm_StringCreate("Sample", caption) : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE DescribeProperties(int32_t, HostPropertyRequest*, IUnknown** out) override {
        if (!out) return E_INVALIDARG;
        PropertyList list(3);
        // The nested call works because SetText is static and takes the pointer Add returns, even
        // a null one.
        PropertyList::SetText(list.Add(1, "User", PropertyStyle::ReadOnlyText, "Properties", "User"), "ann");
        list.Add(1, "Secret", PropertyStyle::Password, "Properties", "Password");  // no value
        PropertyList::SetChoices(list.Add(3, "Groups", PropertyStyle::MultiChoice, "Properties", "Groups"), 3,
                                 "a|b|c", "a|c");
        EXPECT_EQ(list.Add(1, "Fourth", PropertyStyle::EditText, "g", "l"), nullptr);  // no room left
        return list.HandOver(out);
    }
    // Opens the protected reference count to the tests.
    LONG Count() const { return referenceCount; }
};

// The memory has to come from qsvm_New, because the last Release calls the destructor itself and
// then gives the block back with qsvm_Delete. An object made by plain new would not match that.
Sample* Make(HostRequest* r) { return new (qsvm_New(sizeof(Sample))) Sample(r); }

TEST(ExtensionObject, InterfacesCountsAndTheModifiedFlag) {
    // Taken before the object is made, so that the comparison at the end shows its memory was
    // given back.
    uint32_t objects = qsvm_ObjectsLive();
    g_destroyed = 0;
    HostRequest record{};
    Sample* object = Make(&record);
    EXPECT_EQ(object->Count(), 1);  // the host's reference
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &a), S_OK);
    EXPECT_EQ(object->QueryInterface(IID_IHostExtensionObject, &b), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, static_cast<IHostExtensionObject*>(object));
    // The first reference plus one for each successful query makes 3.
    EXPECT_EQ(object->Count(), 3);
    // Starts non-null, so the check below proves that a refused query clears the place; the count
    // must stay at 3 as well.
    void* c = &a;
    EXPECT_EQ(object->QueryInterface(kOtherInterface, &c), E_NOINTERFACE);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(object->Count(), 3);

    int32_t flag = 7;
    EXPECT_EQ(object->GetModified(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(object->SetModified(0), S_OK);  // whatever the argument
    object->GetModified(&flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(object->GetModified(nullptr), E_INVALIDARG);
    // A recognisable pointer, to show that Apply leaves the out place as it was.
    void* untouched = &flag;
    EXPECT_EQ(object->Apply(&untouched), S_OK);
    EXPECT_EQ(untouched, &flag);

    // The three references go one by one, 3 to 2 to 1 to 0. The destructor runs only at 0, and the
    // object must not be touched after that.
    EXPECT_EQ(object->Release(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(qsvm_ObjectsLive(), objects);
}

TEST(ExtensionObject, DescriptorTemplatesFillGroupAndLabel) {
    const struct {
        PropertyStyle style;
        const char* text;
    } cases[] = {
        {PropertyStyle::ReadOnlyText, "DataType=String\tGroup=Properties\tOrder=0\tStyle=EditText\tReadOnly=true\tLabel=User:"},
        {PropertyStyle::EditText, "DataType=String\tGroup=Properties\tOrder=0\tStyle=EditText\tLabel=User:"},
        {PropertyStyle::Password, "DataType=String\tGroup=Properties\tOrder=0\tStyle=EditText\tPassword=true\tLabel=User:"},
        {PropertyStyle::ReadOnlyNumber, "DataType=Number\tGroup=Properties\tReadOnly=true\tOrder=0\tStyle=Number\tLabel=User:"},
        {PropertyStyle::ReadOnlyMultiChoice,
         "DataType=String\tGroup=Properties\tOrder=0\tStyle=MultiChoice\tReadOnly=true\tLabel=User:"},
        {PropertyStyle::MultiChoice, "DataType=String\tGroup=Properties\tOrder=0\tStyle=MultiChoice\tLabel=User:"},
        {PropertyStyle::SortedSingleChoice,
         "DataType=String\tGroup=Properties\tOrder=0\tStyle=SingleChoice\tSort=true\tLabel=User:"},
    };
    // Large enough for every template here, so these comparisons see uncut descriptors.
    char buffer[200];
    for (const auto& c : cases) {
        PropertyDescriptorText(c.style, "Properties", "User", buffer, sizeof buffer);
        EXPECT_STREQ(buffer, c.text);
    }
    // Group and label are cut to 49 characters; the text to its buffer.
    std::string long_text(60, 'g');
    // The 60 letters are cut to 49 in both places: 53 fixed characters plus 98 make 151, which
    // fits the buffer, so the returned length equals what was written.
    int n = PropertyDescriptorText(PropertyStyle::EditText, long_text.c_str(), long_text.c_str(), buffer,
                                   sizeof buffer);
    EXPECT_EQ(std::string(buffer), "DataType=String\tGroup=" + std::string(49, 'g') +
                                       "\tOrder=0\tStyle=EditText\tLabel=" + std::string(49, 'g') + ":");
    EXPECT_EQ(n, int(strlen(buffer)));
    // Room for nine characters and the terminator, which is exactly "DataType=".
    char tiny[10];
    PropertyDescriptorText(PropertyStyle::EditText, "a", "b", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "DataType=");
}

// A description hands the host one collection of what was made, with the
// values given; nothing of the host is left behind once the host lets go.
TEST(ExtensionObject, DescriptionsReachTheHostAsOneCollection) {
    // The baseline for host property objects; the test must return to it at the end.
    uint32_t live = qsvm_PropertyObjectsLive();
    HostRequest record{};
    Sample* object = Make(&record);
    // A null out place is refused before the list is built, so no property object is created.
    EXPECT_EQ(object->DescribeProperties(0, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(qsvm_PropertyObjectsLive(), live);
    IUnknown* collection = nullptr;
    ASSERT_EQ(object->DescribeProperties(0, nullptr, &collection), S_OK);
    // Three and not four, since the fourth Add found the list full.
    ASSERT_EQ(qsvm_PropertyCount(collection), 3);
    HostPropertyView v;
    qsvm_PropertyRead(collection, 0, &v);
    EXPECT_STREQ(v.name, "User");
    EXPECT_STREQ(v.text, "ann");
    qsvm_PropertyRead(collection, 1, &v);
    // The password property was added without SetText, so it carries no value.
    EXPECT_EQ(v.valueKind, 0);
    EXPECT_NE(std::string(v.descriptor).find("Password=true"), std::string::npos);
    qsvm_PropertyRead(collection, 2, &v);
    EXPECT_EQ(v.choiceCount, 3);
    EXPECT_STREQ(v.selection, "a|c");
    // The list gave up its own references in HandOver, so the three properties go with the
    // collection.
    collection->Release();

    HostPropertyObject* property = nullptr;
    qsvm_PropertyCreate(1, "Name", "", &property);
    // The temporary reader lives until the whole comparison has been evaluated, so the text it
    // points to is still held while it is compared. Keeping the pointer beyond the reader would
    // not be valid.
    EXPECT_EQ(PropertyTextReader(property).Text(), nullptr);  // no value yet
    PropertyList::SetText(property, "bob");
    EXPECT_STREQ(PropertyTextReader(property).Text(), "bob");
    property->Release();
    object->Release();
    // Collection, single property and the values set on them must all be gone by now.
    EXPECT_EQ(qsvm_PropertyObjectsLive(), live);
}

} // namespace

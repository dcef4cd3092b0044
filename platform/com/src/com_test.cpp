/*
 * Exercises the COM runtime from its public side: the class table, GUID texts, task memory, BSTR
 * and VARIANT, error objects and monikers. A small class, Thing, plays the component: tests
 * register it under a fixed class id, create it through the API and unregister it again, because
 * the class table is shared by the whole process. Leaks show up by reading the live object or
 * block count first and expecting the same value at the end, which works only while no other
 * thread creates or frees any.
 */
#include <gtest/gtest.h>
#include <string>

#include "com/com.h"

namespace {

inline constexpr IID IID_ITestThing = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
inline constexpr CLSID CLSID_TestThing = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {8, 7, 6, 5, 4, 3, 2, 1}};

struct ITestThing : IUnknown {
    virtual int STDMETHODCALLTYPE Answer() = 0;
};

} // namespace

// The macro opens namespace com, so the unnamed namespace is closed before it and reopened after.
// The entry must come before Thing, whose base class looks it up.
COM_INTERFACE_ID(ITestThing, IID_ITestThing)

namespace {

class Thing : public com::Object<Thing, ITestThing> {
public:
    int STDMETHODCALLTYPE Answer() override { return 42; }
    static HRESULT create(IUnknown* outer, REFIID iid, void** object) {
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* t = new Thing;
        HRESULT hr = t->QueryInterface(iid, object);
        t->Release();
        return hr;
    }
};

// Takes the length from the BSTR, so embedded zeros are compared too, and gives a null BSTR a text
// that differs from an empty one.
std::u16string text_of(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : u"<null>"; }

TEST(ClassTable, CreatesRegisteredClassesOnly) {
    long before = com::live_objects();
    com::register_class({CLSID_TestThing, "Test.Thing", "A test class", "test", &Thing::create});
    ASSERT_EQ(CoInitialize(nullptr), S_OK);

    ITestThing* thing = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing,
                               reinterpret_cast<void**>(&thing)),
              S_OK);
    EXPECT_EQ(thing->Answer(), 42);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // Starts non-null so that the check below proves the failed query wrote null.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(thing->QueryInterface(IID_IMalloc, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // Two references but one object: QueryInterface adds to the object's own count, not to the
    // number of live objects.
    EXPECT_EQ(com::live_objects(), before + 1);
    unknown->Release();
    EXPECT_EQ(thing->Release(), 0u);
    EXPECT_EQ(com::live_objects(), before);

    CLSID found;
    EXPECT_EQ(CLSIDFromProgID(u"test.thing", &found), S_OK);
    EXPECT_TRUE(found == CLSID_TestThing);
    EXPECT_EQ(CLSIDFromString(u"Test.Thing", &found), S_OK);
    LPOLESTR prog = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestThing, &prog), S_OK);
    EXPECT_EQ(std::u16string(prog), u"Test.Thing");
    CoTaskMemFree(prog);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Thing::create only compares outer with null, so any non-null pointer serves to provoke the
    // refusal.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), IID_ITestThing, &none),
              CLASS_E_NOAGGREGATION);
    factory->Release();

    com::unregister_class(CLSID_TestThing);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_INPROC_SERVER, IID_ITestThing, &none),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CLSIDFromProgID(u"Test.Thing", &found), CO_E_CLASSSTRING);
    EXPECT_EQ(com::live_objects(), before);
    CoUninitialize();
}

TEST(Guids, TextRoundTrip) {
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(IID_IErrorRecords, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{0C733A67-2A1C-11CE-ADE5-00AA0044773D}");
    GUID back;
    ASSERT_EQ(IIDFromString(u"{0c733a67-2a1c-11ce-ade5-00aa0044773d}", &back), S_OK);
    EXPECT_TRUE(back == IID_IErrorRecords);
    // The last group has eleven digits, so the closing brace stands at index 36, where a digit is
    // expected.
    EXPECT_EQ(IIDFromString(u"{0c733a67-2a1c-11ce-ade5-00aa0044773}", &back), E_INVALIDARG);
    EXPECT_EQ(StringFromGUID2(IID_IErrorRecords, text, 38), 0);
}

TEST(TaskMemory, CountsLiveBlocks) {
    long before = com::live_task_blocks();
    void* p = CoTaskMemAlloc(10);
    // The block may move, hence the reassignment, but it still counts as one.
    p = CoTaskMemRealloc(p, 100);
    IMalloc* m = nullptr;
    ASSERT_EQ(CoGetMalloc(1, &m), S_OK);
    EXPECT_EQ(m->GetSize(p), 100u);
    EXPECT_EQ(m->DidAlloc(p), 1);
    EXPECT_EQ(com::live_task_blocks(), before + 1);
    m->Free(p);
    // Freeing null must leave the count alone, or the next check would see before - 1.
    CoTaskMemFree(nullptr);
    EXPECT_EQ(com::live_task_blocks(), before);
}

TEST(Bstr, LengthPrefixAndTerminator) {
    BSTR b = SysAllocString(u"hello");
    // Five UTF-16 units of two bytes each give 10 bytes; the terminator read at b[5] is in neither
    // length.
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    EXPECT_EQ(b[5], 0);
    EXPECT_TRUE(SysReAllocString(&b, u"hi"));
    EXPECT_EQ(text_of(b), u"hi");
    SysFreeString(b);
    // SysAllocString would stop at the zero; the explicit length keeps all three units.
    BSTR with_nul = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(with_nul), 3u);
    SysFreeString(with_nul);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(Variant, ChangeType) {
    // The halves show rounding to even: 2.5 becomes 2 and 3.5 becomes 4. -40000 lies below the
    // VT_I2 minimum of -32768 and 300 above the VT_UI1 maximum of 255, so both overflow. 7 becomes
    // a true VT_BOOL, whose text is -1. An empty source counts as 0, while a null one is a type
    // mismatch.
    struct Case {
        VARTYPE from;
        const char16_t* text; // source text for VT_BSTR, else null
        LONG number;          // source value otherwise
        VARTYPE to;
        HRESULT hr;
        const char16_t* expected; // the result changed back to text
    } cases[] = {
        {VT_BSTR, u" 123 ", 0, VT_I4, S_OK, u"123"},
        {VT_BSTR, u"-40000", 0, VT_I2, DISP_E_OVERFLOW, nullptr},
        {VT_BSTR, u"2.5", 0, VT_I4, S_OK, u"2"},
        {VT_BSTR, u"3.5", 0, VT_I4, S_OK, u"4"},
        {VT_BSTR, u"abc", 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {VT_BSTR, u"true", 0, VT_BOOL, S_OK, u"-1"},
        {VT_BSTR, u"0.25", 0, VT_R8, S_OK, u"0.25"},
        {VT_I4, nullptr, 300, VT_UI1, DISP_E_OVERFLOW, nullptr},
        {VT_I4, nullptr, -1, VT_UI4, DISP_E_OVERFLOW, nullptr},
        {VT_I4, nullptr, 255, VT_UI1, S_OK, u"255"},
        {VT_I4, nullptr, 7, VT_BOOL, S_OK, u"-1"},
        {VT_I4, nullptr, 12345, VT_CY, S_OK, u"12345"},
        {VT_I4, nullptr, -15, VT_DECIMAL, S_OK, u"-15"},
        {VT_NULL, nullptr, 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
        {VT_EMPTY, nullptr, 0, VT_I4, S_OK, u"0"},
    };
    for (const auto& c : cases) {
        VARIANT src, dst;
        VariantInit(&src);
        VariantInit(&dst);
        src.vt = c.from;
        // The VT_EMPTY and VT_NULL rows carry no value, so for them vt alone is set.
        if (c.from == VT_BSTR) src.bstrVal = SysAllocString(c.text);
        else if (c.from == VT_I4) src.lVal = c.number;
        EXPECT_EQ(VariantChangeType(&dst, &src, 0, c.to), c.hr) << c.to << " " << c.number;
        if (c.expected && c.hr == S_OK) {
            EXPECT_EQ(dst.vt, c.to);
            VARIANT text;
            VariantInit(&text);
            // Turning the result back into text lets one expected column serve every target type.
            ASSERT_EQ(VariantChangeType(&text, &dst, 0, VT_BSTR), S_OK);
            EXPECT_EQ(text_of(text.bstrVal), std::u16string(c.expected));
            VariantClear(&text);
        }
        VariantClear(&src);
        VariantClear(&dst);
    }
    VARIANT b, t;
    VariantInit(&b);
    VariantInit(&t);
    b.vt = VT_BOOL;
    b.boolVal = VARIANT_TRUE;
    // With this flag true is spelled True; the table above passes flags 0 and gets -1.
    ASSERT_EQ(VariantChangeType(&t, &b, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(text_of(t.bstrVal), u"True");
    // In place.
    ASSERT_EQ(VariantChangeType(&t, &t, 0, VT_BOOL), S_OK);
    // Source and target were the same variant, so its text had to be read before it was replaced.
    EXPECT_EQ(t.boolVal, VARIANT_TRUE);
    VariantClear(&t);
}

TEST(ErrorObjects, RecordsWithSqlStateAreHandedOverOnce) {
    long before = com::live_objects();
    IErrorInfo* object = com::make_error_object();
    IUnknown* sql = com::make_sql_error_info(u"42S02", 208);
    com::ErrorRecord r;
    r.hr = E_FAIL;
    r.minor = 208;
    r.source = u"Provider";
    r.description = u"no such table: t";
    r.custom = sql;
    ASSERT_EQ(com::add_error_record(object, r), S_OK);
    // The stored record must hold its own reference, as the custom object is still asked for after
    // this Release. The pointer left in r.custom is no longer owned here and is cleared before r
    // is used again, which gives the second record no custom object.
    sql->Release();
    r.custom = nullptr;
    r.description = u"second";
    ASSERT_EQ(com::add_error_record(object, r), S_OK);
    // The error slot takes its own reference, so the test can release object at once.
    ASSERT_EQ(SetErrorInfo(0, object), S_OK);
    object->Release();

    IErrorInfo* got = nullptr;
    // Fetching hands the error over and empties the slot, so the second fetch below finds S_FALSE
    // and null.
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    IErrorInfo* again = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &again), S_FALSE);
    EXPECT_EQ(again, nullptr);

    IErrorRecords* records = nullptr;
    ASSERT_EQ(got->QueryInterface(IID_IErrorRecords, reinterpret_cast<void**>(&records)), S_OK);
    ULONG count = 0;
    records->GetRecordCount(&count);
    EXPECT_EQ(count, 2u);
    ERRORINFO basic;
    ASSERT_EQ(records->GetBasicErrorInfo(0, &basic), S_OK);
    EXPECT_EQ(basic.dwMinor, 208u);
    EXPECT_LT(records->GetBasicErrorInfo(2, &basic), 0);

    IErrorInfo* rec = nullptr;
    ASSERT_EQ(records->GetErrorInfo(0, GetUserDefaultLCID(), &rec), S_OK);
    BSTR source = nullptr, description = nullptr;
    rec->GetSource(&source);
    rec->GetDescription(&description);
    EXPECT_EQ(text_of(source), u"Provider");
    EXPECT_EQ(text_of(description), u"no such table: t");
    SysFreeString(source);
    SysFreeString(description);
    rec->Release();

    ISQLErrorInfo* sql_info = nullptr;
    // The parameter is declared IUnknown** but receives the interface named by the id, hence the
    // cast.
    ASSERT_EQ(records->GetCustomErrorObject(0, IID_ISQLErrorInfo, reinterpret_cast<IUnknown**>(&sql_info)), S_OK);
    ASSERT_NE(sql_info, nullptr);
    BSTR state = nullptr;
    LONG native = 0;
    ASSERT_EQ(sql_info->GetSQLInfo(&state, &native), S_OK);
    EXPECT_EQ(text_of(state), u"42S02");
    EXPECT_EQ(native, 208);
    SysFreeString(state);
    sql_info->Release();
    // The second record has no custom object: success with none.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(records->GetCustomErrorObject(1, IID_ISQLErrorInfo, &none), S_OK);
    EXPECT_EQ(none, nullptr);

    records->Release();
    got->Release();
    EXPECT_EQ(com::live_objects(), before);
}

TEST(ErrorObjects, CreateErrorInfoAndSystemTexts) {
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(u"described"));
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    BSTR d = nullptr;
    info->GetDescription(&d);
    EXPECT_EQ(text_of(d), u"described");
    SysFreeString(d);
    info->Release();

    char buf[1023];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_NOINTERFACE), 0, buf, sizeof buf, nullptr);
    EXPECT_GT(n, 0u);
    // n does not count the terminator, so the last two characters of the text start at n - 2.
    EXPECT_EQ(std::string(buf).substr(n - 2), "\r\n");
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80041234u, 0, buf, sizeof buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
}

} // namespace

namespace {

TEST(Monikers, NameAndBindRegisteredClassesOnly) {
    long before = com::live_objects();
    // Must come before make_class_moniker, which refuses ids that are not in the table.
    com::register_class({CLSID_TestThing, "Test.Thing", "A test class", "test", &Thing::create});
    IMoniker* moniker = nullptr;
    ASSERT_EQ(com::make_class_moniker(CLSID_TestThing, &moniker), S_OK);
    LPOLESTR name = nullptr;
    ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
    // The first two bytes of Data4, 8 and 7, form the fourth group and the other six the fifth.
    EXPECT_EQ(std::u16string(name), u"{AAAAAAAA-BBBB-CCCC-0807-060504030201}");
    CoTaskMemFree(name);

    ITestThing* thing = nullptr;
    ASSERT_EQ(BindMoniker(moniker, 0, IID_ITestThing, reinterpret_cast<void**>(&thing)), S_OK);
    EXPECT_EQ(thing->Answer(), 42);
    thing->Release();
    void* none = nullptr;
    // The class is found but lacks the interface; an object made for this attempt must be gone by
    // the final count.
    EXPECT_EQ(BindMoniker(moniker, 0, IID_IMalloc, &none), E_NOINTERFACE);
    moniker->Release();

    const CLSID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(com::make_class_moniker(unknown, &moniker), MK_E_NOOBJECT);
    EXPECT_EQ(moniker, nullptr);

    IBindCtx* bc = nullptr;
    ASSERT_EQ(CreateBindCtx(0, &bc), S_OK);
    BIND_OPTS2 opts{};
    opts.cbStruct = sizeof opts;
    opts.grfFlags = BIND_MAYBOTHERUSER;
    opts.grfMode = STGM_READWRITE;
    opts.dwClassContext = CLSCTX_INPROC_SERVER;
    ASSERT_EQ(bc->SetBindOptions(reinterpret_cast<BIND_OPTS*>(&opts)), S_OK);
    BIND_OPTS2 back{};
    // Set before the call, because on input it says how much room back has.
    back.cbStruct = sizeof back;
    ASSERT_EQ(bc->GetBindOptions(reinterpret_cast<BIND_OPTS*>(&back)), S_OK);
    EXPECT_EQ(back.grfFlags, DWORD(BIND_MAYBOTHERUSER));
    // This field lies at offset 20, beyond the 16 bytes of BIND_OPTS, so it comes back only if the
    // longer form was kept.
    EXPECT_EQ(back.dwClassContext, DWORD(CLSCTX_INPROC_SERVER));
    bc->Release();
    com::unregister_class(CLSID_TestThing);
    EXPECT_EQ(com::live_objects(), before);
}

} // namespace

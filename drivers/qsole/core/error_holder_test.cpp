// Error reporting from the provider's error objects into the record.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "com/errors.h"
#include "ole_error_holder.h"
#include "qsvm/host.h"
#include "test_support.h"

namespace {

// Compared with messageText character for character, spelling included, so a change to the
// driver's wording has to be made here as well.
const std::string kNoErrorText =
    "An error occured but could not retrieve the error text due to a failure in the error handler.";

// A provider object that reports errors for every interface with the given
// answer (or does not answer ISupportErrorInfo at all).
class Provider : public com::Object<Provider, ISupportErrorInfo> {
public:
    explicit Provider(HRESULT answer) : answer_(answer) {}
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID) override { return answer_; }
private:
    // S_OK supports the interface, E_NOINTERFACE declines it and S_FALSE still lets the report go
    // on; the tests below use all three.
    HRESULT answer_;
};

class Silent : public com::Object<Silent, IUnknown> {};

// An error object of one record whose source cannot be read.
class Unreadable : public com::Object<Unreadable, IErrorInfo, IErrorRecords> {
public:
    HRESULT STDMETHODCALLTYPE GetGUID(GUID*) override { return E_NOTIMPL; }
    // GetDescription fails too and GetCustomErrorObject gives no SQLSTATE, so the single record
    // this object announces yields no text at all.
    HRESULT STDMETHODCALLTYPE GetSource(BSTR*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddErrorRecord(ERRORINFO*, DWORD, DISPPARAMS*, IUnknown*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetBasicErrorInfo(ULONG, ERRORINFO*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetCustomErrorObject(ULONG, REFIID, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorInfo(ULONG, LCID, IErrorInfo** info) override {
        // The pointer handed out carries a reference that the caller releases. Without this AddRef
        // that release would use up the reference held by the thread's error slot.
        AddRef();
        *info = this;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetErrorParameters(ULONG, DISPPARAMS*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRecordCount(ULONG* count) override {
        *count = 1;
        return S_OK;
    }
};

struct Record {
    std::u16string state;   // empty: no ISQLErrorInfo
    LONG native = 0;
    std::u16string source, description;
};

// Sets the thread's error object with these records.
void raise(const std::vector<Record>& records) {
    IErrorInfo* object = com::make_error_object();
    for (const auto& r : records) {
        com::ErrorRecord rec;
        rec.source = r.source.c_str();
        rec.description = r.description.c_str();
        // The custom object is left out only when there is neither a state nor a native error. A
        // record such as {"", 2627} still gets one, with a null SQLSTATE, so that the native
        // number can reach returnCode.
        IUnknown* custom = r.state.empty() && r.native == 0 ? nullptr : com::make_sql_error_info(r.state.empty() ? nullptr : r.state.c_str(), r.native);
        rec.custom = custom;
        com::add_error_record(object, rec);
        // Drops the reference obtained above; a record without a custom object has nothing to
        // release.
        if (custom) custom->Release();
    }
    // SetErrorInfo replaces whatever object the thread held and takes its own reference, so after
    // the release below the thread's slot keeps the object alive.
    SetErrorInfo(0, object);
    object->Release();
}

// The member initializers run in declaration order, and each step needs an earlier one: the
// request record comes from the heap, the holder from the record. TearDown undoes them in reverse
// and checks that neither heap blocks nor COM objects are left behind.
struct Holder : ::testing::Test {
    HostHeap* heap = qsvm_HeapCreate("holder test");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    OleErrorHolder* holder = OleErrorHolder::Create(r);
    Provider* provider = new Provider(S_OK);
    // Counted once the provider exists, so the figure includes it. TearDown releases the provider
    // and therefore expects exactly one object fewer.
    long objects = com::live_objects();

    void TearDown() override {
        provider->Release();
        holder->Release();
        qsvm_RecordDelete(r);
        // Has to be checked before the heap is destroyed and after the holder and the record are
        // gone, since both would otherwise still count as live blocks.
        EXPECT_EQ(qsvm_HeapLiveBlocks(heap), 0u);
        qsvm_HeapDestroy(heap);
        IErrorInfo* left = nullptr;
        // GetErrorInfo empties the thread's slot and passes the reference to left. An object a
        // test did not consume would otherwise spoil the count below and turn up in the next
        // test's first report.
        GetErrorInfo(0, &left);
        if (left) left->Release();
        EXPECT_EQ(com::live_objects(), objects - 1);
    }
    std::string report(const std::vector<Record>& records) {
        raise(records);
        // Reports append to the text already present, so the buffer is emptied to make the result
        // this report's alone.
        r->messageText[0] = 0;
        // Cleared so that a code left by an earlier report cannot satisfy a check.
        r->returnCode = 0;
        holder->ReportOleError(provider->unknown(), IID_IUnknown);
        return r->messageText;
    }
};

TEST_F(Holder, MessageForms) {
    struct Case {
        Record record;
        std::string message;
        int32_t returnCode;
    } cases[] = {
        {{u"42S02", 208, u"Seed Provider", u"Invalid object name 'x'."},
         "SQLSTATE = 42S02\r\nSeed Provider\r\nInvalid object name 'x'.", 208},
        // Without ISQLErrorInfo the message begins with the line break.
        {{u"", 0, u"Seed Provider", u"No table."}, "\r\nSeed Provider\r\nNo table.", 999},
        // Native errors 0, 1 and 3 never read as success or end of rows.
        {{u"01000", 0, u"", u"warning"}, "SQLSTATE = 01000\r\nwarning", 999},
        {{u"HY000", 1, u"s", u"d"}, "SQLSTATE = HY000\r\ns\r\nd", 999},
        {{u"HY000", 3, u"s", u""}, "SQLSTATE = HY000\r\ns", 999},
        {{u"HY000", -7, u"", u""}, "SQLSTATE = HY000", -7},
        // A native error without a SQLSTATE still counts.
        {{u"", 2627, u"s", u"dup"}, "\r\ns\r\ndup", 2627},
    };
    // All cases share one holder and one record, so each also shows that nothing of the case
    // before it remains.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(report({c.record}), c.message);
        EXPECT_EQ(int(r->returnCode), c.returnCode);
    }
}

TEST_F(Holder, LastRecordThatSuppliesAValueWins) {
    // Each value is chosen separately: the second record has no SQLSTATE or native error, so 23000
    // and 547 stay from the first, while its source and description replace "first" and
    // "conflict".
    EXPECT_EQ(report({{u"23000", 547, u"first", u"conflict"}, {u"", 0, u"second", u"statement ended"}}),
              "SQLSTATE = 23000\r\nsecond\r\nstatement ended");
    EXPECT_EQ(int(r->returnCode), 547);
}

TEST_F(Holder, LimitsOfTheTexts) {
    std::u16string long_text(300, u'd');
    // Of the 300 characters 254 are kept; the line break in front is not counted among them.
    EXPECT_EQ(report({{u"", 0, u"", long_text}}), "\r\n" + std::string(254, 'd'));
    // Appended to what messageText held, cut at 1023 characters.
    raise({{u"", 0, u"src", u"desc"}});
    // With 1020 characters in place only three more fit: the carriage return, the line feed and
    // the "s" of "src". The description is lost entirely.
    memset(r->messageText, 'x', 1020);
    r->messageText[1020] = 0;
    holder->ReportOleError(provider->unknown(), IID_IUnknown);
    EXPECT_EQ(strlen(r->messageText), 1023u);
    EXPECT_EQ(std::string(r->messageText + 1020), "\r\ns");
}

TEST_F(Holder, FailuresOfTheReportGiveMessage1221) {
    // No error object at all.
    r->messageText[0] = 0;
    // Nothing has been raised in this test and TearDown empties the slot after each one, so the
    // report finds no error object.
    holder->ReportOleError(provider->unknown(), IID_IUnknown);
    EXPECT_EQ(r->messageText, kNoErrorText);
    EXPECT_EQ(int(r->returnCode), 999);
    // An object without ISupportErrorInfo, and one that declines the interface.
    Silent* silent = new Silent;
    Provider* declining = new Provider(E_NOINTERFACE);
    for (IUnknown* object : {silent->unknown(), declining->unknown()}) {
        raise({{u"42000", 102, u"s", u"d"}});
        r->returnCode = 0;
        holder->ReportOleError(object, IID_IUnknown);
        // messageText was not cleared and still holds the previous failure's text. Equality
        // therefore shows that this message replaces the old text, whereas record texts are
        // appended.
        EXPECT_EQ(r->messageText, kNoErrorText);
        EXPECT_EQ(int(r->returnCode), 999);
    }
    silent->Release();
    declining->Release();
    // S_FALSE from the object goes on.
    Provider* unsure = new Provider(S_FALSE);
    raise({{u"", 0, u"s", u"d"}});
    r->messageText[0] = 0;
    holder->ReportOleError(unsure->unknown(), IID_IUnknown);
    EXPECT_EQ(std::string(r->messageText), "\r\ns\r\nd");
    unsure->Release();
    // A record whose texts cannot be read.
    Unreadable* unreadable = new Unreadable;
    SetErrorInfo(0, unreadable);
    // Leaves the thread's slot with the only reference, as raise does for its objects.
    unreadable->Release();
    r->messageText[0] = 0;
    r->returnCode = 0;
    holder->ReportOleError(provider->unknown(), IID_IUnknown);
    EXPECT_EQ(r->messageText, kNoErrorText);
    EXPECT_EQ(int(r->returnCode), 999);
}

TEST_F(Holder, EachReportTakesTheThreadsNextErrorObject) {
    EXPECT_EQ(report({{u"42S02", 208, u"p", u"first failure"}}), "SQLSTATE = 42S02\r\np\r\nfirst failure");
    // Only the second object's text and code may appear; a report that kept the first object would
    // give 42S02 and 208 again.
    EXPECT_EQ(report({{u"42S22", 207, u"p", u"second failure"}}), "SQLSTATE = 42S22\r\np\r\nsecond failure");
    EXPECT_EQ(int(r->returnCode), 207);
}

TEST_F(Holder, TraceLinesWhenTracingIsOn) {
    tw::test::TempDir dir;
    std::string trace = dir.file("trace.txt");
    // Made before the trace starts, so "untraced" must not show up in the file.
    report({{u"42S02", 208, u"p", u"untraced"}});
    ASSERT_EQ(qsvm_TraceStart(trace.c_str()), 0);
    // Three records are framed by the opening and closing lines. The second has no SQLSTATE, so it
    // gets its "Error:" line without the "For Preceeding Error" line.
    report({{u"42S02", 208, u"p", u"one"}, {u"", 0, u"p", u"two"}, {u"22001", 8152, u"p", u"three"}});
    report({{u"42S02", 208, u"p", u"single"}});
    // A lone record without SQLSTATE and native error leaves no line in the trace, unlike the same
    // kind of record inside a group.
    report({{u"", 0, u"p", u"no state"}});
    qsvm_TraceStop();
    EXPECT_EQ(tw::test::read_file(trace),
              "Multiple Error Records To Follow:\n"
              "Error: one\n"
              "For Preceeding Error - SQLState: 42S02 SQLErrorNum: 208\n"
              "Error: two\n"
              "Error: three\n"
              "For Preceeding Error - SQLState: 22001 SQLErrorNum: 8152\n"
              "End of Multiple Error Records.\n"
              "Error: single\n"
              "For Preceeding Error - SQLState: 42S02 SQLErrorNum: 208\n");
}

TEST_F(Holder, DriverAndSystemMessages) {
    holder->LoadMessage(1234);
    EXPECT_STREQ(r->messageText, "The current provider does not support the interface");
    EXPECT_EQ(int(r->returnCode), 999);
    // Reset so that the 999 checked next must come from ReportSystemError and not from
    // LoadMessage.
    r->returnCode = 0;
    holder->ReportSystemError(E_OUTOFMEMORY);
    // The system's text ends in its own line break, which is kept, and it replaces the provider
    // message instead of following it.
    EXPECT_STREQ(r->messageText, "There is not enough memory to complete the operation.\r\n");
    EXPECT_EQ(int(r->returnCode), 999);
    // A code for which no system text is found falls back to the same message as a failed report.
    holder->ReportSystemError(HRESULT(0x80041234));
    EXPECT_EQ(r->messageText, kNoErrorText);
}

} // namespace

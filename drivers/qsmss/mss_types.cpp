#include "mss_types.h"

#include <cstdio>
#include <cstring>

#include "dblib/dblib.h"
#include "dbcs.h"
#include "mss_context.h"
#include "mss_module.h"
#include "qsvm/qsvm.h"
#include "w32/mbstring.h"
#include "w32/window.h"

namespace {

// Searched from the first row: the first match wins, so token 37 is
// varbinary (not timestamp) and token 106 decimal (not identity decimal).
const MssTypeRow kTypes[] = {
    {1, 1, 8000, 10, SQLCHAR},          {2, 2, 8000, 10, SQLVARCHAR},
    {3, 5, 0, 0, SQLINT4},              {3, 5, 0, 0, SQLINTN},
    {4, 6, 0, 0, SQLINT2},              {5, 11, 0, 0, SQLINT1},
    {6, 3, 0, 0, SQLFLT8},              {6, 3, 0, 0, SQLFLTN},
    {15, 21, 0, 0, SQLFLT4},            {7, 14, 0, 0, SQLTEXT},
    {8, 15, 255, 10, SQLBINARY},        {9, 15, 255, 10, SQLVARBINARY},
    {10, 15, 0, 0, SQLIMAGE},           {11, 16, 0, 0, SQLBIT},
    {18, 4, 38, 10, SQLDECIMAL},        {18, 4, 38, 10, 55},
    {19, 4, 38, 10, SQLNUMERIC},        {19, 4, 38, 10, 63},
    {12, 17, 0, 0, SQLMONEY},           {12, 17, 0, 0, SQLMONEYN},
    {16, 17, 0, 0, SQLMONEY4},          {13, 9, 0, 0, SQLDATETIME},
    {13, 9, 0, 0, SQLDATETIMN},         {17, 9, 0, 0, SQLDATETIM4},
    {14, 18, 0, 0, SQLVARBINARY},       {21, 4, 38, 10, SQLDECIMAL},
    {20, 4, 38, 10, SQLNUMERIC},        {22, 5, 0, 0, SQLINT4},
    {23, 6, 0, 0, SQLINT2},             {24, 11, 0, 0, SQLINT1},
};

// Room of a type name as the table's strings are loaded: 18 characters.
constexpr int kTypeNameRoom = 19;
constexpr int kShortNameRoom = 49;

// The host controls that list the short type names; each shows the codes 1
// to 24 with the short names 26 to 49.
struct TypeControl {
    uint32_t firstCode, lastCode;
    uint32_t firstName, lastName;
    int controlId;
};

const TypeControl* FindTypeControl(int controlId) {
    static const TypeControl kControls[] = {
        {1, 24, 26, 49, 6601}, {1, 24, 26, 49, 6606}, {1, 24, 26, 49, 6611}, {1, 24, 26, 49, 6616},
        {1, 24, 26, 49, 6621}, {1, 24, 26, 49, 6626}, {1, 24, 26, 49, 6631}, {1, 24, 26, 49, 6636},
        {1, 24, 26, 49, 6641}, {1, 24, 26, 49, 6646}, {1, 24, 26, 49, 6651}, {1, 24, 26, 49, 6656},
        {1, 24, 26, 49, 6661}, {1, 24, 26, 49, 6666}, {1, 24, 26, 49, 6671}, {1, 24, 26, 49, 6676},
        {1, 24, 26, 49, 6681}, {1, 24, 26, 49, 6111},
    };
    for (const TypeControl& c : kControls)
        if (c.controlId == controlId) return &c;
    return nullptr;
}

uint32_t ArgCode(const HostRequest* r) { return uint32_t(r->requestArgs[0]); }

template <uint32_t MssTypeRow::*field>
void AnswerField(HostRequest* r) {
    const MssTypeRow* row = FindTypeRow(ArgCode(r));
    r->result = row ? intptr_t(row->*field) : 0;
}

// The combo box and type-control row a request names (dialog window in
// argument 1, control id in argument 4).
struct ControlOfRequest {
    HWND window = nullptr;
    const TypeControl* row = nullptr;
};

ControlOfRequest FindControl(const HostRequest* r) {
    ControlOfRequest c;
    int id = int(r->requestArgs[4]);
    c.window = GetDlgItem(reinterpret_cast<HWND>(r->requestArgs[1]), id);
    c.row = FindTypeControl(id);
    return c;
}

bool SameText(const char* a, const char* b) {
    if (IsMultiByteCodePage())
        return _mbscmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b)) == 0;
    return strcmp(a, b) == 0;
}

} // namespace

const MssTypeRow* FindTypeRow(uint32_t typeCode) {
    for (const MssTypeRow& row : kTypes)
        if (row.typeCode == typeCode) return &row;
    return nullptr;
}

uint32_t TypeCodeForToken(int token) {
    for (const MssTypeRow& row : kTypes)
        if (row.token == token) return row.typeCode;
    return 0;
}

uint32_t TypeNameIdForHostType(uint32_t hostType) {
    for (const MssTypeRow& row : kTypes)
        if ((row.hostType & 0xffff) == (hostType & 0xffff)) return row.typeCode;
    return 0;
}

bool FormatTypeName(uint32_t typeCode, uint32_t lengthArg, char* out, size_t size) {
    if (!out || size == 0) return false;
    out[0] = 0;
    // The identity kinds are written as their base type.
    switch (typeCode) {
    case 20: typeCode = 19; break;
    case 21: typeCode = 18; break;
    case 22: typeCode = 3; break;
    case 23: typeCode = 4; break;
    case 24: typeCode = 5; break;
    default: break;
    }
    if (!FindTypeRow(typeCode)) return false;
    char text[kTypeNameRoom + 16];
    int n = MssLoadString(typeCode, text, kTypeNameRoom);
    unsigned length = lengthArg & 0xffff, scale = lengthArg >> 16;
    if (typeCode == 1 || typeCode == 2 || typeCode == 8 || typeCode == 9)
        snprintf(text + n, sizeof text - size_t(n), "(%u)", length);
    else if (typeCode == 18 || typeCode == 19)
        snprintf(text + n, sizeof text - size_t(n), "(%u,%u)", length, scale);
    if (strlen(text) >= size) return false;
    strcpy(out, text);
    return true;
}

void TypeMaxLengthRequest(HostRequest* r) { AnswerField<&MssTypeRow::maxLength>(r); }
void TypeHostCodeRequest(HostRequest* r) { AnswerField<&MssTypeRow::hostType>(r); }
void TypeDefaultLengthRequest(HostRequest* r) { AnswerField<&MssTypeRow::defaultLength>(r); }
void TypeCodeForTokenRequest(HostRequest* r) { r->result = TypeCodeForToken(int(r->requestArgs[0])); }

void TypeNameTextRequest(HostRequest* r) {
    char* out = reinterpret_cast<char*>(r->requestArgs[2]);
    if (!out) {
        MssContext* c = ContextOf(r);
        if (!c || !c->workArea) return LoadRequestMessage(r, kMssNeedsConnection);
        out = c->workArea;
    }
    r->result = 0;
    char text[kHostTypeNameSize];
    if (!FormatTypeName(ArgCode(r), uint32_t(r->requestArgs[1]), text, sizeof text)) {
        out[0] = 0;
        // A code the table lacks answers an empty text; a text beyond the
        // buffer's room is refused rather than written past it.
        if (FindTypeRow(ArgCode(r))) LoadRequestMessage(r, kMssTextTooLong);
        return;
    }
    strcpy(out, text);
    r->result = reinterpret_cast<intptr_t>(out);
}

void TypeListRequest(HostRequest* r) {
    r->result = 0;
    HostList* list = qsvm_ListCreate(r->hostHeap, r->heapTag);
    if (!list) return;
    for (const MssTypeRow& row : kTypes) {
        auto* entry = static_cast<HostTypeEntry*>(qsvm_HeapAlloc(r->hostHeap, sizeof(HostTypeEntry), r->heapTag));
        if (!entry || qsvm_ListAppend(list, entry) != 0) {
            qsvm_HeapFree(r->hostHeap, entry);
            qsvm_ListDestroyAll(list);
            return;
        }
        memset(entry, 0, sizeof *entry);
        MssLoadString(row.typeCode, entry->name, kTypeNameRoom);
        entry->typeCode = row.typeCode;
        entry->hostType = row.hostType;
        entry->takesLength = row.defaultLength != 0 ? 1 : 0;
        entry->takesScale = row.hostType == kHostTypeDecimal ? 1 : 0;
    }
    r->result = reinterpret_cast<intptr_t>(list);
}

void FillTypeControl(HostRequest* r) {
    ControlOfRequest c = FindControl(r);
    if (!c.row) return;
    char name[kShortNameRoom];
    for (uint32_t id = c.row->firstName; id <= c.row->lastName; ++id) {
        MssLoadString(id, name, 39);
        SendMessageA(c.window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
    }
}

void SelectTypeInControl(HostRequest* r) {
    ControlOfRequest c = FindControl(r);
    uint32_t code = ArgCode(r);
    if (!c.row || code < c.row->firstCode || code > c.row->lastCode) return;
    char name[kShortNameRoom];
    MssLoadString(c.row->firstName + code - c.row->firstCode, name, 39);
    LRESULT at = SendMessageA(c.window, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(name));
    if (at != CB_ERR) SendMessageA(c.window, CB_SETCURSEL, WPARAM(at), 0);
}

void TypeOfControlSelection(HostRequest* r) {
    r->result = 0;
    ControlOfRequest c = FindControl(r);
    if (!c.row) return;
    LRESULT at = SendMessageA(c.window, CB_GETCURSEL, 0, 0);
    if (at == CB_ERR) return;
    LRESULT length = SendMessageA(c.window, CB_GETLBTEXTLEN, WPARAM(at), 0);
    // A selected text longer than any short name matches none.
    if (length == CB_ERR || length >= kShortNameRoom) return;
    char selected[kShortNameRoom];
    SendMessageA(c.window, CB_GETLBTEXT, WPARAM(at), reinterpret_cast<LPARAM>(selected));
    char name[kShortNameRoom];
    for (uint32_t id = c.row->firstName; id <= c.row->lastName; ++id) {
        MssLoadString(id, name, kShortNameRoom);
        if (SameText(name, selected)) {
            r->result = intptr_t(c.row->firstCode + id - c.row->firstName);
            return;
        }
    }
}

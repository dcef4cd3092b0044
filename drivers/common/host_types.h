// Records the host runtime shares with the drivers. Their layouts belong to
// the host: each is packed, with its fields in the host's order and widths,
// and a word that holds a pointer is pointer-sized, so that on a 32-bit
// target every record is byte for byte the host's (tests/layout checks the
// offsets). Pointers name NUL-terminated texts or records on the record's
// host heap unless a field says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_codes.h"

struct HostRequest;

// A heap of the host runtime (opaque to the drivers).
struct HostHeap;

// A keyed table of the host runtime (opaque; served by qsvm_Hash*).
struct HostHashTable;

#pragma pack(push, 1)

struct HostListNode {
    HostListNode* link; // the node before this one
    HostListNode* next;
    void* item;
};

// A list of item pointers. Drivers may walk it inline: from first along
// next, the item being each node's third word; and they read count.
struct HostList {
    HostListNode* first;
    HostListNode* last;
    HostListNode* cursor;
    HostHeap* heap;
    uint32_t tag;
    uint32_t count;
};

// Generated SQL. The driver writes at cursor; the host keeps at least 120
// bytes of room behind it (up to limit) after the open and after each check.
struct HostSqlTextState;
struct HostSqlText {
    char* base;
    char* cursor;
    char* end;            // end of the buffer's room
    char* limit;          // cursor + 120 after the open and each check
    char* statementStart; // where the statement being written begins
    HostRequest* record;
    HostHeap* heap;
    uint32_t lineEstimate;
    uint16_t reserved1;
    // Statements handed over through this buffer, counted on from the value
    // given to the open.
    int16_t statementCount;
    uint16_t reserved2;
    // Items of the record's statement list after the last hand-over (the
    // place of the last statement), starting from the value given to the open.
    int32_t listPosition;
    HostSqlTextState* state; // the host's own
};

// A decimal of at most 18 digits.
struct HostDecimal {
    int16_t sign;  // 0 positive, 1 negative
    int16_t scale; // digits after the decimal point
    uint64_t magnitude;
    uint32_t zero;
};

constexpr int16_t kHostNoDate = -32767; // year field of a time without date (0x8001)
constexpr uint8_t kHostNoTime = 255;    // hour field of a date without time

struct HostDateTime {
    uint32_t microseconds;
    int16_t year; // year less 1900, or kHostNoDate
    uint8_t month; // 0 to 11
    uint8_t day;   // 1 to 31
    uint8_t hour;  // or kHostNoTime
    uint8_t minute;
    uint8_t second;
    uint8_t reserved;
};

// The bytes of a value of a fixed-size host type (a number, a decimal, a
// date or time); 0 for texts and binary values.
inline uint32_t HostValueSize(uint32_t hostType) {
    switch (hostType) {
    case kHostTypeDouble: case kHostTypeBigint: return 8;
    case kHostTypeDecimal: case kHostTypeMoney: return sizeof(HostDecimal);
    case kHostTypeInt: case kHostTypeBit: case kHostTypeUInt: case kHostTypeReal: case kHostTypeLong: return 4;
    case kHostTypeSmallint: case kHostTypeUSmallint: return 2;
    case kHostTypeTinyint: return 1;
    case kHostTypeDate: case kHostTypeTime: case kHostTypeDateTime: return sizeof(HostDateTime);
    default: return 0;
    }
}

// The host's trace: lines are written while enabled is non-zero.
struct HostTraceContext {
    uint32_t id;
    int32_t enabled;
};

// The values a generated-SQL buffer holds about its hand-overs
// (HostSqlText::statementCount and listPosition), kept in the record after a
// key statement was handed over.
struct HostKeyPosition {
    int32_t listPosition;
    int16_t statementCount;
};

// A font in the layout of the Windows LOGFONTA record.
struct HostFont {
    int32_t lfHeight;
    int32_t lfWidth;
    int32_t lfEscapement;
    int32_t lfOrientation;
    int32_t lfWeight;
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char lfFaceName[32];
};

struct HostTableDef;

// One column of a table, one parameter of a procedure, or one column of a
// result (a result descriptor).
struct HostColumnDef {
    char* name;
    uint8_t host004[4];
    char* comment; // also the argument text the procedure-call parser matched
    char* typeName;
    uint32_t length;
    uint32_t typeCode; // qsmss's type code; the OLE DB type in qsole
    uint32_t hostType;
    uint8_t host01c[4];
    uint32_t scale;
    uint32_t columnNumber;
    uint32_t nullMode; // 20 nulls allowed, 21 not null
    char* label;
    uint32_t labelPosition;
    char* heading;
    uint32_t headingPosition;
    uint32_t justification;
    char* mask;
    uint32_t letterCase;
    int32_t height;
    int32_t width;
    char* pattern;
    char* initialValue;
    uint32_t needsDelimiters;
    uint32_t hasLength;
    uint32_t bitmap;
    HostTableDef* table;  // not owned
    void* data;           // the host's value buffer
    int32_t* indicator;   // the host's null indicator
    uint32_t fixedValue1; // 4 in every result column descriptor
    uint32_t fixedValue2;
    uint8_t host078[2];
    uint32_t precision;
    char tableName[129];
    uint32_t isSystem;
    char* oldName;
    uint8_t host107[8];
    char* editStyle;
    uint8_t host113[8];
    uint32_t argumentGiven;
    uint8_t host11f[4];
    uint32_t isOutput;
    uint32_t isIdentity;
    uint8_t host12b[4];
    char* defaultText;
    uint8_t host133[58];
};

using HostDescriptor = HostColumnDef;

// One entry of the host's array of column buffers (the record's
// columnBuffers). Element i serves result column i (from 1).
struct HostColumnBuffer {
    void* data;
    union {
        int32_t* indicator;
        // qsmss: a cursor fetch writes the value's length here, which the
        // driver then replaces with the indicator.
        int32_t* lengthOut;
    };
    uint32_t length; // 0: the column's size
    uint32_t hostType;
    union {
        uint32_t oledbType;
        uint32_t typeCode; // qsmss's type code of the column, 0 while not known
    };
    uint32_t rowVersionMark; // 18: the value is a row version as text
    uint32_t scale;          // qsmss: digits after the point of a float read as a decimal (0: 18)
    union {
        uint32_t boundHostType;
        uint32_t boundType; // the hostType of the last binding
    };
    uint8_t host020[36];
};

// The room of a type-name buffer of request 14 (the host's, or the driver's
// own): the longest name with a length, or a precision and scale.
constexpr size_t kHostTypeNameSize = 32;

// One entry of qsmss's type list (request 252's answer, a block of the host
// heap that belongs to the host once handed over).
struct HostTypeEntry {
    char name[129]; // at most 18 characters and the terminator
    uint32_t typeCode;
    uint32_t hostType;
    uint32_t takesLength; // 1 when the type is written with a length (or precision)
    uint32_t takesScale;  // 1 when it is written with a scale too
    uint8_t host091[12];
};

// The room of request 172's buffer (requestArgs word 1): an owner and a
// name of 128 characters each, every character possibly a doubled quote,
// each between its quotes, the dot and the terminator.
constexpr size_t kHostQuotedNameSize = 2 * (2 * 128 + 2) + 2;

// The host's block of request 84, at the record's statementText: the two
// operands and the operator of a join condition, the operand on the side
// whose rows are all kept, and the buffer of kHostOuterJoinTextSize bytes
// that receives the condition.
constexpr size_t kHostOuterJoinTextSize = 512;
struct HostOuterJoinRequest {
    const char* left;
    const char* right;
    const char* comparison;
    const char* outerSide;
    char* output;
};

// One table or view.
struct HostTableDef {
    char name[133];
    char* owner;
    uint8_t host089[4];
    char* comment;
    int32_t columnCount;
    uint32_t indexCount;
    HostFont dataFont;
    HostFont headingFont;
    HostFont labelFont;
    HostList* columns; // of HostColumnDef, in column order
    HostList* indexes; // of HostIndexDef
    char* oldName;
    uint8_t host159[142];
    uint32_t isView;
    uint32_t isSystem;
    uint8_t host1ef[4];
    uint32_t attributesRead;
    uint8_t host1f7[56];
};

// One index of a table. The driver that builds it writes at 0x105 what its
// index list says: qsmss marks the entry as built by the server, qsole
// writes whether the index is ascending.
struct HostIndexDef {
    char name[129];
    int32_t columnCount;
    uint32_t columnNumbers[32]; // entry n-1: the table column at key position n
    union {
        uint32_t fromServer;
        uint32_t ascending;
    };
    uint32_t isUnique;
    uint32_t isClustered;
    uint8_t host111[8];
    char owner[129];      // the index's owner (qsole)
    char isPrimaryKey;    // 'Y' when the index implements the primary key (qsole)
    uint8_t host19b[64];
};

struct HostPrimaryKeyDef {
    char name[129];
    int32_t columnCount;
    uint32_t columnNumbers[32];
    HostTableDef* table;
    char tableOwner[129];
    uint8_t isClustered;
    uint8_t host18b[31];
};

struct HostForeignKeyDef {
    char name[129];
    int32_t columnCount;
    uint32_t columnNumbers[32];
    HostTableDef* table;
    char tableOwner[129];
    char refTable[129];
    char refOwner[129];
    // One flag byte per delete rule: cascade, set default, set null; then
    // no action.
    uint8_t deleteRuleFlags[3];
    uint8_t noActionRule;
    uint8_t changed;
    HostForeignKeyDef* partner;
    uint8_t host295[27];
};

// The foreign-key delete rules a DBMS offers (request 201): the title the
// host shows over them and their labels one after another, each with its
// terminator, an empty text ending them. Offered rule n is rule byte n of
// HostForeignKeyDef::deleteRuleFlags (cascade, set default, set null, then
// no action).
struct HostDeleteRuleList {
    int16_t count;
    char* title;
    char* labels;
    uint16_t reserved;
};

// One stored procedure of the procedure list; the parameter list of a
// procedure writes what it learns of its return value.
struct HostProcedureItem {
    char name[260];
    char* owner;
    uint8_t host108[4];
    uint32_t number;   // the group number (name;number); qsole writes the return value's size here
    uint32_t inMaster; // qsmss: 1 when the procedure was found in master
    uint32_t returnHostType;
    uint32_t hasReturnValue;
    uint8_t host11c[64];
};

// One row of the display-format, validation-rule or edit-style catalog.
struct HostStyleRow {
    char* name;
    char* text;
    int32_t type;
    uint32_t counter;
    int32_t flag;
    int16_t sequence;
    char* secondText;
    uint8_t host01a[32];
};

// One condition of a where or having clause as qsmss splits it (request
// 238): the texts beside the comparison, the word that joins it to the
// next condition and the comparison itself.
struct ClauseCondition {
    char* column;         // the column side, with the condition's opening parentheses
    char* value;          // the value side, with the condition's closing parentheses
    char* connector;      // a 5-byte block: "and", "or" or empty
    char* comparison;     // a 12-byte block: the operator as written, "=" for an outer join
    uint16_t outerJoin;   // 0 none, 1 for "*=", 2 for "=*"
};

// One provider type of the type list (request 252).
struct HostTypeItem {
    char name[129];
    int32_t typeId;
    int32_t hostType;
    int32_t hasCreateParams;
    int32_t twoCreateParams;
    uint8_t host091[12];
};

// One bound host parameter.
struct ParameterSlot {
    void* value;
    uint8_t host004[4];
    int32_t length;
    uint8_t host00c[4];
    uint32_t hostType;
    uint32_t oledbType;
    char name[46];
    uint32_t precision;
    uint32_t scale;
    uint32_t bufferSize;
    uint32_t limit;
    uint8_t host056[12];
};

// One argument of a procedure call (request 248, or an exec statement the
// driver parsed): its value buffer of size bytes, null indicator, types and
// direction, and its place in the call.
struct ProcedureParameter {
    void* value;
    int32_t nullIndicator; // -1 null, 0 a value
    uint32_t size;
    uint8_t host00c[4];
    uint32_t hostType;
    union {
        uint32_t oledbType;  // qsole: 0 from the host type; 130 a text goes as UTF-16
        uint32_t serverType; // qsmss: the server type the value was sent as
    };
    uint8_t host018[4];
    uint32_t precision;
    uint32_t scale;      // qsmss: digits after the point of a decimal text (0: taken from the text)
    uint8_t host024[4];
    int16_t outputFlag;  // non-zero: passed in and out
    uint8_t host02a[4];
    int16_t numericText; // non-zero: a decimal number held as text
    uint8_t host030[20];
    uint32_t position;   // from 1
    uint8_t host048[4];
    void* workBuffer;    // qsmss: the value as sent, during the call
};

// One table reference of a FROM clause; also the record that
// qsvm_ParseTableRef fills (name at alias's place, owner at owner's).
struct HostTableEntry {
    char name[129];
    char alias[129];
    char owner[129];
    uintptr_t position; // 0 in an entry; the text position for the parse
    uint32_t holdlock;
    uint8_t zero[31];
};

// The block of request 67 (qsole's connectOptions): who prompts and how.
struct HostConnectPrompt {
    HostRequest* otherRequest;
    uint8_t host004[4];
    char* serverName;
    char* loginId;
    char* password;
    uint8_t host014[12];
    char* caption;
    int16_t promptMode; // 4: the user may be (is always) asked
    void* ownerWindow;
};

// An item of a provider's data-source list (request 234): a data source the
// provider's enumerator offers (no connection), or a connection the driver
// made through the provider (no name).
struct HostDataSourceItem {
    char* name;
    class OleConnection* connection;
};

// The data-source block of request 235: what to do with which data source.
enum HostDataSourceKind : int32_t {
    kDataSourceAdd = 0,
    kDataSourceChange = 1,
    kDataSourceRemove = 2,
    kDataSourceRelease = 3, // the record's connection released
};
struct HostDataSourceAction {
    void* ownerWindow;
    int32_t kind; // a HostDataSourceKind
    char* providerName;
    char* dataSourceName;
};

// The blocks of qsmss's security administration that the host reads: an
// entry of the user list (request 300), of the group list (request 304), and
// the item of those lists and of the login list (request 308). Texts are
// NUL-terminated and cut to their fields.
constexpr size_t kHostAccountNameSize = 31;  // a login, user or group name: 30 characters
constexpr size_t kHostDatabaseNameSize = 100;

struct UserEntry {
    char name[kHostAccountNameSize];
    char groupName[kHostAccountNameSize];
    char loginName[kHostAccountNameSize];
    char databaseName[kHostDatabaseNameSize];
};

struct GroupEntry {
    char name[kHostAccountNameSize];
    char databaseName[kHostDatabaseNameSize];
};

struct AdminListItem {
    uint32_t size; // the item's own size
    void* entry;   // a UserEntry, GroupEntry or login name
    void* entryAgain;
};

#pragma pack(pop)

// Records of the host runtime whose layout the drivers do not depend on.

// An item of the record's statement list.
struct HostStatement {
    char* text;
    uint32_t length;
};

// One key=value item of a parameter text.
struct HostParmEntry {
    char* key;
    char* text;     // null for a key without "="
    int32_t number; // the value text read as a decimal number, else 0
};

struct HostParmList {
    uint32_t count;
    HostParmEntry* entries; // in the order of the text
    HostHeap* heap;
};

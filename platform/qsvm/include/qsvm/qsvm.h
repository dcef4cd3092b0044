// The host runtime's services to the drivers. Every call comes on the host's
// thread. Failures are answered as each call says: a null pointer, a
// non-zero code, or a negative result.
//
// Memory: objects come from qsvm_New and go back through qsvm_Delete; the
// blocks of a request come from the record's host heap and go back to the
// same heap. Neither is cleared: new blocks are filled with the byte 0xA5,
// so that code which counts on zeroed memory fails at once. Every heap
// counts its live blocks and the frees it had to refuse (qsvm/host.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host_objects.h"
#include "host_request.h"
#include "w32/window.h"

#define QSVM_EXPORT extern "C" __attribute__((visibility("default")))

// --- Memory -------------------------------------------------------------

QSVM_EXPORT void* qsvm_New(size_t size);
QSVM_EXPORT void qsvm_Delete(void* object);

QSVM_EXPORT void* qsvm_HeapAlloc(HostHeap* heap, size_t size, uint32_t tag);
// A null block allocates; the block keeps its tag. Null on failure (the
// block is then unchanged).
QSVM_EXPORT void* qsvm_HeapRealloc(HostHeap* heap, void* block, size_t size);
// Null for a null text.
QSVM_EXPORT char* qsvm_HeapStrDup(HostHeap* heap, const char* text, uint32_t tag);
// A block goes back to the heap that gave it. A null heap frees a block of
// any heap; a block of another heap, or no block at all, is refused and
// counted. A null block does nothing.
QSVM_EXPORT void qsvm_HeapFree(HostHeap* heap, void* block);
// Conversions between the ANSI code page and UTF-16 into new heap blocks;
// null for a null text or on failure.
QSVM_EXPORT char16_t* qsvm_AnsiToWide(HostHeap* heap, const char* text, uint32_t tag);
QSVM_EXPORT char* qsvm_WideToAnsi(HostHeap* heap, const char16_t* text, uint32_t tag);
// Copies size bytes; the areas may overlap.
QSVM_EXPORT void qsvm_MemCopy(void* target, const void* source, size_t size);
// Removes trailing characters c; returns the text.
QSVM_EXPORT char* qsvm_StrTrimRight(char* text, char c);
// Appends piece to the heap text at *text (a null *text starts one) and
// stores the new text there; null on failure, *text then unchanged.
QSVM_EXPORT char* qsvm_StrAppend(HostHeap* heap, char** text, const char* piece, uint32_t tag);

// --- Lists (HostList) ---------------------------------------------------

QSVM_EXPORT HostList* qsvm_ListCreate(HostHeap* heap, uint32_t tag);
// Stores the pointer (never a copy); 0, or -1 on failure.
QSVM_EXPORT int32_t qsvm_ListAppend(HostList* list, void* item);
// The list's one cursor: First sets it to the first node, Next moves it on;
// both answer the item there, null at the end.
QSVM_EXPORT void* qsvm_ListFirst(HostList* list);
QSVM_EXPORT void* qsvm_ListNext(HostList* list);
QSVM_EXPORT uint32_t qsvm_ListCount(const HostList* list);
// Unlinks the node at the cursor and answers its item (not freed); the
// cursor moves to the node that followed.
QSVM_EXPORT void* qsvm_ListRemoveCurrent(HostList* list);
// Frees the nodes and the list; All also frees every item (each on the heap
// that gave it).
QSVM_EXPORT void qsvm_ListDestroy(HostList* list);
QSVM_EXPORT void qsvm_ListDestroyAll(HostList* list);

// --- Keyed tables (HostHashTable) ---------------------------------------

// The key of an item, called by the table whenever it needs one.
typedef const char* (*HostHashKey)(const void* item);

// Keys are compared exactly. In a table made unique, Find answers the first
// item of a key and FindNext nothing; a later item with the same key is still
// held, so a walk (First, Next) reaches it. flags must be 0.
QSVM_EXPORT HostHashTable* qsvm_HashCreate(uint32_t buckets, HostHashKey key, int32_t unique,
                                           uint32_t flags, HostHeap* heap, uint32_t tag);
// 0, or -1 on failure.
QSVM_EXPORT int32_t qsvm_HashInsert(HostHashTable* table, void* item);
// Find answers the first item of a key; FindNext the next item of the same
// key after the one Find or FindNext answered last, in insertion order.
QSVM_EXPORT void* qsvm_HashFind(HostHashTable* table, const char* key);
QSVM_EXPORT void* qsvm_HashFindNext(HostHashTable* table, const char* key);
// Walk of every item.
QSVM_EXPORT void* qsvm_HashFirst(HostHashTable* table);
QSVM_EXPORT void* qsvm_HashNext(HostHashTable* table);
// Frees the table, no item.
QSVM_EXPORT void qsvm_HashDestroy(HostHashTable* table);

// --- Generated SQL (HostSqlText) ----------------------------------------
//
// Open gives a buffer with cursor = statementStart = base and limit =
// cursor + 120. The driver writes a piece at the cursor, moves the cursor
// behind it and calls Check with 0: the host may move the buffer (the
// driver reads the cursor again) and keeps 120 bytes of room behind it.
// More than 120 bytes written between two checks breaks the contract: the
// host reports it on standard error and counts it (qsvm_SqlTextViolations).
// Check with 1 ends a statement (the text from statementStart to the cursor,
// up to a terminator if one was written) and starts the next one at the
// cursor; HandOver appends the ended statements to the record's
// statementList as HostStatement items. Close frees the buffer on every path.

QSVM_EXPORT int32_t qsvm_SqlTextOpen(HostRequest* record, int32_t lineEstimate, int32_t listPosition,
                                     int16_t statementCount, HostSqlText** buffer);
QSVM_EXPORT int32_t qsvm_SqlTextCheck(HostRequest* record, int32_t statementEnd, HostSqlText* buffer);
QSVM_EXPORT int32_t qsvm_SqlTextHandOver(HostRequest* record, HostSqlText* buffer);
QSVM_EXPORT void qsvm_SqlTextClose(HostRequest* record, HostSqlText* buffer);
// Drops what the record's open buffer holds that was not handed over.
QSVM_EXPORT void qsvm_SqlTextDiscard(HostRequest* record);

// --- SQL services -------------------------------------------------------

// A copy of the text on the record's heap (tag 0) with every single quote
// doubled, ready to stand between single quotes; 0, or -1 on failure.
QSVM_EXPORT int32_t qsvm_SqlQuote(HostRequest* record, const char* text, char** copy);
// The number of characters of the text at position that match keyword,
// case ignored, else 0. A blank in the keyword matches any white space; a
// keyword ending in a letter, digit or "_" must not be followed by one.
QSVM_EXPORT int32_t qsvm_KeywordAt(const char* position, const char* keyword);
// Reads one table reference ([owner.]name, each part plain or in double
// quotes or brackets) at *position into the parse record (name at its
// alias place, owner at its owner place) and moves *position behind it;
// 0, or -1 when there is no name.
QSVM_EXPORT int32_t qsvm_ParseTableRef(HostRequest* record, HostTableEntry* parse, const char** position);
// Frees a list of table entries and their list.
QSVM_EXPORT void qsvm_JoinListFree(HostRequest* record, HostList* list);
// Runs the record's requestCode: the host answers its keyword lists itself
// (184 the words that end a FROM clause, 185 table hints, 186 words that
// start a FROM item without being a table; result = an array of texts
// ended by an empty one); any other code goes through the record's
// driver, whose answer stays in the record. -1 when the record has no
// driver for it.
QSVM_EXPORT int32_t qsvm_RequestRun(HostRequest* record);
// The host's outer join for the request 84 block at the record's
// statementText (style words {1 ANSI or 2 escape, 0}), written into its
// output: "a LEFT OUTER JOIN b ON a.x = b.y", with a the table of the
// outer side, or that text between "{oj " and "}". 0, or -1 when the
// operands do not name their tables, the outer side is neither operand or
// the text does not fit.
QSVM_EXPORT int32_t qsvm_OuterJoinSyntax(HostRequest* record, const int32_t* style);

// --- Decimals, dates and pictures ---------------------------------------

// Decimal text: blanks, an optional sign, digits with at most one ".",
// blanks. At most 18 digits (trailing zeros after the point are dropped to
// fit). The decimal's address on success, null otherwise.
QSVM_EXPORT HostDecimal* qsvm_DecimalFromText(HostDecimal* decimal, const char* text);
// The decimal as text with its scale; its length, or -1 when it does not fit.
QSVM_EXPORT int32_t qsvm_DecimalToText(const HostDecimal* decimal, char* buffer, int32_t size);
QSVM_EXPORT HostDecimal* qsvm_DecimalFromShort(HostDecimal* decimal, int16_t value);
QSVM_EXPORT HostDecimal* qsvm_DecimalFromLong(HostDecimal* decimal, int32_t value);
// 7 (float) or 15 (double) significant digits.
QSVM_EXPORT HostDecimal* qsvm_DecimalFromFloat(HostDecimal* decimal, float value);
QSVM_EXPORT HostDecimal* qsvm_DecimalFromDouble(HostDecimal* decimal, double value);

constexpr int32_t kHostDateTimeValue = 1; // yyyy-mm-dd with an optional time
constexpr int32_t kHostTimeValue = 3;     // hh:mm[:ss[.ffffff]]
// 0, or -1 for a text that is not a date (time) of the kind.
QSVM_EXPORT int32_t qsvm_DateTimeFromText(HostDateTime* value, const char* text, int32_t kind);

// Pictures of dates and times: yyyy, yy, mm, m, dd, d, hh, h, nn (minutes;
// mm right after an hour or before a second is minutes too), ss, s, f to
// ffffff (fractions of a second), the punctuation - / : . , and blanks;
// text in single quotes is written as it stands, and \' writes a quote.
// Compile answers 0 or an error code that FormatError turns into a message.
QSVM_EXPORT int32_t qsvm_FormatCompile(const char* picture, void* compiled, int32_t size);
// The value in the picture; its length, or -1 when it does not fit.
QSVM_EXPORT int32_t qsvm_FormatApply(const void* compiled, const HostDateTime* value, char* buffer,
                                     int32_t size, int32_t flags);
// Writes the message of a compile error code into the record's messageText.
QSVM_EXPORT void qsvm_FormatError(HostRequest* record, int32_t code);

// --- Connection parameters ----------------------------------------------
//
// The parameter text: items separated by commas, each key=value or a key
// alone (its text is then null). Keys and unquoted values lose their
// surrounding blanks. A value in single quotes (or double quotes) runs to
// the closing quote and may hold commas; a quote doubled inside stands for
// one. Keys are compared without case.

// Parses the record's connectParameters into a new list on its heap (none
// for an empty text); 0.
QSVM_EXPORT int32_t qsvm_ParmParse(HostRequest* record, HostParmList** list);
// The last entry of the key, or null.
QSVM_EXPORT HostParmEntry* qsvm_ParmFind(const HostParmList* list, const char* key);
// 1 for the values yes, y, true, t, on (case ignored) and non-zero numbers.
QSVM_EXPORT int32_t qsvm_ParmIsTrue(const HostParmEntry* entry);
QSVM_EXPORT void qsvm_ParmFree(HostRequest* record, HostParmList** list);
// Sets key to the value text (written as it stands: quote it as the rule
// above says) in the record's connectParameters, replacing the key's items.
QSVM_EXPORT int32_t qsvm_ParmSet(HostRequest* record, const char* key, const char* value);

// --- Records, transactions, descriptors ---------------------------------

// A second record on the server of the record that holds area (its
// recordCreateArea), on the given heap, served by the same driver; 0, or -1.
QSVM_EXPORT int32_t qsvm_RecordCreate(HostHeap* heap, const char* area, const char* serverName,
                                      const char* loginId, const char* password,
                                      const char* connectParameters, uint32_t hostFlags,
                                      HostRequest** record);
// Connects it (requests 35 and 3); answers its returnCode.
QSVM_EXPORT int32_t qsvm_RecordConnect(HostRequest* record, const char* databaseName, const char* userName,
                                       const char* connectOption, const char* lockText);
// Disconnects (request 4) and frees a record of qsvm_RecordCreate.
QSVM_EXPORT int32_t qsvm_RecordRelease(HostRequest* record);
// Frees a record: one the host made, or a block of its hostHeap that a
// driver made for itself.
QSVM_EXPORT void qsvm_RecordFree(HostRequest* record);
// Requests 58, 1 and 6 through the record's driver; answer its returnCode.
QSVM_EXPORT int32_t qsvm_TranBegin(HostRequest* record);
QSVM_EXPORT int32_t qsvm_TranCommit(HostRequest* record);
QSVM_EXPORT int32_t qsvm_TranRollback(HostRequest* record);
// Lets the host do its own work during a wait; leaves *busy 0 when the
// driver should stop waiting for the host.
QSVM_EXPORT int32_t qsvm_Yield(void* environment, int32_t reserved1, int32_t reserved2, int32_t* busy);
// Frees the record's resultDescriptors (HostColumnDef items with their
// texts) and clears the field.
QSVM_EXPORT void qsvm_DescriptorsFree(HostRequest* record);
// Frees a list of ParameterSlot items with their value buffers; *list
// becomes null.
QSVM_EXPORT void qsvm_DescListRelease(HostList** list);
// Frees a list of HostTableDef items with their texts, columns and indexes.
QSVM_EXPORT void qsvm_TableListFree(HostHeap* heap, HostList* list);
// Frees a block that a request answered.
QSVM_EXPORT void qsvm_RecordBlockFree(HostRequest* record, void* block);
// The host's mode (qsvm_SetMode).
QSVM_EXPORT int32_t qsvm_GetMode();

// --- Dialogs, property views, images --------------------------------------
//
// Dialogs are the modal dialogs of the Windows subset (headless, answered
// by the dialog answerer of the process). Property views hold the host's
// objects of host_objects.h: each object is made with one reference for
// its caller.

// Runs the dialog template of the module with the procedure and parameter
// until it ends; *endCode receives the value it ended with. 0, or -1 when
// the dialog cannot be made (*endCode then 0, as for a cancel). In a process
// without a dialog answerer nobody could answer: the dialog is not shown
// and counts as cancelled.
QSVM_EXPORT intptr_t qsvm_DialogBoxParam(HINSTANCE instance, int32_t templateId, HWND owner, DLGPROC procedure,
                                         intptr_t parameter, int32_t* endCode);
QSVM_EXPORT intptr_t qsvm_DialogBox(HINSTANCE instance, int32_t templateId, HWND owner, DLGPROC procedure,
                                    int32_t* endCode);
// The host's part of a dialog's initialisation (it is placed in the middle
// of the screen's work area); 0, or -1 for no window.
QSVM_EXPORT int32_t qsvm_DialogInit(HWND dialog);
QSVM_EXPORT int32_t qsvm_WindowInit(HWND window);
// Adds the bitmap to the host's image list (the bitmap stays the caller's);
// the index of the new image, or -1.
QSVM_EXPORT int32_t qsvm_BitmapAdd(void* imageList, HBITMAP bitmap, uint32_t maskColour);
// kind 1: a property with one value; 3: a property with choices. S_OK, or
// E_INVALIDARG (*property null) for another kind or a null name.
QSVM_EXPORT int32_t qsvm_PropertyCreate(int32_t kind, const char* name, const char* descriptor,
                                        HostPropertyObject** property);
// S_OK, or E_INVALIDARG (*string null) for a null text.
QSVM_EXPORT int32_t qsvm_StringCreate(const char* text, HostStringObject** string);
// A collection of the count properties (each kept with a reference of its
// own; a slot that is null or not a host property is passed over); S_OK,
// or E_INVALIDARG for a null out place or a negative count.
QSVM_EXPORT int32_t qsvm_PropertyArrayCreate(HostPropertyObject** properties, int32_t count, int32_t reserved,
                                             IUnknown** collection);

// --- Registration, tracing, paths ---------------------------------------

// Registers the calling driver module under its identifier with a
// description (the registry of the Windows subset); 0 (S_OK), or a failure
// HRESULT.
QSVM_EXPORT int32_t qsvm_RegisterDbInterface(const char* identifier, const char* description);
QSVM_EXPORT int32_t qsvm_UnregisterDbInterface(const char* identifier);

QSVM_EXPORT HostTraceContext* qsvm_TraceContext();
QSVM_EXPORT int32_t qsvm_TraceActive();
QSVM_EXPORT void qsvm_TraceSelect(HostTraceContext* context);
// Writes the formatted text, as it stands, to the trace.
QSVM_EXPORT void qsvm_TracePrintf(int32_t level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

struct HostPath {
    char* directory; // with its final "/", empty for none
    char* fileName;  // with its extension
    char* extension; // with its ".", empty for none
};
QSVM_EXPORT HostPath* qsvm_PathSplit(const char* path);
QSVM_EXPORT void qsvm_PathFree(HostPath* path);

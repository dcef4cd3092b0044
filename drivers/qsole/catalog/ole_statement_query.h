// A statement the driver runs for itself (the catalog reads and the
// existence tests of the attribute writers): on a command of its own, so
// that a statement the host prepared on the session's current command, and
// its rowset, stay as they are; with the record's resultDescriptors set
// aside, so that a fetched row is never copied into the host's buffers.
#pragma once

#include "com/base.h"
#include "host_request.h"
#include "oledb/api.h"

class OleCommand;
class OleConnection;
class OleRowset;
class OleSession;

class StatementQuery {
public:
    StatementQuery(OleConnection* connection, HostRequest* record);
    // Releases the command and puts resultDescriptors back.
    ~StatementQuery();
    StatementQuery(const StatementQuery&) = delete;
    StatementQuery& operator=(const StatementQuery&) = delete;

    // Runs the text: with rows wanted, a rowset bound and its row buffer
    // ready. A failure is in the record (returnCode 999) and returned.
    HRESULT Open(const char* text);
    // Runs a statement without rows.
    HRESULT Execute(const char* text);
    // The next row: *found false at the end (returnCode back to 0).
    HRESULT Next(bool* found);
    DBCOUNTITEM Columns() const;

    // Column k (from 0) of the current row. Text copies at most size - 1
    // bytes (empty for a null); TakeText hands a new host-heap text over
    // (null for a null); Number converts into the type (DBTYPE_I2, _I4,
    // _UI1, _UI4). A value that cannot be converted fails with the message
    // in the record.
    HRESULT Text(DBORDINAL k, char* buffer, size_t size);
    HRESULT TakeText(DBORDINAL k, char** text);
    HRESULT Number(DBORDINAL k, DBTYPE type, void* value);

    // Releases the command now and answers the release.
    HRESULT Close();

private:
    HRESULT MakeCommand();
    HRESULT Converted();

    OleConnection* connection;
    HostRequest* record;
    HostList* savedDescriptors;
    OleSession* session = nullptr;
    OleCommand* command = nullptr;
    OleRowset* rowset = nullptr;
};
